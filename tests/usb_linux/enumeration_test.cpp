// The Linux device tree over an emulated topology: names, parents, location
// paths, classes and the companion-port query, as the discovery code reads them.
#include <gtest/gtest.h>

#include <regex>

#include "device/device_context.h"
#include "device/enumeration.h"
#include "linux_fixture.h"
#include "platform/win32_error.h"

using namespace usb_linux_test;

namespace {

// The fixture adds nothing of its own: each test places devices with Add, calls Start, and then
// walks the tree through Members, Parent, InstanceId and Property.
class LinuxTree : public LinuxBench {};

TEST_F(LinuxTree, AnAudioFunctionWithItsDeviceHubsAndController) {
  auto a = AudioDevice(3);
  a.product = "Line Codec";
  Add(a);
  Start();
  std::vector<usb::DevInst> media = Members("Media");
  ASSERT_EQ(media.size(), 1u);
  usb::DevInst fn = media[0];
  // The function node is interface 0 of the composite device, so its instance ID ends in MI_00.
  // The hex group is matched by pattern only, because its value is not fixed.
  EXPECT_TRUE(std::regex_match(InstanceId(fn), std::regex(R"(USB\\VID_1234&PID_5678&MI_00\\6&[0-9A-F]{8}&0&0000)")))
      << InstanceId(fn);
  EXPECT_EQ(Property(fn, usb::Property::FriendlyName), "Line Codec");
  EXPECT_EQ(Property(fn, usb::Property::ClassName), "Media");
  // The location path is the controller's path, then the root, then the port (USB(3)), then the
  // interface (USBMI(0)).
  EXPECT_EQ(Property(fn, usb::Property::LocationPaths), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)");

  usb::DevInst dev = Parent(fn);
  // The composite device's instance ID ends with its port, 3, and its class is plain USB rather
  // than Media.
  EXPECT_TRUE(std::regex_match(InstanceId(dev), std::regex(R"(USB\\VID_1234&PID_5678\\5&[0-9A-F]{8}&0&3)")))
      << InstanceId(dev);
  EXPECT_EQ(Property(dev, usb::Property::ClassName), "USB");
  uint32_t address = 0;
  // GetAddress returns 0 on success. On this bench the address it gives back equals the port, 3.
  EXPECT_EQ(usb::CurrentDeviceTree()->GetAddress(dev, address), 0u);
  EXPECT_EQ(address, 3u);

  usb::DevInst root = Parent(dev);
  // The ROOT_HUB30 prefix is what RootHubGeneration reads as generation 3.
  EXPECT_EQ(InstanceId(root).rfind("USB\\ROOT_HUB30\\", 0), 0u) << InstanceId(root);
  EXPECT_EQ(device::RootHubGeneration(InstanceId(root)), 3);
  usb::DevInst controller = Parent(root);
  EXPECT_EQ(Property(controller, usb::Property::LocationPaths), "PCIROOT(0)#PCI(1400)");
  usb::DevInst above = 0;
  // The controller is the top of the tree, so asking for its parent gives ERROR_FILE_NOT_FOUND
  // rather than a node.
  EXPECT_EQ(usb::CurrentDeviceTree()->GetParent(controller, above), platform::ERROR_FILE_NOT_FOUND);

  // The audio list of the discovery code names the composite device node.
  std::vector<device::DeviceListEntry> list;
  uint32_t count = 0;
  // The discovery list has one entry for the composite device (dev), not for the function, and it
  // takes its display name from the product string.
  ASSERT_EQ(device::GetDeviceList(&list, &count, 0), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].deviceInstance, dev);
  EXPECT_EQ(list[0].displayName, "Line Codec");
}

