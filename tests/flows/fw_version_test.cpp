// Version record, status block banks and the version texts.
#include "flows/fw_version.h"

#include <gtest/gtest.h>

namespace flows {
namespace {

// A zeroed status block with only the two bank state bytes set.
DevStatusBlock Block(uint8_t bank0, uint8_t bank1) {
  DevStatusBlock s{};
  s[kBank0Offset] = bank0;
  s[kBank1Offset] = bank1;
  return s;
}

// Among these pairs, bank 1 is chosen only for bank 0 state 0 with bank 1 state 1. Every other
// pair, including all zeros, falls back to bank 0.
TEST(StatusBlock, ActiveBankChoice) {
  struct Case {
    uint8_t b0, b1;
    uint32_t want;
  } cases[] = {
      {0x21, 0x21, kBank0Offset},  // bank 0 in use
      {0x21, 0x00, kBank0Offset},
      {0x30, 0x31, kBank1Offset},  // bank 0 state 0, bank 1 state 1
      {0x30, 0x3B, kBank0Offset},  // bank 1 state 0x0B is not taken
      {0x00, 0x00, kBank0Offset},
  };
  for (const Case& c : cases) EXPECT_EQ(ActiveBankOffset(Block(c.b0, c.b1)), c.want) << int(c.b0) << "/" << int(c.b1);
}

// As these cases show, 0x2_ in the active bank gives code type 1, 0x3_ gives 2 and 0x1_ gives 0.
// With 0x10/0x32, bank 1 is active and its state is 2.
TEST(StatusBlock, CodeTypeFromActiveRecord) {
  EXPECT_EQ(CodeTypeOf(Block(0x21, 0)), 1);
  EXPECT_EQ(CodeTypeOf(Block(0x31, 0)), 2);
  EXPECT_EQ(CodeTypeOf(Block(0x11, 0)), 0);
  EXPECT_EQ(CodeTypeOf(Block(0x10, 0x32)), 2);  // bank 1 active
  EXPECT_EQ(BankStateOf(Block(0x10, 0x32)), 2);
}

TEST(VersionText, EveryFormat) {
  DevStatusBlock s{};
  s[4] = 0x44;
  s[5] = 0x55;
  // bank 0 record: type 0 code, CusID 0x12, LibVer 0x34 0x56, CusVer 0x78 0x9A
  const uint8_t rec[8] = {0x11, 0x01, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A};
  for (int i = 0; i < 8; ++i) s[kBank0Offset + i] = rec[i];
  // The type 1 and 2 texts read fixed offsets 0x4C..0x53 (bank 1's bytes).
  const uint8_t fixed[8] = {0x34, 0x56, 0x78, 0x9A, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) s[0x4C + i] = fixed[i];
  // The full type 0 text ends with block bytes 5 and 4 (0x55, 0x44 give 5544). VID and PID are
  // appended in four hex digits only when the flag is true.
  EXPECT_EQ(FwVersionText(s, nullptr, 0x08, true, 0x1234, 0xABCD), "0x12-789A-5544-VID1234&&PIDABCD");
  EXPECT_EQ(FwVersionText(s, nullptr, 0x08, false, 0, 0), "0x12-789A-5544");
  EXPECT_EQ(ActiveRecordText(s, nullptr, 0x08), "0x12-3456-789A");

  s[kBank0Offset] = 0x21;  // type 1, bank 0 active: s[0x4D] s[0x4C] - s[0x4F] s[0x4E]
  // Type 1 swaps each byte pair: 0x4D,0x4C give 5634 and 0x4F,0x4E give 9A78. The 5544 part is
  // dropped.
  EXPECT_EQ(FwVersionText(s, nullptr, 0x08, true, 1, 2), "0x5634-9A78-VID0001&&PID0002");
  EXPECT_EQ(ActiveRecordText(s, nullptr, 0x08), "0x5634-9A78");

  s[kBank0Offset] = 0x31;  // type 2
  s[0x50] = 0x01;
  s[0x51] = 0x02;
  s[0x52] = 0x03;
  s[0x53] = 0x04;
  // Type 2 in mode 0 splits 0x4F's high nibble off (9.A78.5634), then adds 0x53,0x52 as 0403 and
  // 0x51,0x50 as 0201.
  EXPECT_EQ(FwVersionText(s, nullptr, 0x00, false, 0, 0), "9.A78.5634-0403.0201");

  uint8_t page[kVersionPageLen] = {};
  const uint8_t v[8] = {0x1F, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (int i = 0; i < 8; ++i) page[12 + i] = v[i];
  // Modes 0x10, 0x18 and 0x20 take the text from page bytes 12-19 instead, so 1F 23 45 67 89 AB CD
  // EF becomes 1.F23.4567-89AB.CDEF.
  for (uint8_t mode : {0x10, 0x18, 0x20})
    EXPECT_EQ(FwVersionText(s, page, mode, true, 0xA, 0xB), "1.F23.4567-89AB.CDEF-VID000A&&PID000B");
}

TEST(VersionText, BootModes) {
  EXPECT_EQ(BootModeText(0x00), "ROM");
  EXPECT_EQ(BootModeText(0x08), "SPI");
  EXPECT_EQ(BootModeText(0x10), "ROM&&OTP");
  EXPECT_EQ(BootModeText(0x18), "SPI&&OTP");
  EXPECT_EQ(BootModeText(0x20), "ROM&&SPI");
  EXPECT_EQ(BootModeText(0x28), "Unknown");
}

TEST(VersionText, OtpVersionAndEmptyMarkers) {
  std::vector<uint8_t> o(2048, 0xBB);
  // All 0xBB reads as B.BBB.BBBB-BBBB.BBBB, and both that text and the all-zero one count as
  // empty.
  EXPECT_EQ(OtpFwVersionText(o.data(), 2048), "B.BBB.BBBB-BBBB.BBBB");
  EXPECT_TRUE(IsEmptyOtpVersionText(OtpFwVersionText(o.data(), 2048)));
  std::fill(o.begin(), o.end(), 0);
  EXPECT_TRUE(IsEmptyOtpVersionText(OtpFwVersionText(o.data(), 2048)));
  const uint8_t v[8] = {0x21, 0x03, 0x00, 0x04, 0x00, 0x05, 0x10, 0x06};
  for (int i = 0; i < 8; ++i) o[0x11B + i] = v[i];
  // The eight version bytes sit at 0x11B: 21 03, 00 04, 00 05, 10 06 yield 2.103.0004-0005.1006.
  EXPECT_EQ(OtpFwVersionText(o.data(), 2048), "2.103.0004-0005.1006");
  EXPECT_FALSE(IsEmptyOtpVersionText("2.103.0004-0005.1006"));
}

}  // namespace
}  // namespace flows
