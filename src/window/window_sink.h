// The main window as the flows and the worker reach it: window messages
// become events posted to the window's thread (posted, never sent), and work
// for the window thread is queued the same way. The window detaches the sink
// before it is destroyed; later posts are dropped, as posting to a window
// that is gone is.
#pragma once

#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "app/moxthread.h"
#include "core/report.h"

namespace app {

// One window message (UM_*, WM_COMMAND) on its way to the window.
class WindowMessageEvent final : public QEvent {
 public:
  WindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);
  static QEvent::Type EventType();

  const uint32_t message;
  const uintptr_t wParam;
  const intptr_t lParam;
};

class QtWindowSink final : public core::WindowSink, public CReportHold {
 public:
  explicit QtWindowSink(QObject* window) : window_(window) {}

  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // UM_FAIL reports posted so far (any thread): a job that posted one
  // failed, whatever it returned.
  uint64_t FailuresPosted() const { return failures_.load(); }
  // Runs fn on the window's thread, later; dropped once detached.
  void Queue(std::function<void()> fn);
  void Detach();

  // While held, window messages wait here and keep their order.
  void Hold() override;
  void Release() override;

 private:
  struct Held {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::mutex mutex_;
  std::atomic<uint64_t> failures_{0};
  QObject* window_;
  int holds_ = 0;
  std::vector<Held> held_;
};

}  // namespace app
