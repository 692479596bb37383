// The stop request of the window front end: a flag that long-running flows
// poll under its own lock. In command-line mode there is no window and so
// no stop request.
#pragma once

#include <memory>
#include <mutex>

namespace core {

class CThreadFlag {
 public:
  virtual ~CThreadFlag() = default;
  // One read or write of the flag, each under jobMutex.
  bool IsCancelRequested();
  void SetCancelRequested(int value);

 protected:
  std::mutex jobMutex;
  int cancelRequested = 0;  // 1: the window is closing
};

// The window registers itself while it is open (null: no window).
std::shared_ptr<CThreadFlag> SetStopRequestSource(std::shared_ptr<CThreadFlag> flag);
// The check every flow makes: true when a window asked to stop.
bool StopRequested();

}  // namespace core
