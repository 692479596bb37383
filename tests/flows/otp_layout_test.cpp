// OTP record formats and the usage report arithmetic.
#include "flows/otp_layout.h"

#include <gtest/gtest.h>

namespace flows {
namespace {

TEST(OtpLayout, RecordsAreBigEndian) {
  const uint8_t e[5] = {0x12, 0x34, 0x05, 0x67, 0x55};
  VdEntry v = VdEntry::Parse(e);
  EXPECT_EQ(v.addr, 0x1234);
  EXPECT_EQ(v.len, 0x0567);
  EXPECT_TRUE(v.used());
  const uint8_t r[4] = {0x3F, 0x71, 0xAB, 0x5A};
  EccRecord c = EccRecord::Parse(r);
  EXPECT_EQ(c.addr, 0x3F71);
  EXPECT_EQ(c.value, 0xAB);
  EXPECT_EQ(c.flag, kEccInForce);
  EXPECT_EQ(VdEntryAddr(15), kVdTopEntryAddr);
}

TEST(OtpLayout, UsageTexts) {
  EXPECT_EQ(OtpUsageText(0, false, 0), "Used OTP Space: 0.00 KB, Remain OTP Space: 15.84 KB.");
  EXPECT_EQ(OtpUsageText(2048, true, 7),
            "Used OTP Space: 2.00 KB Free OTP Space: 13.84 KB\nRemaining Programmable Times: 7.");
  // A retired entry of length 0xFFFF at 0 claims more than the data area.
  EXPECT_EQ(OtpUsageText(0xFFFF, false, 0), "Used OTP Space: 64.00 KB, Remain OTP Space: -48.16 KB.");
}

TEST(OtpLayout, RemainingTimes) {
  EXPECT_EQ(OtpRemainingTimes(0, 2048, 16), 7u);
  EXPECT_EQ(OtpRemainingTimes(0, 100, 16), 16u);  // capped at the free VD entries
  EXPECT_EQ(OtpRemainingTimes(0, 0, 16), 0u);
  // Unsigned wrap when used exceeds the data area: capped again.
  EXPECT_EQ(OtpRemainingTimes(0xFFFF, 2048, 3), 3u);
}

}  // namespace
}  // namespace flows
