// Failure paths of the EEPROM downloads on the bench.
#include "core/status.h"
#include "flows/env.h"
#include "flows_bench.h"

namespace flows_test {
namespace {

// Each test puts one QM820 on the bench with the EEPROM kind it names, stalls one chosen command
// through the hook, then checks the posted codes and what the part keeps.
class EepromFailures : public FlowsBench {
 protected:
  // Adding and installing the device before opening lets the programmer find it at index 0; a null
  // result means the open failed, which each test asserts.
  flows::CDevFlow* Open(bool sixteen) {
    Add(Device("QM820", sixteen ? sim::StorageKind::Eeprom16 : sim::StorageKind::Eeprom8));
    Install();
    return OpenProgrammer(sixteen ? core::StorageKind::EEPROM16 : core::StorageKind::EEPROM8);
  }
  // An untagged 0x100-byte image of kind 17, with storage code 0x12 for 16-bit addressing and 0x11
  // for 8-bit.
  std::string ImagePath(bool sixteen) {
    image::RfwDescription d;
    d.storageCode = sixteen ? 0x12 : 0x11;
    d.icType = 17;
    d.areaOnly = true;
    d.imageSize = 0x100;
    d.tagged = false;
    return WriteImage("ee.rfw", Image(d));
  }
};

TEST_F(EepromFailures, WriteProtectReleaseFails) {
  flows::CDevFlow* p = Open(true);
  ASSERT_NE(p, nullptr);
  SetHook([](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    // A stall on register 0xFEA1 fails the release before any data goes out, so only 41710 is
    // posted.
    if (IsWriteMem(c, 0xFEA1)) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(ImagePath(true)), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41710});
  EXPECT_EQ(core::LastErrorCode(), 41710);
  EXPECT_TRUE(Passes().empty());
}

TEST_F(EepromFailures, Eeprom16WriteFailureLeavesNoTagAndRestoresProtection) {
  flows::CDevFlow* p = Open(true);
  ASSERT_NE(p, nullptr);
  SetHook([](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    // Failing the write at address 0x80 stops the download before the tag write, so byte 1 stays
    // 0xFF.
    if (IsEepromWrite(c) && c.addr == 0x80) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(ImagePath(true)), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41804});
  EXPECT_EQ(Storage(0)[1], 0xFF);
  // The entry puts the write protect back after a failure.
  EXPECT_EQ(bench_->GetChip(0).ReadRegister(0xFEA0) & 0x20, 0);
}

TEST_F(EepromFailures, Eeprom8FailureLeavesTheProtectionReleased) {
  flows::CDevFlow* p = Open(false);
  ASSERT_NE(p, nullptr);
  SetHook([](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsEepromWrite(c) && c.addr == 0x80) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  // The bound below allows one increment of this count.
  uint32_t generation = bench_->Generation(0);
  EXPECT_EQ(p->DEV_SilenceWriteBin(ImagePath(false)), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41804});
  EXPECT_EQ(Storage(0)[1], 0xFF);
  // Bit 0x20 of 0xFEA0 still set is the released state that the 8-bit path keeps.
  EXPECT_NE(bench_->GetChip(0).ReadRegister(0xFEA0) & 0x20, 0);
  // No reset after the failure (only the one into the ROM loader before the write).
  EXPECT_LE(bench_->Generation(0), generation + 1);
}

}  // namespace
}  // namespace flows_test
