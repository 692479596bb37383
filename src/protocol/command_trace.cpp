#include "protocol/command_trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "diag/log.h"

namespace protocol {

namespace {

struct TraceState {
  std::mutex mutex;
  CommandTraceObserver observer;
};

TraceState g_trace;

TraceState& State() { return g_trace; }

}  // namespace

void CommandTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    text.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);

  diag::DebugTrace("%s", text.c_str());
  CommandTraceObserver observer;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    observer = State().observer;
  }
  if (observer) observer(text);
}

CommandTraceObserver SetCommandTraceObserver(CommandTraceObserver observer) {
  std::lock_guard<std::mutex> lock(State().mutex);
  std::swap(State().observer, observer);
  return observer;
}

}  // namespace protocol
