#include "app/exit_code.h"

#include <gtest/gtest.h>

#include "core/status.h"

namespace app {
namespace {

TEST(ExitCode, FullCodeAndEightBitStatus) {
  struct Case {
    int32_t lastError;
    int32_t code;
    int status;
  };
  const Case cases[] = {
      {0, 0, 0},
      {41500, 1500, 1500 & 0xFF},
      {41512, 1512, 1512 & 0xFF},
      {41705, 1705, 1705 & 0xFF},
      {42043, 2043, 2043 & 0xFF},
      {41536, 1536, 255},   // low byte 0 must not read as success
      {100, -39900, (-39900) & 0xFF},  // a progress figure left as the last report
      {40000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::ExitCodeFromLastError(c.lastError), c.code) << c.lastError;
    EXPECT_EQ(ExitStatusFromCode(c.code), c.status) << c.lastError;
    if (c.code != 0) {
      EXPECT_NE(ExitStatusFromCode(c.code), 0) << c.lastError;
    }
  }
}

}  // namespace
}  // namespace app
