// The session on the virtual bench: opening by index, command objects,
// identity, and the reset with its search for the device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "bench_fixture.h"
#include "device/enumeration.h"
#include "device/reopen.h"
#include "device/session.h"
#include "platform/win32_error.h"
#include "protocol/ext_unit.h"
#include "protocol/vendor_request.h"
#include "settings/app_settings.h"

using namespace device;
using namespace device_test;

namespace {

constexpr uint32_t kWaitMs = 5000;

class Session : public BenchTest {
 protected:
  static std::string PdoOf(usb::DevInst node) {
    std::string name;
    usb::CurrentDeviceTree()->GetProperty(node, usb::Property::PhysicalDeviceObjectName, name);
    return name;
  }

  // The reset requests the tap saw, as (request type, request, value, index)
  // for vendor and legacy requests or (0x21, opcode, argument, 0) for
  // extension-unit command blocks.
  struct Reset {
    uint8_t type, request;
    uint16_t value, index;
  };
  std::vector<Reset> Resets() {
    std::vector<Reset> out;
    for (const TappedTransfer& t : tap_->Take()) {
      if (!IsResetRequest(t.setup, t.data.empty() ? nullptr : t.data.data())) continue;
      if (t.setup.bmRequestType == 0x21)
        out.push_back({0x21, t.data[1], static_cast<uint16_t>(t.data[2] | (t.data[3] << 8)), 0});
      else
        out.push_back({t.setup.bmRequestType, t.setup.bRequest, t.setup.wValue, t.setup.wIndex});
    }
    return out;
  }
};

TEST_F(Session, OpensByIndexWithCommandObjectsAndIdentity) {
  auto a = AudioDevice(3);
  a.serial = "SN-0042";
  int ia = Add(a);
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_EQ(handle, UsbDeviceNode(ia));
  CMoxCam* cam = CurrentMoxCam();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->RecordCopy().extUnitPath, 1);
  EXPECT_EQ(cam->RecordCopy().vendorPath, 1);
  EXPECT_NE(cam->ExtUnit(), nullptr);
  EXPECT_NE(cam->VendorRequest(), nullptr);
  // The vendor path wins when both are there.
  EXPECT_EQ(GetCommandObject(), cam->VendorRequest());
  EXPECT_EQ(GetExtUnitObject(), cam->ExtUnit());
  // A second open keeps the session and answers its handle.
  EXPECT_EQ(OpenSessionByIndex(5), handle);

  uint16_t vid = 0, pid = 0, rev = 0;
  std::string text;
  ASSERT_TRUE(GetDeviceIdentity(vid, pid, rev, text));
  EXPECT_EQ(vid, 0x1234);
  EXPECT_EQ(pid, 0x5678);
  EXPECT_EQ(rev, 0x0100);
  EXPECT_EQ(text, "Tarnel Bench");
  std::string serial;
  ASSERT_TRUE(GetDeviceSerialText(serial));
  EXPECT_EQ(serial, "SN-0042");

  // The command objects really talk to the chip.
  uint8_t id[2] = {};
  ASSERT_EQ(GetCommandObject()->ReadMem(0xFE21, 2, id, nullptr, nullptr), 0);
  EXPECT_EQ(id[0] | (id[1] << 8), bench_->GetChip(ia).ChipId());

  DeleteSession();
  EXPECT_EQ(CurrentSession(), nullptr);
  EXPECT_EQ(GetCommandObject(), nullptr);
}

TEST_F(Session, ADeviceWithoutSerialStringHasNoSerialText) {
  Add(AudioDevice(3));
  Install();
  ASSERT_NE(OpenSessionByIndex(0), 0u);
  std::string serial = "before";
  EXPECT_FALSE(GetDeviceSerialText(serial));
  EXPECT_EQ(serial, "before");
  DeleteSession();
}

TEST_F(Session, ADeviceWithoutCommandPathNeverOpens) {
  auto none = AudioDevice(3);
  none.extUnit = false;
  none.vendor = false;
  Add(none);
  Install();
  EXPECT_EQ(OpenSessionByIndex(0), 0u);
  EXPECT_EQ(CurrentSession(), nullptr);
  EXPECT_EQ(OpenSessionByIndex(1), 0u);  // past the end of the list
}

