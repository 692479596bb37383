// What the upper layers see when a transfer through libusb fails: a stall,
// a time-out, the device leaving mid-transfer, and an open without permission.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "linux_fixture.h"
#include "platform/win32_error.h"
#include "protocol/command_device.h"
#include "protocol/ext_unit.h"
#include "protocol/proxy_transfer.h"
#include "sim/descriptors.h"

using namespace usb_linux_test;

namespace {

// The chip attached to the proxy directly (no session), so that the bench's
// transfer count starts at the first command.
class LinuxFailure : public LinuxBench {
 protected:
  // Attach needs exactly one Media function. It opens that function's KsAudio interface, attaches
  // the proxy to get the token pair, and builds the command device and extension unit on the audio
  // command unit.
  void Attach() {
    std::vector<usb::DevInst> media = Members("Media");
    ASSERT_EQ(media.size(), 1u);
    function = media[0];
    ASSERT_EQ(usb::CurrentDeviceTree()->OpenInterface(function, usb::InterfaceClass::KsAudio, handle), 0u);
    ASSERT_TRUE(protocol::ProxyAttach(handle, token1, token2));
    target = std::make_unique<protocol::FixedCommandDevice>(token1, token2, 0);
    unit = std::make_unique<protocol::CExtUnit>(sim::kAudioCommandUnitId, target.get());
  }
  // The order here is the reverse of Attach: the unit goes first, then the proxy tokens and the
  // interface handle are released, and each is released only if it was set.
  void TearDown() override {
    unit.reset();
    if (token1 || token2) protocol::ProxyRelease(token1, token2);
    if (handle) usb::CurrentDeviceTree()->CloseInterface(handle);
    LinuxBench::TearDown();
  }
  // Backslashes become '#' and letters are lowered, so "USB\VID_1234" becomes "usb#vid_1234", the
  // form that hotplug names carry.
  static std::string NameOf(const std::string& instanceId) {
    std::string s;
    for (char c : instanceId) s += c == '\\' ? '#' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // A zero value means not opened, and TearDown then skips that release.
  usb::DevInst function = 0;
  usb::InterfaceHandle handle = 0;
  uint32_t token1 = 0, token2 = 0;
  std::unique_ptr<protocol::FixedCommandDevice> target;
  std::unique_ptr<protocol::CExtUnit> unit;
};

TEST_F(LinuxFailure, AStallIsTheDriversGeneralFailure) {
  auto c = AudioDevice(3);
  c.faults.failTransfer = 3;  // the second data block of the read
  c.faults.failOutcome = sim::Outcome::Stall;
  Add(c);
  Start();
  Attach();
  std::vector<uint8_t> buf(24);
  // The stall surfaces from ReadMem as this fixed result value.
  EXPECT_EQ(static_cast<uint32_t>(unit->ReadMem(0x1000, 24, buf.data(), nullptr, nullptr)), 0x8007001Fu);
  // The device is still there and answers the next command.
  EXPECT_EQ(unit->ReadMem(0x1000, 8, buf.data(), nullptr, nullptr), 0);
}

TEST_F(LinuxFailure, ATimeOutIsCancelledAndReportedAsUnsuccessful) {
  auto c = AudioDevice(3);
  // Only the first transfer times out, and the retry below is the second.
  c.faults.failTransfer = 1;
  c.faults.failOutcome = sim::Outcome::Timeout;
  Add(c);
  Start();
  Attach();
  uint8_t reg[2] = {};
  platform::SetLastError(0);
  // The shortest time-out the driver allows; libusb waits it in real time.
  EXPECT_FALSE(protocol::ProxyVendorTransfer(token1, token2, 0xC0, 0x25, 0, 0xFE21, reg, 2, 1, nullptr, 300));
  // A time-out is reported as ERROR_GEN_FAILURE through the last-error value.
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_GEN_FAILURE);
  // The cancelled request left nothing behind.
  EXPECT_TRUE(protocol::ProxyVendorTransfer(token1, token2, 0xC0, 0x25, 0, 0xFE21, reg, 2, 1, nullptr, 300));
}

TEST_F(LinuxFailure, ADeviceGoneMidTransferIsDeviceNotConnectedAndLeavesTheTree) {
  auto c = AudioDevice(3);
  c.faults.failTransfer = 2;
  c.faults.failOutcome = sim::Outcome::DeviceGone;
  Add(c);
  Start();
  Attach();
  // The name is taken before the read, while the function is still in the tree.
  const std::string name = NameOf(InstanceId(function));
  std::vector<uint8_t> buf(8);
  // The device leaving mid-transfer gives this result value, and the function drops out of the
  // tree.
  EXPECT_EQ(static_cast<uint32_t>(unit->ReadMem(0x1000, 8, buf.data(), nullptr, nullptr)), 0x8007048Fu);
  EXPECT_TRUE(Members("Media").empty());
  uint8_t dev[18];
  EXPECT_FALSE(protocol::ProxyGetDeviceDescriptor(token1, token2, dev));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
  // This waits for two hotplug events. The removal of the audio function carries the lowered
  // instance ID.
  std::vector<usb::HotplugEvent> events = Events(2);
  auto removal = std::find_if(events.begin(), events.end(), [&](const usb::HotplugEvent& e) {
    return !e.arrival && e.cls == usb::InterfaceClass::KsAudio;
  });
  ASSERT_NE(removal, events.end());
  EXPECT_NE(removal->name.find(name), std::string::npos) << removal->name << " / " << name;
}

TEST_F(LinuxFailure, HotPlugNamesCarryTheInstanceIds) {
  // Start runs before Add, so both arrivals are seen: first the device, then its function.
  Start();
  int id = Add(AudioDevice(3));
  std::vector<usb::HotplugEvent> in = Events(2);
  ASSERT_EQ(in.size(), 2u);
  usb::DevInst fn = Members("Media")[0];
  const std::string fnName = NameOf(InstanceId(fn)), devName = NameOf(InstanceId(Parent(fn)));
  EXPECT_TRUE(in[0].arrival);
  EXPECT_EQ(in[0].cls, usb::InterfaceClass::UsbDevice);
  // Each name is "\\?\", then the lowered instance ID, then '#' and the class GUID. The function's
  // name also ends in "\global".
  EXPECT_EQ(in[0].name, "\\\\?\\" + devName + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(in[1].cls, usb::InterfaceClass::KsAudio);
  EXPECT_EQ(in[1].name, "\\\\?\\" + fnName + "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global");
  std::string path;
  usb::InterfaceHandle h = 0;
  ASSERT_EQ(usb::CurrentDeviceTree()->OpenInterface(fn, usb::InterfaceClass::KsAudio, h, &path), 0u);
  EXPECT_EQ(path, in[1].name);  // the window compares the two
  usb::CurrentDeviceTree()->CloseInterface(h);

  bench_->Unplug(id);
  // An unplug adds two removals after the two arrivals, in reverse order.
  std::vector<usb::HotplugEvent> all = Events(4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[2].arrival);
  EXPECT_EQ(all[2].name, in[1].name);  // the function goes first
  EXPECT_FALSE(all[3].arrival);
  EXPECT_EQ(all[3].name, in[0].name);
}

TEST_F(LinuxFailure, AccessDeniedNamesTheDeviceAndTheMissingPermission) {
  int id = Add(AudioDevice(3));
  Start();
  usb::DevInst fn = Members("Media")[0];
  const std::string node = usbfs_->DevNode(id);
  ASSERT_EQ(seteuid(65534), 0);  // an operator without the udev rule
  usb::InterfaceHandle h = 0;
  uint32_t openResult = usb::CurrentDeviceTree()->OpenInterface(fn, usb::InterfaceClass::KsAudio, h);
  std::shared_ptr<usb::UsbDevice> direct = usb::CurrentDeviceTree()->OpenUsbDevice(Parent(fn));
  // The euid is restored before any assertion can end the test, so a failure never leaves the
  // process unprivileged.
  ASSERT_EQ(seteuid(0), 0);
  EXPECT_EQ(openResult, platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(direct, nullptr);
  std::vector<std::string> messages = Messages();
  // Each refused open, one for the interface and one for the device, produces its own message.
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& m : messages) {
    EXPECT_NE(m.find(node), std::string::npos) << m;
    EXPECT_NE(m.find("VID_1234&PID_5678"), std::string::npos) << m;
    EXPECT_NE(m.find("read and write permission"), std::string::npos) << m;
    EXPECT_NE(m.find("tarnel-udev-rules"), std::string::npos) << m;
    EXPECT_NE(m.find("group \"tarnel\""), std::string::npos) << m;
  }
}

}  // namespace
