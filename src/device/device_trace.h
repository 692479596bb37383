// The debug-trace lines of discovery and session. They go to the debugger
// output like every other debug trace; the trace observer
// (diag/trace_observer.h) sees them too, so that a test can check the exact
// texts a re-open wrote.
#pragma once

namespace device {

void DeviceTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace device
