// Storage cells as the chip programs them: flash programming only clears
// bits and erase sets 0xFF, the write-in-progress bit follows the erase time,
// block protection holds while the write-protect pin is asserted; OTP
// programming only sets bits and reports failures in its 19-byte record.
#include <gtest/gtest.h>

#include "sim/commands.h"
#include "sim_test_util.h"

namespace {

using simtest::BenchTest;
using sim::Outcome;

class FlashTest : public BenchTest {
 protected:
  void SetUp() override {
    sim::DeviceConfig c;
    c.model = "QM840";
    c.chip.timing.sectorEraseMs = 300;
    c.timing.transferUs = 0;  // only the chip's own times move the clock here
    c.chip.faults.flashStuckBits = {{0x2000, 0x01}};
    Add(c);
  }
  uint8_t ReadSr() {
    auto sr = ReadCommand(Block(0x02, 0xC3, 0, 1), 1);
    return sr.empty() ? 0xEE : sr[0];
  }
  bool Program(uint32_t addr, std::vector<uint8_t> data) {
    return WriteCommand(Block(0x02, 0x82, static_cast<uint16_t>(addr), static_cast<uint16_t>(data.size()),
                              static_cast<uint16_t>(addr >> 16)),
                        data);
  }
};

TEST_F(FlashTest, ProgrammingOnlyClearsBitsAndEraseSetsFF) {
  auto& f = Chip().Flash()->Bytes();
  ASSERT_TRUE(Program(0x1000, {0xF0, 0x0F, 0x00, 0xFF}));
  EXPECT_EQ(f[0x1000], 0xF0);
  ASSERT_TRUE(Program(0x1000, {0x3C, 0xFF, 0xFF, 0x81}));
  EXPECT_EQ(f[0x1000], 0x30);  // F0 AND 3C
  EXPECT_EQ(f[0x1001], 0x0F);  // a 1 does not come back
  EXPECT_EQ(f[0x1003], 0x81);
  // The injected stuck bit stays 1.
  ASSERT_TRUE(Program(0x2000, {0x00}));
  EXPECT_EQ(f[0x2000], 0x01);

  // Sector erase of the 64 KiB block: 0xFF again, the WIP bit set for the erase time.
  ASSERT_EQ(SetCmd(Block(0x02, 0x05, 0x0000, 0, 0x0000)), Outcome::Done);
  EXPECT_EQ(f[0x1000], 0xFF);
  EXPECT_EQ(f[0x1003], 0xFF);
  EXPECT_EQ(ReadSr() & 0x01, 0x01);
  vclock_->Advance(299);
  EXPECT_EQ(ReadSr() & 0x01, 0x01);
  vclock_->Advance(1);
  EXPECT_EQ(ReadSr() & 0x01, 0x00);
}

TEST_F(FlashTest, CommandsWaitForARunningEraseOnTheClock) {
  ASSERT_EQ(SetCmd(Block(0x02, 0x05, 0x0000, 0, 0x0001)), Outcome::Done);
  uint64_t before = vclock_->NowMs();
  auto data = ReadCommand(Block(0x02, 0xC2, 0, 8, 1), 8);
  ASSERT_EQ(data.size(), 8u);
  EXPECT_GE(vclock_->NowMs() - before, 300u);
  // Vendor erase-done poll answers 1 once the erase is over.
  std::vector<uint8_t> done(1);
  ASSERT_EQ(Vendor(0xC0, 0x36, 0, 0, done).outcome, Outcome::Done);
  EXPECT_EQ(done[0], 1);
}

TEST_F(FlashTest, BlockProtectionHoldsOnlyWhileWriteProtectPinIsAsserted) {
  auto writeReg = [&](uint16_t addr, uint8_t v) { ASSERT_TRUE(WriteCommand(Block(0x00, 0x82, addr, 1), {v})); };
  // Family 0xB010 drives its pin through 0xFEC0 (output enable) and 0xFEC6 (level).
  writeReg(0xFEC0, 0x01);
  writeReg(0xFEC6, 0x00);
  ASSERT_TRUE(Chip().WriteProtectAsserted());
  ASSERT_TRUE(WriteCommand(Block(0x02, 0x83, 0, 1), {0x8C}));  // SRWD | BP1 | BP0
  EXPECT_EQ(ReadSr(), 0x8C);
  ASSERT_TRUE(Program(0x3000, {0x00}));
  EXPECT_EQ(Chip().Flash()->Bytes()[0x3000], 0xFF);  // ignored by the protected array
  // The frozen status register refuses a write while the pin is asserted.
  ASSERT_TRUE(WriteCommand(Block(0x02, 0x83, 0, 1), {0x00}));
  EXPECT_EQ(ReadSr(), 0x8C);

  writeReg(0xFEC6, 0x01);  // release the pin
  ASSERT_FALSE(Chip().WriteProtectAsserted());
  ASSERT_TRUE(WriteCommand(Block(0x02, 0x83, 0, 1), {0x00}));
  EXPECT_EQ(ReadSr(), 0x00);
  ASSERT_TRUE(Program(0x3000, {0x00}));
  EXPECT_EQ(Chip().Flash()->Bytes()[0x3000], 0x00);
}

TEST_F(FlashTest, StuckWriteInProgressTimesTheCommandOut) {
  sim::DeviceConfig c;
  c.chip.faults.wipStuck = true;
  Add(c);
  ASSERT_EQ(SetCmd(Block(0x02, 0x05, 0, 0, 0)), Outcome::Done);
  vclock_->Advance(60000);
  EXPECT_EQ(ReadSr() & 0x01, 0x01);
  uint64_t before = vclock_->NowMs();
  EXPECT_EQ(SetCmd(Block(0x02, 0xC2, 0, 8, 0)), Outcome::Timeout);
  EXPECT_EQ(vclock_->NowMs() - before, 5000u);  // the transfer's time-out
}

TEST_F(FlashTest, DualWriteProtectProbeAnswersPerChip) {
  sim::DeviceConfig c;
  c.model = "QM880";
  c.chip.dualWriteProtect = true;
  Add(c);
  Chip().WriteRegister(0x051B, 0x29);
  EXPECT_EQ((Chip().ReadRegister(0x050F) >> 5) & 0x03, 1);
  // Pin 1 (0x050A/0x0510, mask 0x80) alone protects the flash too.
  Chip().WriteRegister(0x050A, 0x80);
  EXPECT_TRUE(Chip().WriteProtectAsserted());
  Chip().WriteRegister(0x0510, 0x80);
  EXPECT_FALSE(Chip().WriteProtectAsserted());
}

class OtpTest : public BenchTest {
 protected:
  void SetUp() override {
    sim::DeviceConfig c;
    c.storage = sim::StorageKind::Otp;
    c.chip.faults.otpDeadBits = {{0x0102, 0x01}, {0x0105, 0x80}, {0x0107, 0x10}};
    Add(c);
  }
  bool OtpWrite(uint16_t addr, std::vector<uint8_t> data, uint16_t tolerated) {
    return WriteCommand(Block(0x02, 0x97, addr, static_cast<uint16_t>(data.size()), tolerated), data);
  }
  std::vector<uint8_t> FailRecord() { return ReadCommand(Block(0x02, 0xDC, 0, 0x13), 0x13); }
};

TEST_F(OtpTest, ProgrammingOnlySetsBits) {
  auto& o = Chip().OtpStore()->Bytes();
  EXPECT_EQ(o[0x0010], 0x00);  // blank
  ASSERT_TRUE(OtpWrite(0x0010, {0x0F, 0x30}, 8));
  ASSERT_TRUE(OtpWrite(0x0010, {0xF0, 0x00}, 8));
  EXPECT_EQ(o[0x0010], 0xFF);
  EXPECT_EQ(o[0x0011], 0x30);  // a set bit stays set
  EXPECT_EQ(FailRecord(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  // Retiring: programming the complement of a byte leaves 0xFF and is no failure.
  ASSERT_TRUE(OtpWrite(0x0011, {0xCF}, 8));
  EXPECT_EQ(o[0x0011], 0xFF);
}

TEST_F(OtpTest, StatusRecordNamesFailedAddressesAndTheStop) {
  std::vector<uint8_t> data(16, 0xFF);
  // Three dead bits within tolerance 8: the command fails, nothing stops.
  EXPECT_FALSE(OtpWrite(0x0100, data, 8));
  EXPECT_EQ(Status()[0], sim::VCMD_STS_HW_ERR);
  EXPECT_EQ(FailRecord(), (std::vector<uint8_t>{3, 0x01, 0x02, 0x01, 0x05, 0x01, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0xFF, 0xFF}));
  EXPECT_EQ(Chip().OtpStore()->Bytes()[0x010F], 0xFF);  // programmed to the end

  // Tolerating one failure: the second one stops the chip at its address.
  std::vector<uint8_t> again(16, 0xFF);
  EXPECT_FALSE(OtpWrite(0x0100, again, 1));
  EXPECT_EQ(FailRecord(), (std::vector<uint8_t>{2, 0x01, 0x02, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0x01, 0x05}));
}

TEST_F(OtpTest, LockBitRefusesProgramming) {
  sim::DeviceConfig locked;
  locked.storage = sim::StorageKind::Otp;
  locked.chip.faults.otpLocked = true;
  Add(locked);
  auto lock = ReadCommand(Block(0x00, 0xC2, 0xFD0C, 1), 1);
  ASSERT_EQ(lock.size(), 1u);
  EXPECT_EQ(lock[0] & 0x08, 0x08);
  EXPECT_FALSE(OtpWrite(0x0000, {0x5A}, 8));
  EXPECT_EQ(Chip().OtpStore()->Bytes()[0], 0x00);
  // The lock is itself one-time: it cannot be written away.
  ASSERT_TRUE(WriteCommand(Block(0x00, 0x82, 0xFD0C, 1), {0x00}));
  EXPECT_TRUE(Chip().OtpLocked());
}

TEST_F(OtpTest, Eeprom8And16AnswerOnlyTheirOwnAddressing) {
  sim::DeviceConfig e8;
  e8.storage = sim::StorageKind::Eeprom8;
  e8.chip.timing.eepromWriteUs = 5000;
  Add(e8);
  uint64_t before = vclock_->NowMs();
  ASSERT_TRUE(WriteCommand(Block(0x02, 0x8B, 0x0010, 8, 0), {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(vclock_->NowMs() - before, 5u);  // one page write cycle
  EXPECT_EQ(ReadCommand(Block(0x02, 0xCB, 0x0010, 8, 0), 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(SetCmd(Block(0x02, 0xD1, 0x0010, 8, 0)), Outcome::Stall);  // 16-bit command on an 8-bit part
  EXPECT_EQ(SetCmd(Block(0x02, 0xCB, 0x0800, 8, 0)), Outcome::Stall);  // past 2 KiB
  EXPECT_EQ(Status()[0], sim::VCMD_STS_ERR_OUTRANGE);
}

}  // namespace