TEST_F(Session, VendorPathResetPassesTheArgumentAndFindsTheDeviceAgain) {
  int ia = Add(AudioDevice(3));
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  uint32_t generation = bench_->Generation(ia);
  std::string oldPdo = PdoOf(handle);
  tap_->Take();
  uint64_t start = Now();
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 1, 0, kWaitMs), 1);
  // The session saw its device leave: the wait ended there, and the device
  // was found again once it re-appeared.
  EXPECT_GE(Now() - start, bench_->Config(ia).timing.reappearMs);
  EXPECT_LT(Now() - start, kWaitMs);
  EXPECT_EQ(bench_->Generation(ia), generation + 1);
  EXPECT_EQ(handle, UsbDeviceNode(ia));
  EXPECT_EQ(CurrentMoxCam()->Context().deviceInstance, handle);
  EXPECT_NE(GetCommandObject(), nullptr);
  EXPECT_EQ(OpenSessionByIndex(0), handle);  // the open session answers with its new node

  std::vector<Reset> resets = Resets();
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].type, 0x40);
  EXPECT_EQ(resets[0].request, 0x20);
  EXPECT_EQ(resets[0].value, 1);  // unchanged on the vendor path
  EXPECT_TRUE(TraceHas("Is same dev location\n"));
  EXPECT_TRUE(TraceHas("Old device safe to be closed \n\n"));
  EXPECT_TRUE(TraceHas("Device reset ok\n"));
  char expected[256];
  snprintf(expected, sizeof expected, "Old device %s [0x%08X] disconnected, new device %s [0x%08X]\n", oldPdo.c_str(),
           0u, PdoOf(handle).c_str(), CurrentMoxCam()->Context().token1);
  EXPECT_TRUE(TraceHas(expected)) << expected;
  snprintf(expected, sizeof expected, "New hMoxProxyDev=%08X\n", CurrentMoxCam()->Context().token1);
  EXPECT_TRUE(TraceHas(expected));
  EXPECT_FALSE(TraceHas("Fast reset mode, not checking old device disconnect\n"));

  // The re-opened session still commands the chip.
  uint8_t id[2] = {};
  EXPECT_EQ(GetCommandObject()->ReadMem(0xFE21, 2, id, nullptr, nullptr), 0);
}

TEST_F(Session, ResetArgumentOnEachPath) {
  enum Path { kUnit, kLegacy, kVendor };
  struct Case {
    Path path;
    uint32_t argument;
    Reset expected;
  } cases[] = {
      {kUnit, 0, {0x21, 7, 1, 0}},  // extension unit: 0 goes as 1
      {kUnit, 1, {0x21, 7, 0, 0}},  // ... and 1 as 0
      {kUnit, 6, {0x21, 7, 6, 0}},
      {kUnit, 2, {0x21, 7, 2, 0}},
      {kLegacy, 0, {0x40, 0x01, 0, 7}},  // legacy request: unchanged, opcode in the index
      {kLegacy, 1, {0x40, 0x01, 1, 7}},
      {kVendor, 0, {0x40, 0x20, 0, 0}},  // vendor request: unchanged
      {kVendor, 1, {0x40, 0x20, 1, 0}},
      {kVendor, 6, {0x40, 0x20, 6, 0}},
  };
  for (const Case& c : cases) {
    DeleteSession();
    bench_ = std::make_shared<sim::Bench>();
    auto config = AudioDevice(3);
    config.legacy = c.path == kLegacy;
    config.vendor = c.path != kLegacy;
    int index = Add(config);
    Install();
    if (c.path == kVendor) {
      uint32_t handle = OpenSessionByIndex(0);
      ASSERT_NE(handle, 0u);
      tap_->Take();
      ASSERT_EQ(ResetToUpdateAndReopen(handle, c.argument, 0, kWaitMs), 1) << c.argument;
      EXPECT_EQ(handle, UsbDeviceNode(index));
    } else {
      // The re-open takes the paths it is given: the extension unit alone,
      // or the legacy requests (a device with only those never becomes a
      // session of its own).
      DeviceContext context;
      ASSERT_EQ(MoxCam_OpenDevice(context, 0, kListAudio), 0u);
      ASSERT_EQ(ReadDeviceInformation(context, false), 1);
      CachedPaths paths{true, context.info->unitId, c.path == kLegacy ? 1 : 0, 0};
      tap_->Take();
      ASSERT_EQ(ReopenMoxCam(context, c.argument, kOpResetToUpdate, false, nullptr, kWaitMs, paths), 0u);
      EXPECT_EQ(context.deviceInstance, UsbDeviceNode(index));
      CloseDeviceContext(context);
    }
    std::vector<Reset> resets = Resets();
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].type, c.expected.type);
    EXPECT_EQ(resets[0].request, c.expected.request);
    EXPECT_EQ(resets[0].value, c.expected.value) << "path " << c.path << " arg " << c.argument;
    EXPECT_EQ(resets[0].index, c.expected.index);
  }
}

