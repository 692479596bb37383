// Devices laid out as real ones are, presented by the bench from their
// configuration descriptors: each is one list entry, opens, and its commands
// reach the command unit in the control interface that holds it; a camera
// is reached through its extension unit alone.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "device/enumeration.h"
#include "device/session.h"
#include "protocol/ext_unit.h"
#include "sim/descriptors.h"
#include "support/device_layouts.h"

using namespace device;
using namespace device_test;

namespace {

class RealLayouts : public BenchTest {
 protected:
  // An audio entry is command-capable through the vendor path; a camera's
  // unit qualifies it on its own.
  sim::DeviceConfig Presenting(const std::vector<uint8_t>& bytes, bool vendor = false) {
    auto presented = std::make_shared<sim::PresentedConfiguration>();
    std::string why;
    EXPECT_TRUE(sim::ParsePresentedConfiguration(bytes, 0xFFFF, *presented, why)) << why;
    sim::DeviceConfig c = AudioDevice(3);
    c.vendor = vendor;
    c.descriptors = presented;
    return c;
  }
};

TEST_F(RealLayouts, EachOpensAsOneEntryAndItsCommandsReachItsControlInterface) {
  for (const testsupport::NamedLayout& layout : testsupport::DeviceLayouts()) {
    SCOPED_TRACE(layout.name);
    TearDown();
    SetUp();
    int id = Add(Presenting(layout.bytes, !layout.video));
    Install();

    std::vector<DeviceListEntry> list;
    uint32_t count = 0;
    ASSERT_EQ(GetTargetDeviceList(&list, &count), 0u);
    // A device with an audio function is its audio entry; one with only
    // video functions has one entry per video function.
    const bool hasAudio = layout.name != "two-cameras";
    ASSERT_EQ(count, hasAudio ? 1u : 2u);
    const uint32_t index = hasAudio ? 0 : 1;
    if (hasAudio) {
      EXPECT_EQ(list[0].deviceInstance, UsbDeviceNode(id));
    } else {
      std::string id2;
      usb::CurrentDeviceTree()->GetInstanceId(list[1].deviceInstance, id2);
      EXPECT_NE(id2.find("&MI_02\\"), std::string::npos) << id2;
    }

    ASSERT_NE(OpenSessionByIndex(index), 0u);
    CMoxCam* cam = CurrentMoxCam();
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->ExtUnit(), nullptr);
    EXPECT_EQ(cam->Context().interfaceNumber, layout.commandInterface);
    tap_->Take();
    uint8_t chip[2] = {};
    ASSERT_EQ(cam->ExtUnit()->ReadMem(0xFE21, 2, chip, nullptr, nullptr), 0);
    EXPECT_EQ(chip[0], bench_->GetChip(id).ReadRegister(0xFE21));
    EXPECT_EQ(chip[1], bench_->GetChip(id).ReadRegister(0xFE22));
    for (const TappedTransfer& t : tap_->Take()) {
      EXPECT_EQ(t.setup.wIndex & 0xFF, layout.commandInterface);
    }
    DeleteSession();
  }
}

TEST_F(RealLayouts, AConfigurationLongerThan4096BytesIsReadWhole) {
  const std::vector<uint8_t> large = testsupport::LargeCameraWithMicrophone();
  ASSERT_GT(large.size(), 4096u);
  Add(Presenting(large));
  Install();
  DeviceContext context;
  ASSERT_EQ(MoxCam_OpenDevice(context, 0, kListAudio), 0u);
  ASSERT_EQ(ReadDeviceInformation(context, false), 1);
  EXPECT_EQ(context.info->configDescriptor, large);
  EXPECT_EQ(context.info->extUnitPath, 1);
  EXPECT_EQ(context.interfaceNumber, 0u);
  CloseDeviceContext(context);
}

}  // namespace
