/*
 * Builds the Linux backend from one libusb context and one udev handle, both shared by the tree
 * and the hotplug monitor, and installs it as the process-wide backend.
 */
#include "usb/linux/linux_backend.h"

#include <libudev.h>
#include <libusb.h>

#include "usb/linux/udev_hotplug.h"

namespace usb::linux_backend {

Backend MakeBackend(std::string& error) {
  Backend b;
  libusb_context* raw = nullptr;
  int r = libusb_init(&raw);
  if (r != LIBUSB_SUCCESS) {
    error = std::string("libusb cannot start: ") + libusb_strerror(r);
    return b;
  }
  // libusb_exit runs only after the last holder lets go, whether that is the tree or an open
  // LibusbDevice.
  std::shared_ptr<libusb_context> context(raw, [](libusb_context* c) { libusb_exit(c); });
  std::shared_ptr<struct udev> udev(udev_new(), [](struct udev* u) {
    if (u) udev_unref(u);
  });
  // On this failure the context made above is released as it goes out of scope, and the result's
  // members stay null.
  if (!udev) {
    error = "libudev cannot start";
    return b;
  }
  b.tree = std::make_shared<LinuxTree>(context, udev);
  b.hotplug = std::make_shared<UdevHotplug>(b.tree, udev);
  return b;
}

bool Install(std::string& error, MessageSink sink) {
  Backend b = MakeBackend(error);
  if (!b.tree) return false;
  if (sink) b.tree->SetMessageSink(std::move(sink));
  SetBackend(b.tree, b.hotplug);
  return true;
}

}  // namespace usb::linux_backend
