// The configuration read back from an OTP chip on the virtual bench.
#include <gtest/gtest.h>

#include <vector>

#include "bench_fixture.h"
#include "device/session.h"
#include "protocol/ext_unit.h"

using namespace device;
using namespace device_test;

namespace {

class OtpConfig : public BenchTest {
 protected:
  int AddOtpChip() {
    auto config = AudioDevice(3);
    config.storage = sim::StorageKind::Otp;
    return Add(config);
  }
  std::vector<uint8_t>& Otp(int index) { return bench_->GetChip(index).OtpStore()->Bytes(); }
  static void Put(std::vector<uint8_t>& otp, uint32_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) otp[at++] = b;
  }
};

// Code-cache block of 300 bytes with a version at 283, and a settings block
// of 40 bytes: header, HW/AP version, EEPInfo (the 15 bytes the join drops)
// and two more descriptors.
void WriteBlocks(std::vector<uint8_t>& otp, uint32_t codeAt, uint32_t settingsAt) {
  for (uint32_t i = 0; i < 300; ++i) otp[codeAt + i] = static_cast<uint8_t>(i * 7 + 1);
  const uint8_t version[8] = {0x21, 0x34, 0x12, 0x78, 0x00, 0x05, 0xAB, 0xCD};
  std::copy(version, version + 8, otp.begin() + codeAt + 283);
  const uint8_t settings[40] = {0x06, 0xA5, 21 << 3 | 1, 40, 0, 4,  // header: IC type 21, four descriptors
                                6,    0x2F, 0x40,        0x08, 0x60, 0x10,  // HW/AP version
                                3,    0x08, 0x01,                          // EEPInfo
                                12,   0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                13,   0x31, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::copy(settings, settings + 40, otp.begin() + settingsAt);
}

TEST_F(OtpConfig, JoinsTheNewestBlocksWithTheirRepairs) {
  int chip = AddOtpChip();
  auto& otp = Otp(chip);
  WriteBlocks(otp, 0x0000, 0x0200);
  std::fill(otp.begin() + 0x1000, otp.begin() + 0x1000 + 300, 0x99);
  // VD table: an older code block first, the newer one in a later entry.
  Put(otp, 0x3F70, {0x10, 0x00, 0x01, 0x2C, 0x55});
  Put(otp, 0x3F75, {0x02, 0x00, 0x00, 0x28, 0xAA});
  Put(otp, 0x3F7A, {0x00, 0x00, 0x01, 0x2C, 0x55});
  // ECC: one record in force inside the code block, one withdrawn.
  Put(otp, 0x3FC0, {0x00, 0x64, 0x77, 0x5A});
  Put(otp, 0x3FC4, {0x00, 0x65, 0x88, 0xFF});
  Install();
  ASSERT_NE(OpenSessionByIndex(0), 0u);

  std::vector<uint8_t> area(2048, 0);
  ReadOTPConfigArea(area.data());
  EXPECT_EQ(area[2], 21 * 8 + 2);
  EXPECT_EQ(area[3] | (area[4] << 8), 325);  // 300 + 40 - 15
  EXPECT_EQ(area[5], 2 + 3);                 // the two ordinary descriptors + 3
  EXPECT_EQ(area[6], static_cast<uint8_t>(6 * 7 + 1));
  EXPECT_EQ(area[100], 0x77);  // repaired
  EXPECT_EQ(area[101], static_cast<uint8_t>(101 * 7 + 1));
  EXPECT_EQ(area[300], 12);   // the settings block from its first ordinary descriptor
  EXPECT_EQ(area[301], 0x30);
  EXPECT_EQ(area[324], 11);
  EXPECT_EQ(area[325], 0);
  EXPECT_EQ(GetExtUnitObject()->DataControlSize(), 8u);  // back to the default

  std::string text;
  uint32_t record[5] = {};
  GetOTPFirmwareVersion(text, record);
  EXPECT_EQ(text, "2.134.1278-0005.ABCD");
  EXPECT_EQ(record[1], 0x134u);
}

TEST_F(OtpConfig, OneBlockAloneOrNothing) {
  int chip = AddOtpChip();
  auto& otp = Otp(chip);
  WriteBlocks(otp, 0x0000, 0x0200);
  Put(otp, 0x3F70, {0x02, 0x00, 0x00, 0x28, 0xAA});  // settings only
  Install();
  ASSERT_NE(OpenSessionByIndex(0), 0u);
  std::vector<uint8_t> area(2048, 0);
  ReadOTPConfigArea(area.data());
  EXPECT_EQ(area[0], 0x06);
  EXPECT_EQ(area[5], 4);  // taken as it is
  EXPECT_EQ(area[39], 11);
  EXPECT_EQ(area[40], 0);

  // Blank OTP: the buffer stays zero and the version reads as empty.
  std::fill(otp.begin(), otp.end(), 0);
  std::vector<uint8_t> blank(2048, 0);
  ReadOTPConfigArea(blank.data());
  EXPECT_EQ(std::count(blank.begin(), blank.end(), 0), 2048);
  std::string text;
  uint32_t record[5] = {9, 9, 9, 9, 9};
  GetOTPFirmwareVersion(text, record);
  EXPECT_EQ(text, "0.000.0000-0000.0000");
  EXPECT_EQ(record[0] + record[1] + record[2] + record[3] + record[4], 0u);
}

TEST_F(OtpConfig, JoinedBlocksLargerThanTheAreaKeepTheCodeBlockOnly) {
  int chip = AddOtpChip();
  auto& otp = Otp(chip);
  for (uint32_t i = 0; i < 2100; ++i) otp[i] = static_cast<uint8_t>(i);
  WriteBlocks(otp, 0x1000, 0x0900);  // settings at 0x900; the code block used is the long one at 0
  Put(otp, 0x3F70, {0x00, 0x00, 0x08, 0x34, 0x55});  // 2100 bytes
  Put(otp, 0x3F75, {0x09, 0x00, 0x00, 0x28, 0xAA});
  Install();
  ASSERT_NE(OpenSessionByIndex(0), 0u);
  std::vector<uint8_t> area(2048, 0);
  ReadOTPConfigArea(area.data());
  for (uint32_t i : {0u, 5u, 2047u}) EXPECT_EQ(area[i], static_cast<uint8_t>(i)) << i;
}

}  // namespace
