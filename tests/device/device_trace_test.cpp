#include "device/device_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/trace_observer.h"

namespace {

// A line naming a long instance ID or location path is traced whole, not
// cut at the size of a line buffer.
TEST(DeviceTrace, LongLinesAreTracedWhole) {
  std::vector<std::string> lines;
  diag::TraceObserver previous = diag::SetTraceObserver([&](const std::string& text) { lines.push_back(text); });
  const std::string path(2000, 'x');
  device::DeviceTrace("reopen %s at %u\n", path.c_str(), 7u);
  diag::SetTraceObserver(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "reopen " + path + " at 7\n");
}

}  // namespace
