#include "app/terminal_progress.h"

#include <unistd.h>

#include <algorithm>

#include "app/tarnel_app.h"
#include "core/status.h"

namespace app {

namespace {

// Carriage return and "erase to end of line": the line is rewritten in place.
constexpr const char* kRewrite = "\r\x1b[K";

}  // namespace

TerminalProgress::TerminalProgress(int fd) : fd_(fd) {}

TerminalProgress::~TerminalProgress() { Clear(); }

void TerminalProgress::Post(uint32_t message, uintptr_t wParam, intptr_t) {
  std::lock_guard<std::mutex> g(mutex_);
  if (message == core::UM_STEP) {
    // Step 0 marks a job's start without naming a phase.
    const char* text = wParam != 0 ? core::StatusText(static_cast<int32_t>(wParam)) : nullptr;
    if (text == nullptr) return;
    phase_ = text;
    percent_ = -1;
    Show();
  } else if (message == core::UM_PROGRESS) {
    percent_ = static_cast<int>(std::min<uintptr_t>(wParam, 100));
    Show();
  } else if (message == core::UM_PASS || message == core::UM_FAIL) {
    // The job's result line follows on standard output.
    phase_.clear();
    percent_ = -1;
    if (!shown_.empty()) Write(kRewrite);
    shown_.clear();
  }
}

void TerminalProgress::Clear() {
  std::lock_guard<std::mutex> g(mutex_);
  if (!shown_.empty()) Write(kRewrite);
  shown_.clear();
}

void TerminalProgress::Show() {
  std::string line = phase_;
  if (percent_ >= 0) {
    if (!line.empty()) line += ' ';
    line += std::to_string(percent_) + "%";
  }
  // Thousands of chunk reports carry the same percent: write only changes.
  if (line.empty() || line == shown_) return;
  shown_ = line;
  Write(kRewrite + line);
}

void TerminalProgress::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a terminal that went away loses its progress line, nothing more
    done += static_cast<size_t>(n);
  }
}

std::shared_ptr<void> ShowProgressOnTerminal(const std::vector<std::string>& argv) {
  if (IsWindowMode(argv) || ::isatty(STDERR_FILENO) != 1) return nullptr;
  auto progress = std::make_shared<TerminalProgress>(STDERR_FILENO);
  core::SetWindowSink(progress);
  return std::shared_ptr<void>(nullptr, [progress](void*) {
    core::SetWindowSink(nullptr);
    progress->Clear();
  });
}

}  // namespace app
