// The Windows-style names the discovery code expects, made from the Linux USB
// topology: the names of controllers and root hubs, and the port numbering
// of a host controller whose USB 2 and SuperSpeed sides Linux shows as two
// buses.
//
// The naming rules of devices and functions are shared with the bench
// (wire/device_names.h). Kept free of libudev and libusb so that the rules
// can be checked on their own; the topology scan (sysfs_scan.h) feeds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usb/device_tree.h"
#include "wire/device_names.h"

namespace usb::linux_backend {

// "PCIROOT(0)#PCI(1400)" for a controller at /sys/devices/pci0000:00/0000:00:14.0
// (one PCI(ddff) per bridge on the way); a controller that is not on PCI is
// named by its sysfs name instead: "PLATFORM(xhci-hcd.0.auto)".
std::string ControllerLocation(const std::string& controllerSyspath);

// "PCI\VEN_8086&DEV_A36D\3&xxxxxxxx&0&A0" (vendor and device 0: unknown).
std::string ControllerInstanceId(const std::string& controllerSyspath, uint16_t vendor, uint16_t device);

// "USB\ROOT_HUB30\4&xxxxxxxx&0&0" when the controller has a SuperSpeed bus,
// else "USB\ROOT_HUB20\...".
std::string RootHubInstanceId(const std::string& controllerSyspath, bool superSpeed);

// The name of a node's device interface of class `cls` (usb::InterfacePath).
std::string InterfacePath(const std::string& instanceId, InterfaceClass cls);

// The port a device on a root hub has on the merged root hub of its
// controller: the USB 2 side keeps its numbers, the SuperSpeed side follows
// after the USB 2 side's ports.
uint32_t MergedRootPort(uint32_t port, bool superSpeedSide, uint32_t usb2SidePorts);
// The way back: the side and the port on that side's Linux root hub.
bool SplitRootPort(uint32_t merged, uint32_t usb2SidePorts, bool hasSuperSpeedSide, bool& superSpeedSide,
                   uint32_t& port);

// The port numbers of a USB device's sysfs name, root port first:
// "1-3.2.4" -> {3, 2, 4}; root hubs ("usb1") and malformed names -> {}.
std::vector<uint32_t> PortChain(const std::string& sysname);

// Sysfs port name "usb2-port3" or "2-1-port4" -> port number (0 when not one).
uint32_t PortOfPortName(const std::string& name);

// Bus number of a root-hub port name "usb2-port3" (0 when not one).
uint32_t BusOfRootPortName(const std::string& name);

}  // namespace usb::linux_backend
