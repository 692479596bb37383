// The Windows naming rules the bench and the Linux backend both name nodes by.
#include "wire/device_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(DeviceNames, DevicesAreNamedByAUsableSerialElseByTheirParentAndPort) {
  EXPECT_EQ(usb::DeviceInstanceId(0x1234, 0x5678, "SN-0042", 5, "USB\\ROOT_HUB30\\4&1&0&0", 3),
            "USB\\VID_1234&PID_5678\\SN-0042");
  const std::string byPort = usb::DeviceInstanceId(0x1234, 0x5678, "", 5, "USB\\ROOT_HUB30\\4&1&0&0", 3);
  char expected[64];
  std::snprintf(expected, sizeof expected, "USB\\VID_1234&PID_5678\\5&%08X&0&3",
                usb::IdHash("USB\\ROOT_HUB30\\4&1&0&0"));
  EXPECT_EQ(byPort, expected);
  // A serial Windows does not take (a comma, a control character, a byte
  // past ASCII) leaves the port-derived name.
  for (const char* unusable : {"A,B", "A\tB", "\xC4"}) {
    EXPECT_EQ(usb::DeviceInstanceId(0x1234, 0x5678, unusable, 5, "P", 3),
              usb::DeviceInstanceId(0x1234, 0x5678, "", 5, "P", 3))
        << unusable;
  }
  // Another parent or port is another name.
  EXPECT_NE(usb::DeviceInstanceId(0x1234, 0x5678, "", 5, "P", 3), usb::DeviceInstanceId(0x1234, 0x5678, "", 5, "Q", 3));
  EXPECT_NE(usb::DeviceInstanceId(0x1234, 0x5678, "", 5, "P", 3), usb::DeviceInstanceId(0x1234, 0x5678, "", 5, "P", 4));
}

TEST(DeviceNames, FunctionsCarryTheirInterfaceNumberTwice) {
  char expected[64];
  std::snprintf(expected, sizeof expected, "USB\\VID_ABCD&PID_0001&MI_10\\6&%08X&0&0010", usb::IdHash("X"));
  EXPECT_EQ(usb::FunctionInstanceId(0xABCD, 0x0001, 0x10, 6, "X"), expected);
}

TEST(DeviceNames, LocationPathsPdoNamesAndInterfacePaths) {
  const std::string root = usb::RootHubLocation("PCIROOT(0)#PCI(1400)");
  EXPECT_EQ(root, "PCIROOT(0)#PCI(1400)#USBROOT(0)");
  EXPECT_EQ(usb::FunctionLocation(usb::PortLocation(root, 3), 2), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)");
  EXPECT_EQ(usb::PdoName(17), "\\Device\\USBPDO-17");
  EXPECT_EQ(usb::InterfacePath("USB\\VID_1234&PID_5678&MI_00\\6&ABC&0&0000", usb::kGuidKsAudio, true),
            "\\\\?\\usb#vid_1234&pid_5678&mi_00#6&abc&0&0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global");
  EXPECT_EQ(usb::InterfacePath("USB\\VID_1234&PID_5678\\SN1", usb::kGuidUsbDevice, false),
            "\\\\?\\usb#vid_1234&pid_5678#sn1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

// The parent-derived part is FNV-1a: stable across runs and processes, so a
// device keeps its name from one enumeration to the next.
TEST(DeviceNames, IdHashIsStable) {
  EXPECT_EQ(usb::IdHash(""), 2166136261u);
  EXPECT_EQ(usb::IdHash("a"), 0xE40C292Cu);
}

}  // namespace
