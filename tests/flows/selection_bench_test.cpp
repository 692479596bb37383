// Device selection on the bench: the port lock, the family scan and finding
// the chosen device again after a reset.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/status.h"
#include "device/enumeration.h"
#include "device/port_claim.h"
#include "device/session.h"
#include "flows/env.h"
#include "flows/selection_view.h"
#include "flows_bench.h"
#include "platform/paths.h"
#include "settings/app_settings.h"
#include "sim/descriptors.h"
#include "support/device_layouts.h"

namespace flows_test {
namespace {

class ListView final : public flows::SelectionView {
 public:
  void ListReset() override {
    items.clear();
    ports.clear();
  }
  void ListSetPortPath(int position, const std::string& portPath) override {
    ports.resize(items.size());
    ports.at(static_cast<size_t>(position)) = portPath;
  }
  void ListInsert(int position, const std::string& text) override {
    items.insert(items.begin() + std::min<size_t>(static_cast<size_t>(position), items.size()), text);
  }
  void ListSelect(int position) override { selected = position; }
  int ListCount() override { return static_cast<int>(items.size()); }
  std::string ListSelectedText() override {
    return selected >= 0 && selected < ListCount() ? items[static_cast<size_t>(selected)] : std::string();
  }
  void SetChosenDeviceText(const std::string& text) override { chosen = text; }
  void SetSerialNumberText(const std::string& text) override { serial.push_back(text); }
  void ResetDeviceReady() override {}
  void SetDeviceReady() override {}

