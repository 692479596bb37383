// The real USB backend on Linux: the device tree over sysfs, libusb devices
// for the transfers and a udev monitor for arrival and removal.
//
//   std::string error;
//   if (!usb::linux_backend::Install(error)) ... report error ...
//   // usb::CurrentDeviceTree() now lists the attached chips.
#pragma once

#include <memory>
#include <string>

#include "usb/device_tree.h"
#include "usb/linux/linux_tree.h"

namespace usb::linux_backend {

struct Backend {
  std::shared_ptr<LinuxTree> tree;
  std::shared_ptr<HotplugSource> hotplug;
};

// Null members with `error` set when libusb or libudev cannot start.
Backend MakeBackend(std::string& error);

// Makes the Linux backend the process-wide one. False with `error` naming
// what failed. `sink`, when given, receives the operator's text of a device
// that cannot be opened (otherwise it goes to standard error).
bool Install(std::string& error, MessageSink sink = {});

}  // namespace usb::linux_backend
