// The naming rules and the outcome table of the Linux backend on their own.
#include <gtest/gtest.h>
#include <libusb.h>

#include "usb/linux/libusb_device.h"
#include "usb/linux/linux_names.h"

using namespace usb::linux_backend;

namespace {

// A sysfs device name gives the port chain after the bus: 2-1.4.2 is port 1 of bus 2, then hub
// ports 4 and 2.
TEST(LinuxNames, PortChainsOfSysfsNames) {
  EXPECT_EQ(PortChain("1-3"), (std::vector<uint32_t>{3}));
  EXPECT_EQ(PortChain("2-1.4.2"), (std::vector<uint32_t>{1, 4, 2}));
  // Root hubs, interfaces, a missing bus or port, non-numeric ports and port 0 all yield an empty
  // chain.
  for (const char* notADevice : {"usb1", "1-3:1.0", "1-", "-3", "1-3.x", "1-0"}) EXPECT_TRUE(PortChain(notADevice).empty()) << notADevice;
  // Port names end in -portN whether their parent is a root hub or a hub. Only root-hub names of
  // the form usbN-port give a bus; a hub's port gives 0.
  EXPECT_EQ(PortOfPortName("usb2-port3"), 3u);
  EXPECT_EQ(PortOfPortName("2-1-port4"), 4u);
  EXPECT_EQ(BusOfRootPortName("usb12-port3"), 12u);
  EXPECT_EQ(BusOfRootPortName("2-1-port4"), 0u);
}

TEST(LinuxNames, ControllerLocationsFollowThePciPath) {
  // Each PCI function becomes PCI(ddff) in upper-case hex: 00:14.0 gives 1400 and 00:1c.4 gives
  // 1C04. A platform controller keeps its sysfs name.
  EXPECT_EQ(ControllerLocation("/sys/devices/pci0000:00/0000:00:14.0"), "PCIROOT(0)#PCI(1400)");
  EXPECT_EQ(ControllerLocation("/sys/devices/pci0000:00/0000:00:1c.4/0000:3a:00.0"), "PCIROOT(0)#PCI(1C04)#PCI(0000)");
  EXPECT_EQ(ControllerLocation("/sys/devices/platform/soc/xhci-hcd.0.auto"), "PLATFORM(xhci-hcd.0.auto)");
}

TEST(LinuxNames, MergedRootPortsRoundTrip) {
  bool ss = false;
  uint32_t port = 0;
  // A SuperSpeed port is shifted past the 12 USB 2 ports, so port 3 becomes 15, and SplitRootPort
  // undoes the shift.
  EXPECT_EQ(MergedRootPort(3, false, 12), 3u);
  EXPECT_EQ(MergedRootPort(3, true, 12), 15u);
  ASSERT_TRUE(SplitRootPort(15, 12, true, ss, port));
  EXPECT_TRUE(ss);
  EXPECT_EQ(port, 3u);
  // Port 12 is the last USB 2 port and stays as it is; port 0 is no port at all and fails.
  ASSERT_TRUE(SplitRootPort(12, 12, true, ss, port));
  EXPECT_FALSE(ss);
  EXPECT_EQ(port, 12u);
  EXPECT_FALSE(SplitRootPort(0, 12, true, ss, port));
  ASSERT_TRUE(SplitRootPort(20, 0, false, ss, port));  // a controller with one bus keeps its numbers
  EXPECT_EQ(port, 20u);
}

TEST(LinuxNames, RootHubsAreNamedByTheirControllersSpeed) {
  // Root hub IDs carry 30 or 20 according to the controller's speed; only the prefix is checked.
  EXPECT_EQ(RootHubInstanceId("/c", true).rfind("USB\\ROOT_HUB30\\", 0), 0u);
  EXPECT_EQ(RootHubInstanceId("/c", false).rfind("USB\\ROOT_HUB20\\", 0), 0u);
  EXPECT_EQ(InterfacePath("USB\\VID_1234&PID_5678\\SN1", usb::InterfaceClass::UsbDevice),
            "\\\\?\\usb#vid_1234&pid_5678#sn1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

// libusb errors fold into four outcomes. Pipe, overflow and other errors count as a stall; I/O and
// busy count as not ready.
TEST(LinuxOutcomes, LibusbErrorsMapOntoTheSeamsOutcomes) {
  struct Row {
    int error;
    usb::TransferOutcome outcome;
  } rows[] = {
      {LIBUSB_ERROR_PIPE, usb::TransferOutcome::Stall},
      {LIBUSB_ERROR_TIMEOUT, usb::TransferOutcome::Timeout},
      {LIBUSB_ERROR_NO_DEVICE, usb::TransferOutcome::DeviceGone},
      {LIBUSB_ERROR_IO, usb::TransferOutcome::NotReady},
      {LIBUSB_ERROR_BUSY, usb::TransferOutcome::NotReady},
      {LIBUSB_ERROR_OVERFLOW, usb::TransferOutcome::Stall},
      {LIBUSB_ERROR_OTHER, usb::TransferOutcome::Stall},
  };
  // libusb_error_name labels a failing row.
  for (const Row& r : rows) EXPECT_EQ(OutcomeOfLibusbError(r.error), r.outcome) << libusb_error_name(r.error);
}

TEST(LinuxOutcomes, OpenFailuresSayWhatTheOperatorCanDo) {
  OpenRequest r{1, 5, "/dev/bus/usb/001/005", "USB\\VID_1234&PID_5678\\SN1 \"Line Codec\"", {0}};
  // A busy open must name the node and the claimed interface. A denied open must name the device
  // and point to a udev rule.
  std::string busy = OpenFailureMessage(r, LIBUSB_ERROR_BUSY, 0);
  EXPECT_NE(busy.find("/dev/bus/usb/001/005"), std::string::npos);
  EXPECT_NE(busy.find("interface 0 is claimed by another program"), std::string::npos);
  std::string denied = OpenFailureMessage(r, LIBUSB_ERROR_ACCESS, -1);
  EXPECT_NE(denied.find("Line Codec"), std::string::npos);
  EXPECT_NE(denied.find("udev rule"), std::string::npos);
}

}  // namespace

TEST(CachedConfigDescriptor, TheConfigurationInUseForIndexZeroAndEveryOtherByItsIndex) {
  // A device descriptor followed by the configurations in order, as the testbed's descriptors file
  // holds them.
  std::vector<uint8_t> device = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 2};
  std::vector<uint8_t> first = {9, 2, 12, 0, 1, 1, 0, 0x80, 50, 3, 0x24, 1};
  std::vector<uint8_t> second(5000, 0);  // longer than one control transfer of libusb
  second[0] = 9;
  second[1] = 2;
  // wTotalLength 5000 is stored little-endian. Byte 5 is bConfigurationValue 2; the first
  // configuration has 1.
  second[2] = 5000 & 0xFF;
  second[3] = 5000 >> 8;
  second[5] = 2;
  std::vector<uint8_t> all = device;
  all.insert(all.end(), first.begin(), first.end());
  all.insert(all.end(), second.begin(), second.end());
  // Index 0 follows the active configuration value: 1 gives the first, 2 the second, and 0
  // (unconfigured) the first. A nonzero index picks a configuration by position.
  EXPECT_EQ(CachedConfigDescriptor(all, 0, 1), first);
  EXPECT_EQ(CachedConfigDescriptor(all, 0, 2), second);  // the device runs its second configuration
  EXPECT_EQ(CachedConfigDescriptor(all, 0, 0), first);   // unconfigured: index 0
  EXPECT_EQ(CachedConfigDescriptor(all, 1, 1), second);
  // Index 2 lies past the two configurations.
  EXPECT_TRUE(CachedConfigDescriptor(all, 2, 1).empty());
  std::vector<uint8_t> cut(all.begin(), all.end() - 10);  // a configuration cut short is not served
  // Cutting 10 bytes leaves the second configuration shorter than its wTotalLength. A blob with no
  // configuration gives nothing.
  EXPECT_TRUE(CachedConfigDescriptor(cut, 1, 1).empty());
  EXPECT_TRUE(CachedConfigDescriptor(device, 0, 1).empty());
}