TEST_F(Session, UnitOnlyResetToRomGoesThroughTheExtensionUnit) {
  Add(AudioDevice(3));
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  ASSERT_GT(CurrentMoxCam()->RecordCopy().unitId, 0);
  tap_->Take();
  ASSERT_EQ(ResetToRomAndReopen(handle, kAccessAudioList | kAccessCachedPaths | kAccessExtUnitOnly, kWaitMs), 1);
  std::vector<Reset> resets = Resets();
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].type, 0x21);
  EXPECT_EQ(resets[0].request, 9);
  EXPECT_NE(GetCommandObject(), nullptr);
}

TEST_F(Session, FastResetModesSkipTheRemovalWaitAndThePdoCheck) {
  for (uint32_t argument : {2u, 5u}) {
    DeleteSession();
    traces_.clear();
    bench_ = std::make_shared<sim::Bench>();
    Add(AudioDevice(3));
    Install();
    uint32_t handle = OpenSessionByIndex(0);
    ASSERT_NE(handle, 0u);
    uint64_t start = Now();
    ASSERT_EQ(ResetToUpdateAndReopen(handle, argument, 0, kWaitMs), 1);
    EXPECT_LT(Now() - start, kWaitMs) << argument;
    EXPECT_TRUE(TraceHas("Fast reset mode, not checking old device disconnect\n"));
    EXPECT_FALSE(TraceHas("Pdo device name still match, old device not completely disconnected\n"));
  }
}

TEST_F(Session, TheRemovalEventEndsTheWaitEarly) {
  Add(AudioDevice(3));
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  CMoxCam* cam = CurrentMoxCam();
  // The hot-plug watcher reports the removal 300 ms into the wait.
  clock_->Schedule(300, [cam] { cam->DeviceRemoved(); });
  uint64_t start = Now();
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 0, 0, 60000), 1);
  EXPECT_LT(Now() - start, 10000u);
}

TEST_F(Session, ResetAnsweredNotReadyGivesUpAfterTheBudget) {
  int ia = Add(AudioDevice(3));
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  tap_->resetNotReady = true;
  tap_->Take();
  uint64_t start = Now();
  EXPECT_EQ(ReopenMoxCam(CurrentMoxCam()->Context(), 0, kOpResetToUpdate, false, nullptr, kWaitMs, CachedPaths{}),
            platform::ERROR_TIMEOUT);
  // Every 300 ms until more than 15000 ms have passed.
  EXPECT_GE(Now() - start, 15300u);
  EXPECT_LT(Now() - start, 15600u);
  EXPECT_EQ(Resets().size(), 52u);

  // Through the programmer's operation: failure, and device 0 is open again.
  DeleteSession();
  handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 0);
  EXPECT_EQ(handle, UsbDeviceNode(ia));
  EXPECT_NE(CurrentSession(), nullptr);
}

TEST_F(Session, AnyOtherResetErrorEndsAtOnce) {
  Add(AudioDevice(3));
  Install();
  ASSERT_NE(OpenSessionByIndex(0), 0u);
  // An opcode the vendor requests do not know.
  EXPECT_EQ(ReopenMoxCam(CurrentMoxCam()->Context(), 0, 5, false, nullptr, kWaitMs, CachedPaths{}), 0x80070057u);
  DeviceContext unsigned_;
  EXPECT_EQ(ReopenMoxCam(unsigned_, 0, kOpResetToUpdate, false, nullptr, kWaitMs, CachedPaths{}),
            platform::ERROR_INVALID_PARAMETER);
}