  std::vector<std::string> items;
  std::vector<std::string> ports;
  int selected = -1;
  std::string chosen;
  std::vector<std::string> serial;
};

using Selection = FlowsBench;

// Stations bound by the whole port path, on a bus with a unit on port 1 of
// each of two hubs (1-1.1 and 1-2.1) and, where a test adds it, more.
class PortSelection : public FlowsBench {
 protected:
  void SetUp() override {
    FlowsBench::SetUp();
    claims_ = dir_ + "claims";
    device::SetPortClaimFolder(claims_);
  }
  void TearDown() override {
    flows::SetCurrentSelectionView(nullptr);
    device::SetPortClaimFolder("");
    FlowsBench::TearDown();
  }
  int AddOnHub(uint32_t hub, uint32_t port) {
    sim::DeviceConfig c = Device("QM840", sim::StorageKind::Flash, port);
    c.hubPort = hub;
    return Add(c);
  }
  // Another station folder's claim on a location.
  void ClaimedElsewhere(const std::string& portPath) {
    std::ofstream(claims_ + "/port-" + portPath + ".claim") << "/srv/another-station\n";
  }
  std::string PortPath() { return settings::GetSettingsString(settings::kConfigSection, "PortPath", ""); }
  std::string OpenPortPath() {
    device::CCamDev* s = device::CurrentSession();
    return s ? device::PortPathOf(s->Context().deviceInstance) : std::string();
  }
  std::string claims_;
};

// A learning station takes the first unit no other station claimed, learns
// its whole location and claims it; from then on it opens that unit only,
// whichever selection runs, and nothing reaches the other hub's unit.
TEST_F(PortSelection, ALearningStationSkipsAClaimedSocketAndThenStaysOnItsOwn) {
  Settings("LockPort=1\r\nPortNo=0\r\n");
  { std::ofstream(dir_ + "VidPidList.ini") << "VID_1234&PID_5678\r\n"; }
  int first = AddOnHub(1, 1);
  AddOnHub(2, 1);
  Install();
  ClaimedElsewhere("1-1.1");

  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  ASSERT_EQ(p->DEV_OpenDeviceByICIni(0), 1);
  EXPECT_EQ(OpenPortPath(), "1-2.1");
  EXPECT_EQ(PortPath(), "1-2.1");
  EXPECT_EQ(settings::GetSettingsInt(settings::kConfigSection, "PortNo", 0), 1);
  EXPECT_EQ(device::PortClaimOf("1-2.1"), device::PortClaim::Ours);
  EXPECT_EQ(device::PortClaimOf("1-1.1"), device::PortClaim::Another);
  p->DEV_CloseDevice();

  // Bound: the list check's search and the window's list open the own unit only.
  ASSERT_EQ(p->DEV_OpenDeviceByVIDPID(), 1);
  EXPECT_EQ(OpenPortPath(), "1-2.1");
  p->DEV_CloseDevice();
  ListView view;
  flows::SetCurrentSelectionView(&view);
  EXPECT_EQ(p->DEV_GetDefaultDeviceForAllInOne(), 1);
  EXPECT_EQ(view.items.size(), 1u);
  EXPECT_EQ(view.ports, std::vector<std::string>{"1-2.1"});
  ASSERT_EQ(p->Dev_OpenDeviceForMultiCamera(), 1);
  EXPECT_EQ(OpenPortPath(), "1-2.1");
  p->DEV_CloseDevice();
  EXPECT_EQ(p->DEV_GetDeviceListExist(), 1);
  p->DEV_CloseDevice();
  EXPECT_EQ(bench_->TransferCount(first), 0u);

  // Its unit gone, the station takes no other: 41714 with the list check.
  bench_->Unplug(1);
  sink_->Take();
  EXPECT_EQ(p->DEV_OpenDeviceByVIDPID(), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41714});
  EXPECT_EQ(p->DEV_OpenDeviceByICIni(0), 0);
  EXPECT_EQ(bench_->TransferCount(first), 0u);
}

// Sixteen sockets, the station bound to the last: the window's refreshes
// (at start-up and after a job) and the job's open send the other fifteen
// units nothing at all.
TEST_F(PortSelection, TheWindowsRefreshesOfAStationBoundToTheLastOfSixteenTouchNoOtherUnit) {
  Settings("LockPort=1\r\nPortPath=1-16\r\n");
  for (uint32_t port = 1; port <= 16; ++port) Add(Device("QM840", sim::StorageKind::Flash, port));
  Install();
  ListView view;
  flows::SetCurrentSelectionView(&view);
  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  EXPECT_EQ(p->DEV_GetDefaultDeviceForAllInOne(), 1);
  EXPECT_EQ(view.ports, std::vector<std::string>{"1-16"});
  ASSERT_EQ(p->Dev_OpenDeviceForMultiCamera(), 1);
  EXPECT_EQ(OpenPortPath(), "1-16");
  p->DEV_CloseDevice();
  EXPECT_EQ(p->DEV_GetDeviceListForAllInOne(1), 1);
  EXPECT_EQ(p->DEV_GetDeviceListAfterReset(), 1);
  EXPECT_EQ(Codes(core::UM_DEVICE_INFO).back(), 41906u);
  EXPECT_GT(bench_->TransferCount(15), 0u);
  for (int other = 0; other < 15; ++other) EXPECT_EQ(bench_->TransferCount(other), 0u) << "unit " << other;
}

// An old configuration bound by the port number keeps it: only units on
// that port are candidates, and the one it takes teaches it the whole path.
// A unit the list check refuses gives its claim back.
TEST_F(PortSelection, AnOldPortNumberStillBindsAndAnUnlistedUnitIsNotClaimed) {
  Settings("LockPort=1\r\nPortNo=3\r\n");
  { std::ofstream(dir_ + "VidPidList.ini") << "VID_1234&PID_2222\r\n"; }
  int other = AddOnHub(1, 1);
  sim::DeviceConfig refused = Device("QM840", sim::StorageKind::Flash, 3);
  refused.hubPort = 1;
  Add(refused);
  sim::DeviceConfig own = Device("QM840", sim::StorageKind::Flash, 3);
  own.hubPort = 2;
  own.pid = 0x2222;
  Add(own);
  Install();

  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  ASSERT_EQ(p->DEV_OpenDeviceByVIDPID(), 1);
  EXPECT_EQ(OpenPortPath(), "1-2.3");
  EXPECT_EQ(PortPath(), "1-2.3");
  EXPECT_EQ(settings::GetSettingsInt(settings::kConfigSection, "PortNo", 0), 3);
  EXPECT_EQ(device::PortClaimOf("1-1.3"), device::PortClaim::Free);
  EXPECT_EQ(bench_->TransferCount(other), 0u);
}

// Stations learning at once each get a socket of their own: a claim is won
// by exactly one of them.
TEST_F(PortSelection, AClaimIsWonByOneStationOnly) {
  EXPECT_TRUE(device::ClaimPort("1-4"));
  EXPECT_TRUE(device::ClaimPort("1-4"));  // already ours
  platform::SetProgramDirectory(dir_ + "other/");
  std::filesystem::create_directories(dir_ + "other");
  EXPECT_EQ(device::PortClaimOf("1-4"), device::PortClaim::Another);
  EXPECT_FALSE(device::ClaimPort("1-4"));
  device::ReleasePortClaim("1-4");  // not this station's to give back
  platform::SetProgramDirectory(dir_);
  EXPECT_EQ(device::PortClaimOf("1-4"), device::PortClaim::Ours);
  device::ReleasePortClaim("1-4");
  EXPECT_EQ(device::PortClaimOf("1-4"), device::PortClaim::Free);
  // Nothing but the claims lies in the folder: no temporary file is left.
  EXPECT_TRUE(std::filesystem::is_empty(claims_));
}

// Without LockPort every unit can be taken, and the port path is read from
// the tree: on the root hub "1-3", behind a hub "1-2.1", on the USB 2 root
// hub "2-4".
TEST_F(PortSelection, PortPathsAsTheTreeGivesThem) {
  Add(Device("QM840", sim::StorageKind::Flash, 3));
  AddOnHub(2, 1);
  sim::DeviceConfig usb2 = Device("QM840", sim::StorageKind::Flash, 4);
  usb2.usb2 = true;
  Add(usb2);
  Install();
  std::vector<device::DeviceListEntry> list;
  uint32_t count = 0;
  ASSERT_EQ(device::GetTargetDeviceList(&list, &count), 0u);
  std::vector<std::string> paths;
  for (const auto& e : list) paths.push_back(device::PortPathOf(e.deviceInstance));
  EXPECT_EQ(paths, (std::vector<std::string>{"1-3", "1-2.1", "2-4"}));
}

// A headset with two audio functions between two plain devices: the
// window's list holds it once, and each position of the list is the device
// the command line's -d of that number opens, whichever function holds the
// command unit.
TEST_F(PortSelection, TheWindowListAndTheCommandLineIndexAgreeOnAHeadsetWithTwoFunctions) {
  for (uint8_t commandAt : {uint8_t{1}, uint8_t{3}}) {
    SCOPED_TRACE(int(commandAt));
    TearDown();
    SetUp();
    auto headset = std::make_shared<sim::PresentedConfiguration>();
    std::string why;
    ASSERT_TRUE(sim::ParsePresentedConfiguration(testsupport::TwoFunctionHeadset(commandAt), 0xFFFF, *headset, why))
        << why;
    Add(Device("QM840", sim::StorageKind::Flash, 1));
    sim::DeviceConfig h = Device("QM840", sim::StorageKind::Flash, 2);
    h.descriptors = headset;
    Add(h);
    Add(Device("QM840", sim::StorageKind::Flash, 3));
    Install();
    ListView view;
    flows::SetCurrentSelectionView(&view);
    flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
    EXPECT_EQ(p->DEV_GetDefaultDeviceForAllInOne(), 1);
    EXPECT_EQ(view.ports, (std::vector<std::string>{"1-1", "1-2", "1-3"}));
    EXPECT_EQ(view.items.size(), 3u);
    for (size_t i = 0; i < view.ports.size(); ++i) {
      ASSERT_EQ(p->DEV_OpenDeviceByICIni(static_cast<uint32_t>(i)), 1) << i;
      EXPECT_EQ(OpenPortPath(), view.ports[i]) << i;
      p->DEV_CloseDevice();
    }
    EXPECT_EQ(p->DEV_OpenDeviceByICIni(3u), 0);
    flows::SetCurrentSelectionView(nullptr);
  }
}

TEST_F(Selection, LockPortFixesThePortAndRefusesAnotherOne) {
  Settings("LockPort=1\r\nPortNo=0\r\n");
  { std::ofstream(dir_ + "VidPidList.ini") << "vid_1234&pid_5678\r\n"; }
  Add(Device("QM840", sim::StorageKind::Flash, 3));
  Install();

  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  ASSERT_EQ(p->DEV_OpenDeviceByVIDPID(), 1);
  EXPECT_EQ(settings::GetSettingsInt(settings::kConfigSection, "PortNo", 0), 3);
  settings::SaveSettings();
  {
    std::ifstream f(dir_ + "config.ini");
    std::stringstream all;
    all << f.rdbuf();
    EXPECT_NE(all.str().find("PortNo=3"), std::string::npos) << all.str();
  }
  settings::LoadSettings();
  p->DEV_CloseDevice();

  // The next run finds the device on another port.
  bench_->Unplug(0);
  Add(Device("QM840", sim::StorageKind::Flash, 5));
  sink_->Take();
  EXPECT_EQ(p->DEV_OpenDeviceByVIDPID(), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41714});
  EXPECT_EQ(core::LastErrorCode(), 41714);
  EXPECT_NE(ReadLog().find("----------------: Check VID/PID Mismatch!\r\n"), std::string::npos);
  EXPECT_FALSE(p->IsConnected());
}

