// Devices laid out as real ones are, presented by the bench from their
// configuration descriptors: each is one list entry (a headset with two
// audio functions too), opens, and its commands reach the command unit in
// the control interface that holds it and no other; a camera is reached
// through its extension unit alone. Devices around them keep their indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "bench_fixture.h"
#include "device/enumeration.h"
#include "device/port_claim.h"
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
  sim::DeviceConfig Presenting(const std::vector<uint8_t>& bytes, bool vendor = false, uint32_t port = 3) {
    auto presented = std::make_shared<sim::PresentedConfiguration>();
    std::string why;
    EXPECT_TRUE(sim::ParsePresentedConfiguration(bytes, 0xFFFF, *presented, why)) << why;
    sim::DeviceConfig c = AudioDevice(port);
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
    const std::vector<uint8_t>& video = layout.videoOnlyFunctions;
    const bool hasAudio = video.empty();
    ASSERT_EQ(count, hasAudio ? 1u : video.size());
    uint32_t index = 0;
    if (hasAudio) {
      EXPECT_EQ(list[0].deviceInstance, UsbDeviceNode(id));
    } else {
      index = static_cast<uint32_t>(std::find(video.begin(), video.end(), layout.commandInterface) - video.begin());
      ASSERT_LT(index, video.size());
      std::string instance;
      usb::CurrentDeviceTree()->GetInstanceId(list[index].deviceInstance, instance);
      char mi[8];
      std::snprintf(mi, sizeof mi, "&MI_%02X\\", layout.commandInterface);
      EXPECT_NE(instance.find(mi), std::string::npos) << instance;
    }

    tap_->Take();
    ASSERT_NE(OpenSessionByIndex(index), 0u);
    CMoxCam* cam = CurrentMoxCam();
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->ExtUnit(), nullptr);
    EXPECT_EQ(cam->Context().interfaceNumber, layout.commandInterface);
    uint8_t chip[2] = {};
    ASSERT_EQ(cam->ExtUnit()->ReadMem(0xFE21, 2, chip, nullptr, nullptr), 0);
    EXPECT_EQ(chip[0], bench_->GetChip(id).ReadRegister(0xFE21));
    EXPECT_EQ(chip[1], bench_->GetChip(id).ReadRegister(0xFE22));
    // From the open on, every class request to an interface (the unit's
    // commands) names the command unit in its own control interface.
    const uint16_t unitIndex = static_cast<uint16_t>(bench_->Config(id).descriptors->commandUnit << 8 |
                                                     layout.commandInterface);
    size_t unitRequests = 0;
    for (const TappedTransfer& t : tap_->Take()) {
      if ((t.setup.bmRequestType & 0x7F) != 0x21) continue;
      ++unitRequests;
      EXPECT_EQ(t.setup.wIndex, unitIndex) << std::hex << t.setup.wIndex;
      EXPECT_EQ(t.outcome, usb::TransferOutcome::Done) << std::hex << t.setup.wIndex;
    }
    EXPECT_GT(unitRequests, 0u);
    DeleteSession();
  }
}

// Every layout on port 2 between plain audio devices on ports 1 and 3: the
// devices keep the indexes one entry per device gives them (a device with
// only video functions comes after every audio entry, one entry per
// function), and each index opens the device it lists.
TEST_F(RealLayouts, DevicesAroundEveryLayoutKeepTheirIndexes) {
  for (const testsupport::NamedLayout& layout : testsupport::DeviceLayouts()) {
    SCOPED_TRACE(layout.name);
    TearDown();
    SetUp();
    Add(AudioDevice(1));
    Add(Presenting(layout.bytes, !layout.video, 2));
    Add(AudioDevice(3));
    Install();

    std::vector<DeviceListEntry> list;
    uint32_t count = 0;
    ASSERT_EQ(GetTargetDeviceList(&list, &count), 0u);
    std::vector<std::string> listed;
    for (const DeviceListEntry& entry : list) listed.push_back(PortPathOf(entry.deviceInstance));
    const std::vector<uint8_t>& video = layout.videoOnlyFunctions;
    std::vector<std::string> expected = {"1-1", "1-2", "1-3"};
    if (!video.empty()) {
      expected = {"1-1", "1-3"};
      expected.insert(expected.end(), video.size(), "1-2");
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(count, expected.size());
    for (uint32_t i = 0; i < count; ++i) {
      // A video function without the command unit does not open.
      if (!video.empty() && i >= 2 && video[i - 2] != layout.commandInterface) continue;
      ASSERT_NE(OpenSessionByIndex(i), 0u) << i;
      ASSERT_NE(CurrentMoxCam(), nullptr);
      EXPECT_EQ(PortPathOf(CurrentMoxCam()->Context().deviceInstance), expected[i]) << i;
      DeleteSession();
    }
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

// The bench answers the command unit only where the descriptors put it: a
// command for unit 6 sent to the headset's other function (whose unit 6 is
// another vendor's) stalls, as does another unit of the right interface.
TEST_F(RealLayouts, TheBenchAnswersTheCommandUnitOnlyInItsOwnControlInterface) {
  for (uint8_t commandAt : {uint8_t{1}, uint8_t{3}}) {
    SCOPED_TRACE(int(commandAt));
    TearDown();
    SetUp();
    int id = Add(Presenting(testsupport::TwoFunctionHeadset(commandAt), true));
    const uint8_t other = commandAt == 1 ? 3 : 1;
    struct Case {
      uint16_t wIndex;
      sim::Outcome outcome;
    } cases[] = {
        {static_cast<uint16_t>(6 << 8 | commandAt), sim::Outcome::Done},
        {static_cast<uint16_t>(6 << 8 | other), sim::Outcome::Stall},
        {static_cast<uint16_t>(2 << 8 | commandAt), sim::Outcome::Stall},
        {static_cast<uint16_t>(6 << 8 | 0), sim::Outcome::Stall},  // the HID interface
    };
    for (const Case& c : cases) {
      // GET_CUR of the command status (selector 10).
      uint8_t status[8] = {};
      sim::Answer a = bench_->Transfer(id, bench_->Generation(id), {0xA1, 0x81, 10 << 8, c.wIndex, 8}, status, 1000);
      EXPECT_EQ(a.outcome, c.outcome) << std::hex << c.wIndex;
    }
  }
}

}  // namespace