TEST_F(Session, ADeviceAtAnotherLocationIsClosedAndTheNextIndexTried) {
  auto first = AudioDevice(3);
  auto second = AudioDevice(5);
  Add(first);
  int ib = Add(second);
  Install();
  uint32_t handle = OpenSessionByIndex(1);
  ASSERT_EQ(handle, UsbDeviceNode(ib));
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 1);
  EXPECT_EQ(handle, UsbDeviceNode(ib));
  EXPECT_TRUE(TraceHas("Close device that is not match\n"));
  EXPECT_TRUE(TraceHas("Device reset ok\n"));
  // The device tree placed the other unit elsewhere: it was never opened.
  EXPECT_EQ(bench_->TransferCount(0), 0u);
}

// The search after a reset wakes when the device arrives instead of
// sleeping through its 500 ms steps, and sends nothing to the other units
// of the bus while it looks.
TEST_F(Session, TheSearchAfterAResetWakesOnTheArrivalAndLeavesOtherUnitsAlone) {
  std::vector<int> others;
  for (uint32_t port = 1; port <= 15; ++port) others.push_back(Add(AudioDevice(port)));
  auto own = AudioDevice(16);
  own.timing.reappearMs = 1100;
  own.timing.notReadyMs = 0;
  int io = Add(own);
  Install();
  uint32_t handle = OpenSessionByIndex(15);
  ASSERT_EQ(handle, UsbDeviceNode(io));
  uint64_t start = Now();
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 1);
  // Back at 1100 ms; the 500 ms steps would have found it at 1500 ms at best.
  EXPECT_LT(Now() - start, 1450u);
  EXPECT_EQ(handle, UsbDeviceNode(io));
  for (int other : others) EXPECT_EQ(bench_->TransferCount(other), 0u) << "unit " << other;
}

TEST_F(Session, CompanionPortLetsAChipComeBackOnTheOtherSideOfItsConnector) {
  auto dual = AudioDevice(3);
  dual.chipId = 0x1012;  // family 0x1010
  dual.companionPort = 17;
  dual.reappearOnCompanion = true;
  int id = Add(dual);
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(CompanionPort(), 17);
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 1);
  EXPECT_EQ(handle, UsbDeviceNode(id));
  uint32_t address = 0;
  usb::CurrentDeviceTree()->GetAddress(UsbDeviceNode(id), address);
  EXPECT_EQ(address, 17u);
}

TEST_F(Session, WithoutLocationPathsThePortMustMatch) {
  auto dual = AudioDevice(3);
  dual.chipId = 0x1012;
  dual.companionPort = 17;
  dual.reappearOnCompanion = true;
  int id = Add(dual);
  Install();
  SetPlatformVersionFlag(false);
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  uint64_t start = Now();
  EXPECT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 0);
  EXPECT_GT(Now() - start, 15000u);
  EXPECT_TRUE(TraceHas("Re-open device timeout, return ERROR_TIMEOUT, Old device closed \n\n"));
  // Device 0 of the list is opened anew: the chip on its new port.
  EXPECT_EQ(handle, UsbDeviceNode(id));
}

TEST_F(Session, ResetToRomUsesTheRomRequestAndTheChosenList) {
  int ia = Add(AudioDevice(3));
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  tap_->Take();
  ASSERT_EQ(ResetToRomAndReopen(handle, kAccessAudioList | kAccessCachedPaths, kWaitMs), 1);
  EXPECT_EQ(handle, UsbDeviceNode(ia));
  std::vector<Reset> resets = Resets();
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].request, 0x22);

  // Without the audio-list flag the device is searched among the video
  // functions, where an audio chip never appears.
  uint64_t start = Now();
  EXPECT_EQ(ResetToRomAndReopen(handle, 0, kWaitMs), 0);
  EXPECT_GT(Now() - start, 15000u);
  EXPECT_EQ(handle, UsbDeviceNode(ia));
}

