#include "device/device_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A line naming a long instance ID or location path is collected whole, not
// cut at the size of a line buffer.
TEST(DeviceTrace, LongLinesAreCollectedWhole) {
  std::vector<std::string> lines;
  device::SetTraceCollector(&lines);
  const std::string path(2000, 'x');
  device::DeviceTrace("reopen %s at %u\n", path.c_str(), 7u);
  device::SetTraceCollector(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "reopen " + path + " at 7\n");
}

}  // namespace
