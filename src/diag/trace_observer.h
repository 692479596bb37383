// The one hook on the trace lines of the command and device layers: a test or
// a diagnostic tool installs an observer and sees each such text as it went
// to the debugger output.
#pragma once

#include <functional>
#include <string>

namespace diag {

using TraceObserver = std::function<void(const std::string& text)>;

// Installs the process-wide observer (an empty one removes it) and returns
// the previous one. The observer runs under the hook's lock, so that none
// runs after it was removed; it must not trace itself.
TraceObserver SetTraceObserver(TraceObserver observer);

// Writes text to the debugger output, as DebugTrace does, and hands it
// unchanged to the observer.
void ObservedTrace(const std::string& text);

}  // namespace diag