TEST_F(Session, AVideoOnlyDeviceOpensAfterTheAudioOnesAndIsFoundAgainAfterAReset) {
  int iAudio = Add(AudioDevice(3));
  int iCam = Add(VideoDevice(4));
  Install();
  uint32_t handle = OpenSessionByIndex(1);
  ASSERT_EQ(handle, FunctionNode(iCam));
  CMoxCam* cam = CurrentMoxCam();
  ASSERT_NE(cam, nullptr);
  EXPECT_TRUE(cam->VideoOnly());
  uint8_t id[2] = {};
  ASSERT_EQ(GetCommandObject()->ReadMem(0xFE21, 2, id, nullptr, nullptr), 0);
  EXPECT_EQ(id[0] | (id[1] << 8), bench_->GetChip(iCam).ChipId());

  // The jobs ask for the audio list after a reset to ROM; a device without
  // an audio function is searched where it is.
  const uint32_t generation = bench_->Generation(iCam);
  ASSERT_EQ(ResetToRomAndReopen(handle, kAccessAudioList, kWaitMs), 1);
  EXPECT_EQ(handle, FunctionNode(iCam));
  EXPECT_GT(bench_->Generation(iCam), generation);
  EXPECT_EQ(bench_->Generation(iAudio), 1u);
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 1);
  EXPECT_EQ(handle, FunctionNode(iCam));

  DeleteSession();
  ASSERT_EQ(OpenSessionByIndex(0), UsbDeviceNode(iAudio));
  EXPECT_FALSE(CurrentMoxCam()->VideoOnly());
}

TEST_F(Session, VideoSessionReadsItsRecordThroughTheVideoForm) {
  auto cam = VideoDevice(4);
  cam.secondUnit = true;
  cam.interfaceNumber = 2;
  Add(cam);
  Install();
  DeviceContext context;
  ASSERT_EQ(MoxCam_OpenDevice(context, 0, kListVideo), 0u);
  ASSERT_EQ(ReadDeviceInformation(context, false), 1);
  const DeviceInformation& info = *context.info;
  EXPECT_EQ(info.commandCapable, 1);
  EXPECT_EQ(info.extUnitPath, 1);
  EXPECT_EQ(info.vendorPath, 1);
  EXPECT_EQ(info.secondUnit, 1);
  EXPECT_EQ(info.videoFunction.firstInterface, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.magicCopy.data())), "QUINDAR");
  EXPECT_EQ(std::memcmp(info.statusBlock.data() + kStatusMagic, kQualificationMagic, 8), 0);
  CloseDeviceContext(context);
}

}  // namespace

namespace {

// Settings the session reads each time: "Lib Type" and "Maker VID".
class SessionSettings : public Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    if (!settings::SettingsLoaded()) settings::LoadSettings();
  }
  void TearDown() override {
    settings::SetSettingsInt(settings::kConfigSection, settings::kLibType, 0);
    settings::SetSettingsInt(settings::kConfigSection, settings::kMakerVid, settings::kMakerVidDefault);
    Session::TearDown();
  }
};

TEST_F(SessionSettings, LibTypeOtherThanZeroOpensNoDevice) {
  Add(AudioDevice(3));
  Install();
  ASSERT_TRUE(settings::SetSettingsInt(settings::kConfigSection, settings::kLibType, 1));
  EXPECT_EQ(OpenSessionByIndex(0), 0u);
  EXPECT_EQ(CurrentSession(), nullptr);
  ASSERT_TRUE(settings::SetSettingsInt(settings::kConfigSection, settings::kLibType, 0));
  EXPECT_NE(OpenSessionByIndex(0), 0u);
}

TEST_F(SessionSettings, AudioCommandUnitIsRecognisedByTheMakerVid) {
  sim::BenchOptions options;
  options.makerVid = 0x1D50;
  bench_ = std::make_shared<sim::Bench>(options);
  Add(AudioDevice(3));
  Install();
  EXPECT_EQ(OpenSessionByIndex(0), 0u);  // the default code does not match the bench's
  ASSERT_TRUE(settings::SetSettingsInt(settings::kConfigSection, settings::kMakerVid, 0x1D50));
  EXPECT_NE(OpenSessionByIndex(0), 0u);
}

}  // namespace

namespace {

// A device that keeps answering "not ready" after it came back: each build
// gives up after its own bounded wait, and the search goes on until the
// device answers.
TEST_F(Session, ANotReadyDeviceDoesNotHoldTheBuildForever) {
  auto slow = AudioDevice(3);
  slow.timing.notReadyMs = 12000;
  int ia = Add(slow);
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 1);
  EXPECT_EQ(handle, UsbDeviceNode(ia));
  EXPECT_TRUE(TraceHas("Error while ReopenMoxCam 21\n"));
}

}  // namespace
