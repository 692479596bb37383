/*
 * Formats each command-layer trace once and sends it to the debug output. It then passes the same
 * text to an optional observer, which callers swap under a mutex.
 */
#include "protocol/command_trace.h"

#include <cstdarg>
#include <mutex>

#include "diag/log.h"
#include "platform/text_format.h"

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
  const std::string text = platform::StrVPrintf(format, args);
  va_end(args);

  diag::DebugTrace("%s", text.c_str());
  CommandTraceObserver observer;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    // The observer is copied under the lock and called after the lock is released. An observer
    // that itself traces or swaps observers therefore does not block on the mutex.
    observer = State().observer;
  }
  if (observer) observer(text);
}

CommandTraceObserver SetCommandTraceObserver(CommandTraceObserver observer) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // The previous observer is handed back so that the caller can restore it later.
  std::swap(State().observer, observer);
  return observer;
}

}  // namespace protocol
