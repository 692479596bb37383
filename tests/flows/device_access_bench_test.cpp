// The device access base on the bench: the reset choices of the ROM reset,
// the version texts without a device, the slot defaults and the factory.
#include "core/globals.h"
#include "core/status.h"
#include "flows/env.h"
#include "flows_bench.h"

namespace flows_test {
namespace {

using DeviceAccess = FlowsBench;

struct ResetSeen {
  uint8_t request;
  uint32_t value;
};

std::shared_ptr<std::vector<ResetSeen>> WatchResets(FlowsBench& b, std::function<void(TransferHook)> set) {
  (void)b;
  auto seen = std::make_shared<std::vector<ResetSeen>>();
  set([seen](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (c.isCommand && c.vendor && c.op >= 0x20 && c.op <= 0x22) seen->push_back({c.op, c.value});
    return std::nullopt;
  });
  return seen;
}

TEST_F(DeviceAccess, RomResetChoosesOpcodeByChip) {
  struct Case {
    uint16_t chipId;
    uint8_t resetMode;
    uint8_t request;  // 0x20 reset to update (opcode 7), 0x22 reset to ROM (opcode 9)
  } cases[] = {{0xB013, 6, 0x22}, {0xB010, 6, 0x20}, {0xB010, 5, 0x20}};
  for (const Case& k : cases) {
    sim::DeviceConfig c = Device("QM840", sim::StorageKind::Flash);
    c.chipId = k.chipId;
    int dev = Add(c);
    if (dev == 0) Install();
    flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
    p->m_dwAccessFlags = 0x40;
    ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));  // the earlier devices are unplugged
    p->m_st.resetMode = k.resetMode;
    auto seen = WatchResets(*this, [this](TransferHook h) { SetHook(std::move(h)); });
    EXPECT_EQ(p->MP_ResetToRomCode(), 1) << std::hex << k.chipId;
    SetHook(nullptr);
    ASSERT_EQ(seen->size(), 1u) << std::hex << k.chipId;
    EXPECT_EQ((*seen)[0].request, k.request) << std::hex << k.chipId;
    // The vendor path passes the argument unchanged in the request's value.
    if (k.request == 0x20) {
      EXPECT_EQ((*seen)[0].value & 0xFF, k.resetMode);
    }
    p->DEV_CloseDevice();
    bench_->Unplug(dev);
  }
}

TEST_F(DeviceAccess, ResetModeZeroNeedsNoReset) {
  Add(Device("QM840", sim::StorageKind::Flash));
  Install();
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  p->m_st.resetMode = 0;
  auto seen = WatchResets(*this, [this](TransferHook h) { SetHook(std::move(h)); });
  uint32_t generation = bench_->Generation(0);
  EXPECT_EQ(p->MP_ResetToRomCode(), 1);
  EXPECT_TRUE(seen->empty());
  EXPECT_EQ(bench_->Generation(0), generation);
}

TEST_F(DeviceAccess, TextsWithoutADevice) {
  Install();
  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  p->MP_GetDeviceInfo();
  EXPECT_EQ(p->m_st.connectText, "No Mox Audio");
  EXPECT_EQ(p->m_st.fwVersionText, "N/A");
  EXPECT_EQ(p->m_st.deviceText, "N/A");
  p->MP_GetDeviceInterInfo();
  EXPECT_EQ(p->m_st.fwVersionText, "N/A");
  EXPECT_EQ(p->DEV_OpenDevice(), 0);
  EXPECT_EQ(Codes(core::UM_DEVICE_INFO), std::vector<uint32_t>{41511});
}

TEST_F(DeviceAccess, DeviceInformationOfARunningChip) {
  Add(Device("QM840", sim::StorageKind::Flash));
  Install();
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_st.connectText, "Mox Audio Connected");
  EXPECT_EQ(p->m_st.vidPidText, "VID_1234&PID_5678");
  EXPECT_EQ(p->m_st.vidPidRevText, "VID_1234&PID_5678&REV_0100");
  EXPECT_EQ(p->m_st.familyB, 1u);
  EXPECT_EQ(p->m_st.familyA, 0u);
  EXPECT_EQ(p->m_st.chipId[0], 0x10);
  EXPECT_EQ(p->m_st.chipId[1], 0xB0);
  // A blank flash: the chip stays in its ROM loader.
  EXPECT_EQ(p->m_st.bootModeText, "ROM");
  EXPECT_EQ(p->MP_IsRomMode(), 0);  // this family answers by its mode register (0 in ROM)
}

TEST_F(DeviceAccess, SlotDefaultsAndFactory) {
  // A storage kind without a driver builds no programmer.
  EXPECT_EQ(Programmer(core::StorageKind::MTP), nullptr);
  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  // Slots the flash leaf leaves to the base: 3 answers 0; 6 and 9 record
  // "Not Support!".
  core::SetLastErrorCode(0);
  EXPECT_EQ(p->DEV_Update(), 0);
  EXPECT_EQ(core::LastErrorCode(), 0);
  core::SetLastErrorCode(0);
  EXPECT_EQ(p->DEV_SilenceWriteSNBin("x", "y"), 0);
  EXPECT_EQ(core::LastErrorCode(), 41500);
  EXPECT_EQ(p->DEV_SilenceReadHex("x"), 0);
  EXPECT_EQ(core::LastErrorCode(), 41500);

  // The rebuilt programmer carries paths and identification over.
  p->m_image.SetImagePath("/some/fw.rfw");
  p->m_st.chipId[0] = 0x10;
  p->m_st.vidPidText = "VID_1234&PID_5678";
  p->m_sel.deviceIndex = 2;
  flows::CDevFlow* q = Programmer(core::StorageKind::EEPROM16);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(dynamic_cast<flows::CEepromInfo16_USB*>(q), nullptr);
  EXPECT_EQ(q->m_image.ImagePath(), "/some/fw.rfw");
  EXPECT_EQ(q->m_st.chipId[0], 0x10);
  EXPECT_EQ(q->m_st.vidPidText, "VID_1234&PID_5678");
  EXPECT_EQ(q->m_sel.deviceIndex, 2);
  EXPECT_EQ(core::LastErrorCode(), 0);
}

}  // namespace
}  // namespace flows_test
