// The job's phase and percent on one updating line of standard error, for a
// command-line run watched on a terminal. It reads the reports the flows
// post (UM_STEP, UM_PROGRESS) as the window would and leaves standard output
// to the job's own lines.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/report.h"

namespace app {

class TerminalProgress : public core::WindowSink {
 public:
  // Writes to the file descriptor `fd` (a terminal).
  explicit TerminalProgress(int fd);
  ~TerminalProgress() override;

  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // Erases the line when one is shown, so that what follows starts clean.
  void Clear();

 private:
  void Show();
  void Write(const std::string& text);

  std::mutex mutex_;
  int fd_;
  std::string phase_;
  int percent_ = -1;
  std::string shown_;
};

// Installs a TerminalProgress as the report sink for a command-line run
// when standard error is a terminal; nothing for the window or when standard
// error goes elsewhere. The line is erased and the sink removed when the
// returned holder ends.
std::shared_ptr<void> ShowProgressOnTerminal(const std::vector<std::string>& argv);

}  // namespace app
