#include "platform/text_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace {

// The form every trace and report helper forwards its arguments in.
std::string Forwarded(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Forwarded(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = platform::StrVPrintf(format, args);
  va_end(args);
  return text;
}

TEST(StrPrintf, LongResultsComeBackWhole) {
  const std::string path(3000, 'p');
  const std::string expected = "open " + path + " failed: 2 (0x00000002)";
  EXPECT_EQ(platform::StrPrintf("open %s failed: %d (0x%08X)", path.c_str(), 2, 2u), expected);
  EXPECT_EQ(Forwarded("open %s failed: %d (0x%08X)", path.c_str(), 2, 2u), expected);
  // Padding alone past the sizes fixed buffers used to have.
  EXPECT_EQ(platform::StrPrintf("%*d", 5000, 7).size(), 5000u);
}

TEST(StrPrintf, FormatsAndEmptyResults) {
  EXPECT_EQ(platform::StrPrintf("USB\\VID_%04X&PID_%04X", 0x1234, 0xabcd), "USB\\VID_1234&PID_ABCD");
  EXPECT_EQ(Forwarded("%s", ""), "");
  EXPECT_EQ(platform::StrPrintf("%c", 'x'), "x");
}

}  // namespace
