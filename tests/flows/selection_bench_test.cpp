// Device selection on the bench: the port lock, the family scan and finding
// the chosen device again after a reset.
#include <fstream>
#include <sstream>

#include "core/status.h"
#include "flows/env.h"
#include "flows/selection_view.h"
#include "flows_bench.h"
#include "settings/app_settings.h"

namespace flows_test {
namespace {

class ListView final : public flows::SelectionView {
 public:
  void ListReset() override { items.clear(); }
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
  int selected = -1;
  std::string chosen;
  std::vector<std::string> serial;
};

using Selection = FlowsBench;

TEST_F(Selection, LockPortFixesThePortAndRefusesAnotherOne) {
  Settings("LockPort=1\r\nPortNo=0\r\n");
  { std::ofstream(dir_ + "VidPidList.ini") << "vid_1234&pid_5678\r\n"; }
  Add(Device("QM840", sim::StorageKind::Flash, 3));
  Install();

  flows::CDevFlow* p = Programmer(flows::kKindFlash);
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
  flows::CDevFlow* p = Programmer(flows::kKindFlash);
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
  flows::CDevFlow* p = Programmer(flows::kKindFlash);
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
  flows::CDevFlow* p = Programmer(flows::kKindFlash);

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
  flows::CDevFlow* p = Programmer(flows::kKindFlash);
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
