// One look at the USB devices the kernel has enumerated, read from sysfs
// through libudev: every USB device (root hubs included) with its address,
// identity strings, speed and interfaces, and the host controller above each
// root hub.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct udev;

namespace usb::linux_backend {

struct ScannedInterface {
  std::string syspath;
  uint8_t number = 0;
  uint8_t cls = 0, subclass = 0;
  std::string driver;  // "" when no kernel driver is bound
};

struct ScannedDevice {
  std::string syspath, sysname;
  std::string devnode;  // "/dev/bus/usb/001/005"
  uint32_t busnum = 0, devnum = 0;
  uint16_t vid = 0, pid = 0;
  uint8_t deviceClass = 0;
  std::string serial, product, manufacturer;
  double speedMbps = 0;
  uint32_t maxchild = 0;
  bool configured = true;
  bool rootHub = false;
  std::string parentSyspath;      // the parent USB device ("" for root hubs)
  std::string controllerSyspath;  // root hubs: the host controller device
  uint16_t controllerVendor = 0, controllerDevice = 0;
  std::vector<ScannedInterface> interfaces;
};

// Devices in sysfs path order (so parents come before their children).
std::vector<ScannedDevice> ScanUsbDevices(struct udev* context);

// The sysfs name of the port that the kernel pairs with `port` of a root hub
// ("usb1-port3" for port 3 of bus 2), or "" when the kernel names none.
std::string RootPortPeer(const ScannedDevice& rootHub, uint32_t port);

}  // namespace usb::linux_backend
