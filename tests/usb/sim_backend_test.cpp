// The bench seen through the USB seam: discovery of a device's nodes, the
// path from an opened interface to its USB device, and command transfers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/win32_error.h"
#include "sim/bench.h"
#include "usb/device_tree.h"
#include "usb/sim/sim_backend.h"

namespace {

using usb::DevInst;
using usb::InterfaceClass;
using usb::Property;
using usb::SetupPacket;
using usb::TransferOutcome;

// The unit ID goes in wIndex's high byte with interface 0 in the low byte: 2 << 8 gives 0x0200.
constexpr uint8_t kAudioUnit = 2;

// Each test gets one QM840 (vendor 0x1234, product 0x5678, port 3) installed as the process-wide
// backend, cleared again in TearDown.
class SimBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench_ = std::make_shared<sim::Bench>();
    sim::DeviceConfig dev;
    dev.model = "QM840";
    dev.vid = 0x1234;
    dev.pid = 0x5678;
    dev.port = 3;
    index_ = bench_->AddDevice(dev);
    auto backend = usb::sim::MakeBackend(bench_);
    // Installed globally, so CurrentDeviceTree and CurrentHotplugSource reach the bench.
    usb::SetBackend(backend.tree, backend.hotplug);
    tree_ = usb::CurrentDeviceTree();
  }
  void TearDown() override { usb::SetBackend(nullptr, nullptr); }

  // The composite parent of the first Media node, reached the way the
  // discovery code reaches it: open the function's interface, ask its node,
  // go to the parent.
  std::shared_ptr<usb::UsbDevice> OpenDevice() {
    std::vector<DevInst> media;
    EXPECT_EQ(tree_->ClassMembers("Media", media), 0u);
    EXPECT_EQ(media.size(), 1u);
    usb::InterfaceHandle h = 0;
    // The function node opens as a KsAudio interface, and NodeOfInterface must lead back to that
    // same node.
    EXPECT_EQ(tree_->OpenInterface(media[0], InterfaceClass::KsAudio, h), 0u);
    DevInst node = 0, parent = 0;
    EXPECT_EQ(tree_->NodeOfInterface(h, node), 0u);
    EXPECT_EQ(node, media[0]);
    EXPECT_EQ(tree_->GetParent(node, parent), 0u);
    tree_->CloseInterface(h);
    return tree_->OpenUsbDevice(parent);
  }

  static usb::TransferResult SetCmd(usb::UsbDevice& dev, std::array<uint8_t, 8> block) {
    // bmRequestType 0x21 is a class OUT request to an interface; selector 10 (wValue 0x0A00)
    // carries the 8-byte command block.
    SetupPacket s{0x21, 0x01, 10 << 8, kAudioUnit << 8, 8};
    return dev.ControlTransfer(s, block.data(), 5000);
  }
  static usb::TransferResult GetData(usb::UsbDevice& dev, uint8_t* out, uint16_t len) {
    // 0xA1 is the class IN counterpart; selector 11 reads len bytes of the last command's data.
    SetupPacket s{0xA1, 0x81, 11 << 8, kAudioUnit << 8, len};
    return dev.ControlTransfer(s, out, 5000);
  }
  static std::array<uint8_t, 8> Status(usb::UsbDevice& dev) {
    std::array<uint8_t, 8> sts{};
    // Reading selector 10 back gives the status block; the expectation fails the test if the read
    // itself does not complete.
    SetupPacket s{0xA1, 0x81, 10 << 8, kAudioUnit << 8, 8};
    EXPECT_EQ(dev.ControlTransfer(s, sts.data(), 5000).outcome, TransferOutcome::Done);
    return sts;
  }

  // Declared before bench_, so the virtual clock is in place for the whole test and is destroyed
  // after the bench.
  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  std::shared_ptr<sim::Bench> bench_;
  usb::DeviceTree* tree_ = nullptr;
  int index_ = 0;
};

TEST_F(SimBackendTest, NodesCarryWindowsNamesAndLocations) {
  std::vector<DevInst> media;
  ASSERT_EQ(tree_->ClassMembers("Media", media), 0u);
  ASSERT_EQ(media.size(), 1u);
  std::string id, location, cls, pdo;
  ASSERT_EQ(tree_->GetInstanceId(media[0], id), 0u);
  // The interface node of function 0, named with the device's vid and pid.
  EXPECT_EQ(id.rfind("USB\\VID_1234&PID_5678&MI_00\\", 0), 0u) << id;
  ASSERT_EQ(tree_->GetProperty(media[0], Property::LocationPaths, location), 0u);
  // The location path ends with the port, USB(3), and the interface, USBMI(0).
  EXPECT_EQ(location, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)");
  ASSERT_EQ(tree_->GetProperty(media[0], Property::ClassName, cls), 0u);
  EXPECT_EQ(cls, "Media");
  ASSERT_EQ(tree_->GetProperty(media[0], Property::PhysicalDeviceObjectName, pdo), 0u);
  EXPECT_EQ(pdo.rfind("\\Device\\USBPDO-", 0), 0u);

  // Walk up: composite device (port 3), root hub (stop marker), controller, end.
  DevInst dev = 0, root = 0, hc = 0, above = 0;
  ASSERT_EQ(tree_->GetParent(media[0], dev), 0u);
  uint32_t port = 0;
  ASSERT_EQ(tree_->GetAddress(dev, port), 0u);
  EXPECT_EQ(port, 3u);
  ASSERT_EQ(tree_->GetInstanceId(dev, id), 0u);
  // The composite device's id has no interface part.
  EXPECT_EQ(id.find("&MI_"), std::string::npos);
  ASSERT_EQ(tree_->GetParent(dev, root), 0u);
  ASSERT_EQ(tree_->GetInstanceId(root, id), 0u);
  EXPECT_NE(id.find("ROOT_HUB30"), std::string::npos);
  ASSERT_EQ(tree_->GetParent(root, hc), 0u);
  // The controller is the top of the tree; asking for its parent gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(tree_->GetParent(hc, above), platform::ERROR_FILE_NOT_FOUND);

  // The composite parent is listed among the USB-device interfaces.
  std::vector<DevInst> usbDevices;
  ASSERT_EQ(tree_->InterfaceMembers(InterfaceClass::UsbDevice, usbDevices), 0u);
  EXPECT_EQ(usbDevices, std::vector<DevInst>{dev});
  // A function has no USB device of its own.
  EXPECT_EQ(tree_->OpenUsbDevice(media[0]), nullptr);
  usb::InterfaceHandle h = 0;
  // The Media node has no video interface, so asking for one reports ERROR_NO_MORE_ITEMS.
  EXPECT_EQ(tree_->OpenInterface(media[0], InterfaceClass::VideoKind, h), platform::ERROR_NO_MORE_ITEMS);
}

