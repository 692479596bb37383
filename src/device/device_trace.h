// The debug-trace lines of discovery and session. They go to the debugger
// output like every other debug trace; a test may also collect them to check
// the exact texts a re-open wrote.
#pragma once

#include <string>
#include <vector>

namespace device {

void DeviceTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Collects every line written from now on (tests); null stops collecting.
void SetTraceCollector(std::vector<std::string>* lines);

}  // namespace device