TEST_F(Selection, UnlistedDeviceIsNotTaken) {
  { std::ofstream(dir_ + "VidPidList.ini") << "VID_1234&PID_5678&REV_0100\r\n"; }
  Add(Device("QM840", sim::StorageKind::Flash, 3));
  Install();
  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  // A line with a revision never equals the device's VID/PID text.
  EXPECT_EQ(p->DEV_OpenDeviceByVIDPID(), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41714});
}

TEST_F(Selection, DeviceListExistNotesBothFamilies) {
  sim::DeviceConfig a = Device("QM880", sim::StorageKind::Flash, 2);
  a.chipId = 0x1010;  // registers 0x10, 0x10
  sim::DeviceConfig b = Device("QM840", sim::StorageKind::Flash, 4);
  b.chipId = 0xF000;  // registers 0x00, 0xF0
  Add(a);
  Add(b);
  Install();
  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  EXPECT_EQ(p->DEV_GetDeviceListExist(), 1);
  EXPECT_TRUE(p->m_sel.familyAPresent);
  EXPECT_TRUE(p->m_sel.familyBPresent);
  EXPECT_EQ(Codes(core::UM_DEVICE_INFO).back(), 41906u);
  EXPECT_EQ(core::LastErrorCode(), 0);
  // The last device opened stays open.
  EXPECT_TRUE(p->IsConnected());
}