TEST_F(SimBackendTest, ExtensionUnitReadsIdentificationRegister) {
  auto dev = OpenDevice();
  ASSERT_NE(dev, nullptr);
  // ReadMem 0xFE21, 2 bytes: 00 C2 21 FE 02 00 00 00, then one 8-byte block.
  ASSERT_EQ(SetCmd(*dev, {0x00, 0xC2, 0x21, 0xFE, 0x02, 0x00, 0x00, 0x00}).outcome, TransferOutcome::Done);
  uint8_t block[8];
  // Filling with 0xEE first shows that the zero at block[2] was written by the transfer.
  std::memset(block, 0xEE, sizeof block);
  auto r = GetData(*dev, block, 8);
  ASSERT_EQ(r.outcome, TransferOutcome::Done);
  EXPECT_EQ(r.length, 8u);
  // The family is little-endian: 0x10 then 0xB0 reads as 0xB010.
  EXPECT_EQ(block[0], 0x10);  // QM840: family 0xB010
  EXPECT_EQ(block[1], 0xB0);
  EXPECT_EQ(block[2], 0x00);  // zero padding past the command's length
  EXPECT_EQ(Status(*dev)[0], sim::VCMD_STS_RET_NO_ERR);
}

TEST_F(SimBackendTest, UnknownCommandFailsAndLeavesStatusUntilAbort) {
  auto dev = OpenDevice();
  ASSERT_NE(dev, nullptr);
  // An unknown command byte stalls, and the status block names the error and the command, 0x55.
  EXPECT_EQ(SetCmd(*dev, {0x00, 0x55, 0, 0, 0, 0, 0, 0}).outcome, TransferOutcome::Stall);
  auto sts = Status(*dev);
  EXPECT_EQ(sts[0], sim::VCMD_STS_UNKNOWN_CMD);
  EXPECT_EQ(sts[1], 0x55);
  // A block starting 0xFF is accepted and puts the status back to VCMD_STS_CMD.
  ASSERT_EQ(SetCmd(*dev, {0xFF, 0, 0, 0, 0, 0, 0, 0}).outcome, TransferOutcome::Done);
  EXPECT_EQ(Status(*dev)[0], sim::VCMD_STS_CMD);
}

TEST_F(SimBackendTest, HandleOfAResetDeviceAnswersDeviceGoneUntilReopened) {
  auto dev = OpenDevice();
  ASSERT_NE(dev, nullptr);
  // Kept to show the node comes back under a new PDO name.
  std::string oldPdo = bench_->PdoName(index_);
  std::vector<usb::HotplugEvent> events;
  // Subscribed before the reset so that the removal is seen.
  int token = usb::CurrentHotplugSource()->Subscribe([&](const usb::HotplugEvent& e) { events.push_back(e); });

  // ResetToRom: 00 09, no data.
  ASSERT_EQ(SetCmd(*dev, {0x00, 0x09, 0, 0, 0, 0, 0, 0}).outcome, TransferOutcome::Done);
  // The reset removes the device before the transfer returns.
  EXPECT_FALSE(bench_->IsPresent(index_));
  uint8_t b[8];
  EXPECT_EQ(GetData(*dev, b, 8).outcome, TransferOutcome::DeviceGone);
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(events[0].arrival);

  // On the virtual clock this moves time on and lets the bench bring the device back.
  platform::Sleep(1500);  // default re-appear time
  EXPECT_TRUE(bench_->IsPresent(index_));
  EXPECT_TRUE(events.back().arrival);
  EXPECT_NE(bench_->PdoName(index_), oldPdo);
  EXPECT_EQ(GetData(*dev, b, 8).outcome, TransferOutcome::DeviceGone);  // old handle stays dead
  usb::CurrentHotplugSource()->Unsubscribe(token);

  auto again = OpenDevice();
  ASSERT_NE(again, nullptr);
  // The reopened device refuses commands as NotReady at first; 200 ms later the same command
  // succeeds.
  EXPECT_EQ(SetCmd(*again, {0x00, 0xC2, 0x21, 0xFE, 0x02, 0, 0, 0}).outcome, TransferOutcome::NotReady);
  platform::Sleep(200);
  EXPECT_EQ(SetCmd(*again, {0x00, 0xC2, 0x21, 0xFE, 0x02, 0, 0, 0}).outcome, TransferOutcome::Done);
}

}  // namespace
