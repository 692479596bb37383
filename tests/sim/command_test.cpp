// Command blocks on the extension unit and vendor requests as the chip
// answers them: data phases in blocks, the data-control size, failures and
// the status read after them, qualification, status pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/commands.h"
#include "sim_test_util.h"

namespace {

using simtest::BenchTest;
using sim::Outcome;

// Version field the tool reads from the booted code, in code order.
constexpr uint8_t kVersion[8] = {0x12, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// The firmware version texts of the tool, computed here from the status bytes.
std::string Type2Text(const std::vector<uint8_t>& s) {
  char t[64];
  std::snprintf(t, sizeof t, "%01X.%01X%02X.%04X-%04X.%04X", s[0x4F] >> 4, s[0x4F] & 0x0F, s[0x4E],
                s[0x4D] * 256 + s[0x4C], s[0x53] * 256 + s[0x52], s[0x51] * 256 + s[0x50]);
  return t;
}
std::string Page80Text(const std::vector<uint8_t>& p) {
  char t[64];
  std::snprintf(t, sizeof t, "%01X.%01X%02X.%04X-%04X.%04X", p[12] >> 4, p[12] & 0x0F, p[13], p[14] * 256 + p[15],
                p[16] * 256 + p[17], p[18] * 256 + p[19]);
  return t;
}

class CommandTest : public BenchTest {
 protected:
  void SetUp() override {
    sim::DeviceConfig c;
    c.model = "QM840";
    Add(c);
  }
  std::vector<uint8_t> StatusBlockByExtUnit() {
    std::vector<uint8_t> s;
    for (uint16_t page = 0; page < 13; ++page) {
      auto p = ReadCommand(Block(0x00, 0xCD, page, 8), 8);
      if (p.size() != 8) return {};
      s.insert(s.end(), p.begin(), p.end());
    }
    return s;
  }
};

TEST_F(CommandTest, ReadOfThirteenBytesTakesTwoFullBlocks) {
  for (uint32_t i = 0; i < 13; ++i) Chip().Flash()->Bytes()[0x100 + i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(SetCmd(Block(0x02, 0xC2, 0x0100, 13, 0)), Outcome::Done);
  uint8_t b[8];
  ASSERT_EQ(GetBlock(b, 8).outcome, Outcome::Done);
  EXPECT_EQ(b[7], 0xA7);
  EXPECT_EQ(Status()[0], sim::VCMD_STS_DATA_IN);
  EXPECT_EQ(Status()[2], 5);  // bytes still to come
  ASSERT_EQ(GetBlock(b, 8).outcome, Outcome::Done);
  EXPECT_EQ(b[4], 0xAC);
  EXPECT_EQ(b[5], 0x00);  // padding
  EXPECT_EQ(Status()[0], sim::VCMD_STS_RET_NO_ERR);
  // The command is over: a further data read is in the wrong direction.
  EXPECT_EQ(GetBlock(b, 8).outcome, Outcome::Stall);
  EXPECT_EQ(Status()[0], sim::VCMD_STS_ERR_DIR);
}

TEST_F(CommandTest, DataControlSizeFollowsChangeCommandAndGetLen) {
  auto getLen = [&] {
    uint8_t len[2] = {0, 0};
    EXPECT_EQ(Raw({0xA1, 0x85, 11 << 8, Index(), 2}, len).outcome, Outcome::Done);
    return len[0] | len[1] << 8;
  };
  EXPECT_EQ(getLen(), 8);
  uint8_t big[64];
  ASSERT_EQ(SetCmd(Block(0x02, 0xC2, 0, 64, 0)), Outcome::Done);
  EXPECT_EQ(GetBlock(big, 64).outcome, Outcome::Stall);  // longer than the size in force
  EXPECT_EQ(Status()[0], sim::VCMD_STS_ERR_LEN);

  ASSERT_EQ(SetCmd(Block(0x00, 0x16, 0, 0x40)), Outcome::Done);
  EXPECT_EQ(getLen(), 0x40);
  ASSERT_EQ(SetCmd(Block(0x02, 0xC2, 0, 64, 0)), Outcome::Done);
  EXPECT_EQ(GetBlock(big, 64).outcome, Outcome::Done);
  // A size the unit does not offer leaves the old one in force.
  ASSERT_EQ(SetCmd(Block(0x00, 0x16, 0, 0x30)), Outcome::Done);
  EXPECT_EQ(getLen(), 0x40);
}

TEST_F(CommandTest, SmallUnitAndGetLenFaultAnswerOtherSizes) {
  sim::DeviceConfig small;
  small.maxDataControlSize = 8;
  Add(small);
  ASSERT_EQ(SetCmd(Block(0x00, 0x16, 0, 0x40)), Outcome::Done);
  uint8_t len[2];
  ASSERT_EQ(Raw({0xA1, 0x85, 11 << 8, Index(), 2}, len).outcome, Outcome::Done);
  EXPECT_EQ(len[0], 8);

  sim::DeviceConfig liar;
  liar.faults.getLenAnswer = 32;
  Add(liar);
  ASSERT_EQ(SetCmd(Block(0x00, 0x16, 0, 0x40)), Outcome::Done);
  ASSERT_EQ(Raw({0xA1, 0x85, 11 << 8, Index(), 2}, len).outcome, Outcome::Done);
  EXPECT_EQ(len[0], 32);
}

TEST_F(CommandTest, QualificationAnswersTheMagicUnlessFaulted) {
  EXPECT_EQ(ReadCommand(Block(0x00, 0xD0, 0, 8), 8), (std::vector<uint8_t>{'Q', 'U', 'I', 'N', 'D', 'A', 'R', 0}));
  sim::DeviceConfig bad;
  bad.chip.faults.wrongMagic = true;
  Add(bad);
  auto magic = ReadCommand(Block(0x00, 0xD0, 0, 8), 8);
  ASSERT_EQ(magic.size(), 8u);
  EXPECT_NE(magic, (std::vector<uint8_t>{'Q', 'U', 'I', 'N', 'D', 'A', 'R', 0}));
  std::vector<uint8_t> page3(8);
  ASSERT_EQ(Vendor(0xC0, 0x07, 3, 0, page3).outcome, Outcome::Done);
  EXPECT_EQ(page3, magic);
}

TEST_F(CommandTest, FailuresLeaveTheirStatusCode) {
  struct Case {
    const char* what;
    std::array<uint8_t, 8> block;
    uint8_t status;
  };
  const Case cases[] = {
      {"unknown opcode", Block(0x00, 0x99), sim::VCMD_STS_UNKNOWN_CMD},
      {"unknown class", Block(0x05, 0xC2, 0, 8), sim::VCMD_STS_UNKNOWN_CMD},
      {"flash read past the end", Block(0x02, 0xC2, 0xFFFC, 8, 0x0007), sim::VCMD_STS_ERR_OUTRANGE},
      {"memory read past 64 KiB", Block(0x00, 0xC2, 0xFFFC, 8), sim::VCMD_STS_ERR_OUTRANGE},
      {"EEPROM command on a flash chip", Block(0x02, 0xD1, 0, 8, 0), sim::VCMD_STS_HW_ERR},
      {"OTP command on a flash chip", Block(0x02, 0xD7, 0, 8), sim::VCMD_STS_HW_ERR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetCmd(c.block), Outcome::Stall) << c.what;
    auto sts = Status();
    EXPECT_EQ(sts[0], c.status) << c.what;
    EXPECT_EQ(sts[1], c.block[1]) << c.what;
    ASSERT_EQ(SetCmd({0xFF, 0, 0, 0, 0, 0, 0, 0}), Outcome::Done);
    EXPECT_EQ(Status()[0], sim::VCMD_STS_CMD) << c.what;
  }
  // A command block of the wrong length.
  uint8_t shortBlock[4] = {0x00, 0xC2, 0, 0};
  EXPECT_EQ(Raw({0x21, 0x01, 10 << 8, Index(), 4}, shortBlock).outcome, Outcome::Stall);
  EXPECT_EQ(Status()[0], sim::VCMD_STS_ERR_LEN);
  // Another unit ID or interface is not this unit.
  uint8_t b[8] = {0x00, 0xC2, 0x21, 0xFE, 2, 0, 0, 0};
  EXPECT_EQ(Raw({0x21, 0x01, 10 << 8, static_cast<uint16_t>(Index() + 0x100), 8}, b).outcome, Outcome::Stall);
}

TEST_F(CommandTest, AbortDropsAnOpenDataPhase) {
  ASSERT_EQ(SetCmd(Block(0x02, 0x82, 0x0000, 16, 0)), Outcome::Done);
  uint8_t zeros[8] = {};
  ASSERT_EQ(SetBlock(zeros, 8).outcome, Outcome::Done);
  ASSERT_EQ(SetCmd({0xFF, 0, 0, 0, 0, 0, 0, 0}), Outcome::Done);
  EXPECT_EQ(SetBlock(zeros, 8).outcome, Outcome::Stall);
  EXPECT_EQ(Status()[0], sim::VCMD_STS_ERR_DIR);
  // The half-sent write never reached the flash.
  EXPECT_EQ(Chip().Flash()->Bytes()[0], 0xFF);
}

TEST_F(CommandTest, VendorSetupEncodingsReachTheRightAddress) {
  auto& flash = Chip().Flash()->Bytes();
  for (uint32_t i = 0; i < 0x100; ++i) flash[0x12345 + i] = static_cast<uint8_t>(i);
  // Addressed: 0x12345, 0x100 bytes -> value 0x0100, index 0x2345.
  std::vector<uint8_t> data(0x100);
  sim::Answer a = Vendor(0xC0, 0x2B, 0x0100, 0x2345, data);
  ASSERT_EQ(a.outcome, Outcome::Done);
  EXPECT_EQ(a.length, 0x100u);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[0xFF], 0xFF);
  // Flash read: the mode byte rides in the low byte of value.
  std::vector<uint8_t> d2(4);
  ASSERT_EQ(Vendor(0xC0, 0x2E, 0x0100 | 0x03, 0x2346, d2).outcome, Outcome::Done);
  EXPECT_EQ(d2, (std::vector<uint8_t>{1, 2, 3, 4}));
  // Memory read of the identification registers: value 0, index 0xFE21.
  std::vector<uint8_t> id(2);
  ASSERT_EQ(Vendor(0xC0, 0x25, 0, 0xFE21, id).outcome, Outcome::Done);
  EXPECT_EQ(id, (std::vector<uint8_t>{0x10, 0xB0}));
  // Unknown vendor request: stall and the unknown-command status.
  std::vector<uint8_t> none;
  EXPECT_EQ(Vendor(0x40, 0x7E, 0, 0, none).outcome, Outcome::Stall);
  EXPECT_EQ(Status()[0], sim::VCMD_STS_UNKNOWN_CMD);
}

TEST_F(CommandTest, LegacyProbeAnsweredOnlyOnTheLegacyPath) {
  std::vector<uint8_t> one(1, 0);
  EXPECT_EQ(Vendor(0x40, 0x06, 0, 0, one).outcome, Outcome::Stall);
  sim::DeviceConfig legacy;
  legacy.vendor = false;
  legacy.legacy = true;
  Add(legacy);
  EXPECT_EQ(Vendor(0x40, 0x06, 0, 0, one).outcome, Outcome::Done);
  std::vector<uint8_t> page(8);
  EXPECT_EQ(Vendor(0xC0, 0x07, 3, 0, page).outcome, Outcome::Stall);  // no vendor command set
}

TEST_F(CommandTest, StatusBlockCarriesBootedVersionAtItsOffsets) {
  auto& flash = Chip().Flash()->Bytes();
  std::memcpy(&flash[0x11B], kVersion, 8);
  flash[0xF000] = 0x55;  // configuration area: storage type, signature 0xA5
  flash[0xF001] = 0xA5;
  Chip().Reboot(false);

  std::vector<uint8_t> s = StatusBlockByExtUnit();
  ASSERT_EQ(s.size(), 104u);
  EXPECT_EQ(std::string(s.begin() + 24, s.begin() + 32), std::string("QUINDAR\0", 8));
  EXPECT_EQ(s[6] | s[7] << 8, 0xB010);       // chip word
  EXPECT_EQ(s[0x40] & 0x0F, 1);             // bank 0 runs the cache code
  EXPECT_EQ(s[0x40] >> 4, 3);               // code type 2
  EXPECT_EQ(Type2Text(s), "1.203.0405-0607.0809");
  // Vendor status pages read the same bytes, 8 per request.
  for (uint16_t page = 0; page < 13; ++page) {
    std::vector<uint8_t> p(8);
    ASSERT_EQ(Vendor(0xC0, 0x07, page, 0, p).outcome, Outcome::Done);
    EXPECT_EQ(p, std::vector<uint8_t>(s.begin() + page * 8, s.begin() + page * 8 + 8)) << page;
  }
  std::vector<uint8_t> mode(1);
  ASSERT_EQ(Vendor(0xC0, 0x25, 0, 0xC2A8, mode).outcome, Outcome::Done);
  EXPECT_EQ(mode[0], 0x08);  // "SPI": flash code running

  // In the ROM loader nothing runs: no version, mode byte 0.
  Chip().Reboot(true);
  s = StatusBlockByExtUnit();
  EXPECT_EQ(s[0x40], 0x00);
  EXPECT_EQ(Chip().ReadRegister(0xC2A8), 0x00);
}

TEST_F(CommandTest, StatusPage80CarriesTheOtpCodeVersion) {
  sim::DeviceConfig otp;
  otp.storage = sim::StorageKind::Otp;
  Add(otp);
  auto& o = Chip().OtpStore()->Bytes();
  std::memcpy(&o[0x11B], kVersion, 8);
  const uint8_t entry[5] = {0x00, 0x00, 0x08, 0x00, 0x55};  // code block 0x0000, 0x800 bytes
  std::memcpy(&o[0x3F70], entry, 5);
  Chip().Reboot(false);
  EXPECT_EQ(Chip().ReadRegister(0xC2A8), 0x10);  // "ROM&&OTP"
  std::vector<uint8_t> p;
  for (uint16_t page = 0x80; page < 0x84; ++page) {
    auto b = ReadCommand(Block(0x00, 0xCD, page, 8), 8);
    p.insert(p.end(), b.begin(), b.end());
  }
  ASSERT_EQ(p.size(), 32u);
  EXPECT_EQ(Page80Text(p), "1.203.0405-0607.0809");
}

TEST_F(CommandTest, StatusBasedChipShowsCacheCodeInTheRecordNibble) {
  sim::DeviceConfig old;
  old.model = "QM820";
  Add(old);
  auto& flash = Chip().Flash()->Bytes();
  std::memcpy(&flash[0x11B], kVersion, 8);
  flash[0xEFFE] = 0x55;  // boot tag
  flash[0xEFFF] = 0xAA;
  Chip().Reboot(false);
  std::vector<uint8_t> s = StatusBlockByExtUnit();
  ASSERT_EQ(s.size(), 104u);
  EXPECT_EQ(s[0x40], 0x11);  // code type 0, cache code running
  EXPECT_EQ(s[0x43], kVersion[3]);  // CusID of the active record
  Chip().Reboot(true);
  EXPECT_EQ(StatusBlockByExtUnit()[0x40] & 0x0F, 0);
}

}  // namespace