TEST_F(Selection, DeviceListAfterResetStartsAtTheOldIndex) {
  sim::DeviceConfig a = Device("QM840", sim::StorageKind::Flash, 2);
  a.pid = 0x1111;
  sim::DeviceConfig b = Device("QM840", sim::StorageKind::Flash, 4);
  b.pid = 0x2222;
  Add(a);
  Add(b);
  Install();
  ListView view;
  flows::SetCurrentSelectionView(&view);
  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);

  // The chosen device is now listed first, below the old index 1.
  view.items = {"VID_1234&PID_1111&REV_0100", "VID_1234&PID_2222&REV_0100"};
  view.selected = 0;
  p->m_sel.deviceIndex = 1;
  EXPECT_EQ(p->DEV_GetDeviceListAfterReset(), 1);
  EXPECT_EQ(Codes(core::UM_DEVICE_INFO).back(), 41511u);

  view.selected = 1;
  sink_->Take();
  EXPECT_EQ(p->DEV_GetDeviceListAfterReset(), 1);
  EXPECT_EQ(Codes(core::UM_DEVICE_INFO).back(), 41906u);
  EXPECT_EQ(p->m_sel.deviceIndex, 1);
  EXPECT_EQ(p->m_sel.portNo, 4u);
  EXPECT_FALSE(p->IsConnected());
  flows::SetCurrentSelectionView(nullptr);
}

TEST_F(Selection, DefaultDeviceFillsTheWindowList) {
  Add(Device("QM840", sim::StorageKind::Flash, 2));
  sim::DeviceConfig b = Device("QM840", sim::StorageKind::Flash, 4);
  b.pid = 0x2222;
  Add(b);
  Install();
  ListView view;
  flows::SetCurrentSelectionView(&view);
  flows::CDevFlow* p = Programmer(core::StorageKind::FLASH);
  EXPECT_EQ(p->DEV_GetDefaultDeviceForAllInOne(), 1);
  EXPECT_EQ(view.items, (std::vector<std::string>{"VID_1234&PID_5678&REV_0100", "VID_1234&PID_2222&REV_0100"}));
  EXPECT_EQ(view.selected, 0);
  EXPECT_EQ(view.chosen, "VID_1234&PID_5678&REV_0100");
  EXPECT_EQ(flows::FrontEndPort().portNo, 2u);
  EXPECT_EQ(Codes(core::UM_DEVICE_INFO).back(), 41906u);
  EXPECT_FALSE(p->IsConnected());

  // The job opens the device on the recorded port again.
  EXPECT_EQ(p->Dev_OpenDeviceForMultiCamera(), 1);
  EXPECT_EQ(p->m_sel.portNo, 2u);
  flows::SetCurrentSelectionView(nullptr);
}

}  // namespace
}  // namespace flows_test