// There are three devices with distinct PIDs so the two Media functions can be told apart: a
// camera, an audio chip behind a hub on port 2, and an audio chip on the USB 2 controller at port
// 5.
TEST_F(LinuxTree, PlacesOnEitherBusHubsAndTheUsb2Controller) {
  Add(VideoDevice(6));  // SuperSpeed side, port 2 there: merged port 6
  auto behindHub = AudioDevice(3);
  behindHub.hubPort = 2;
  behindHub.pid = 0x1111;
  Add(behindHub);
  auto ehci = AudioDevice(5);
  ehci.usb2 = true;
  ehci.pid = 0x2222;
  Add(ehci);
  Start();

  std::vector<usb::DevInst> cams = Members("Camera");
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_EQ(Property(cams[0], usb::Property::LocationPaths), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(6)#USBMI(0)");
  EXPECT_EQ(Property(cams[0], usb::Property::FriendlyName), "QM840 Camera");
  std::vector<usb::DevInst> videoKind, ksVideo;
  usb::CurrentDeviceTree()->InterfaceMembers(usb::InterfaceClass::VideoKind, videoKind);
  usb::CurrentDeviceTree()->InterfaceMembers(usb::InterfaceClass::KsVideo, ksVideo);
  // The camera function is the only member of both video interface classes, the same node the
  // Camera class lists.
  EXPECT_EQ(videoKind, cams);
  EXPECT_EQ(ksVideo, cams);

  std::vector<usb::DevInst> media = Members("Media");
  ASSERT_EQ(media.size(), 2u);
  std::map<std::string, std::string> paths;
  // The first 21 characters are "USB\VID_1234&PID_xxxx", which keys each path by its PID.
  for (usb::DevInst n : media) paths[InstanceId(n).substr(0, 21)] = Property(n, usb::Property::LocationPaths);
  // The hub adds its own USB(2) before the chip's USB(3). The USB 2 device below sits under a
  // different PCI location, 1A00.
  EXPECT_EQ(paths["USB\\VID_1234&PID_1111"], "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)#USBMI(0)");
  EXPECT_EQ(paths["USB\\VID_1234&PID_2222"], "PCIROOT(0)#PCI(1A00)#USBROOT(0)#USB(5)#USBMI(0)");
  for (usb::DevInst n : media) {
    // Two levels up is the hub for the chip behind it, whose parent is the 3.0 root hub. For the
    // other chip it is the USB 2 root hub itself.
    usb::DevInst up = Parent(Parent(n));
    if (InstanceId(n).find("PID_1111") != std::string::npos) {
      EXPECT_EQ(Property(up, usb::Property::ClassName), "USB");
      EXPECT_EQ(InstanceId(Parent(up)).rfind("USB\\ROOT_HUB30\\", 0), 0u);
    } else {
      EXPECT_EQ(InstanceId(up).rfind("USB\\ROOT_HUB20\\", 0), 0u);
      EXPECT_EQ(device::RootHubGeneration(InstanceId(up)), 2);
    }
  }

  // Port paths are the devices' sysfs names, as lsusb -t shows them: the
  // bus of the side the chip is on, then its ports (not the merged one).
  auto portPath = [](usb::DevInst n) {
    std::string path;
    EXPECT_EQ(usb::CurrentDeviceTree()->GetPortPath(n, path), 0u);
    return path;
  };
  // The camera shows its SuperSpeed-side port 2, not merged port 6, for example "2-2".
  EXPECT_TRUE(std::regex_match(portPath(cams[0]), std::regex(R"([0-9]+-2)"))) << portPath(cams[0]);
  for (usb::DevInst n : media) {
    const bool behind = InstanceId(n).find("PID_1111") != std::string::npos;
    // The chip behind the hub reads like "1-2.3" (hub port, then its own port), and the USB 2 chip
    // reads "bus-5".
    EXPECT_TRUE(std::regex_match(portPath(n), std::regex(behind ? R"([0-9]+-2\.3)" : R"([0-9]+-5)"))) << portPath(n);
    // A function and its composite device share one port path.
    EXPECT_EQ(portPath(Parent(n)), portPath(n));
  }
  std::string none;
  // Two levels above the camera is a root hub, which has no port path.
  EXPECT_EQ(usb::CurrentDeviceTree()->GetPortPath(Parent(Parent(cams[0])), none), platform::ERROR_INVALID_DATA);
}

TEST_F(LinuxTree, CompanionPortsComeFromTheKernelsPeerLinks) {
  Add(AudioDevice(3));
  Start();
  usb::DevInst root = Parent(Parent(Members("Media")[0]));
  uint32_t companion = 0;
  // In the merged numbering the SuperSpeed side follows the kUsb2SidePorts ports of the USB 2
  // side. The pairing works in both directions.
  ASSERT_EQ(usb::CurrentDeviceTree()->GetCompanionPort(root, 3, companion), 0u);
  EXPECT_EQ(companion, 3u + kUsb2SidePorts);  // bus 1 port 3 pairs with bus 2 port 3
  ASSERT_EQ(usb::CurrentDeviceTree()->GetCompanionPort(root, 3 + kUsb2SidePorts, companion), 0u);
  EXPECT_EQ(companion, 3u);
  usb::DevInst dev = Parent(Members("Media")[0]);
  // The query is answered only for a root hub; a device node gets ERROR_NOT_SUPPORTED.
  EXPECT_EQ(usb::CurrentDeviceTree()->GetCompanionPort(dev, 1, companion), platform::ERROR_NOT_SUPPORTED);
}

TEST_F(LinuxTree, PdoNamesAndNodesAreNewAfterReEnumeration) {
  int id = Add(AudioDevice(3));
  Start();
  usb::DevInst fn = Members("Media")[0];
  std::string pdo = Property(fn, usb::Property::PhysicalDeviceObjectName);
  EXPECT_EQ(pdo.rfind("\\Device\\USBPDO-", 0), 0u);
  EXPECT_EQ(Members("Media")[0], fn);  // stable while the device stays
  bench_->Unplug(id);
  EXPECT_TRUE(Members("Media").empty());
  uint32_t status = 0, problem = 0;
  // After the unplug, the old DevInst no longer resolves, so GetStatus fails.
  EXPECT_NE(usb::CurrentDeviceTree()->GetStatus(fn, status, problem), 0u);
  bench_->Plug(id);
  ASSERT_EQ(Members("Media").size(), 1u);
  usb::DevInst again = Members("Media")[0];
  // A replug gives a new node and a new PDO name, but the same port keeps the same location path.
  EXPECT_NE(again, fn);
  EXPECT_NE(Property(again, usb::Property::PhysicalDeviceObjectName), pdo);
  EXPECT_EQ(Property(again, usb::Property::LocationPaths), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)");
}

}  // namespace
