#include "usb/linux/libusb_device.h"

#include <libusb.h>

#include <cstdio>

namespace usb::linux_backend {

TransferOutcome OutcomeOfLibusbError(int error) {
  switch (error) {
    case LIBUSB_ERROR_PIPE: return TransferOutcome::Stall;
    case LIBUSB_ERROR_TIMEOUT: return TransferOutcome::Timeout;
    case LIBUSB_ERROR_NO_DEVICE: return TransferOutcome::DeviceGone;
    // A protocol error on the wire (no handshake, CRC, babble) or a
    // transient refusal: the device is there but does not answer yet.
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_BUSY: return TransferOutcome::NotReady;
    default: return TransferOutcome::Stall;
  }
}

std::string OpenFailureMessage(const OpenRequest& r, int error, int interfaceNumber) {
  char text[768];
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
      std::snprintf(text, sizeof text,
                    "Access denied to USB device %s (%s): read and write permission on %s is missing. "
                    "Install the udev rule for the tool and add the user to its operator group, then "
                    "plug the device in again.",
                    r.devnode.c_str(), r.description.c_str(), r.devnode.c_str());
      break;
    case LIBUSB_ERROR_BUSY:
      std::snprintf(text, sizeof text,
                    "USB device %s (%s) is busy: interface %d is claimed by another program. "
                    "Close the other program and try again.",
                    r.devnode.c_str(), r.description.c_str(), interfaceNumber);
      break;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      std::snprintf(text, sizeof text, "USB device %s (%s) is no longer connected.", r.devnode.c_str(),
                    r.description.c_str());
      break;
    default:
      if (interfaceNumber >= 0)
        std::snprintf(text, sizeof text, "USB device %s (%s): interface %d cannot be claimed (%s).",
                      r.devnode.c_str(), r.description.c_str(), interfaceNumber, libusb_strerror(error));
      else
        std::snprintf(text, sizeof text, "USB device %s (%s) cannot be opened (%s).", r.devnode.c_str(),
                      r.description.c_str(), libusb_strerror(error));
      break;
  }
  return text;
}

LibusbDevice::LibusbDevice(std::shared_ptr<libusb_context> context, libusb_device_handle* handle)
    : context_(std::move(context)), handle_(handle) {}

std::shared_ptr<LibusbDevice> LibusbDevice::Open(std::shared_ptr<libusb_context> context, const OpenRequest& r,
                                                 std::string& message) {
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context.get(), &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(list[i]) == r.busnum && libusb_get_device_address(list[i]) == r.devnum) {
      found = list[i];
      break;
    }
  }
  int error = found ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
  libusb_device_handle* handle = nullptr;
  if (found) error = libusb_open(found, &handle);
  if (count >= 0) libusb_free_device_list(list, 1);
  if (error != LIBUSB_SUCCESS) {
    message = OpenFailureMessage(r, error, -1);
    return nullptr;
  }
  std::shared_ptr<LibusbDevice> device(new LibusbDevice(std::move(context), handle));
  // The kernel's class driver holds the control interface; class requests to
  // it are refused until the driver lets go. Releasing re-attaches it.
  libusb_set_auto_detach_kernel_driver(handle, 1);
  for (uint8_t n : r.interfaces) {
    error = libusb_claim_interface(handle, n);
    if (error != LIBUSB_SUCCESS) {
      message = OpenFailureMessage(r, error, n);
      return nullptr;  // the destructor gives back what was claimed
    }
    device->claimed_.push_back(n);
  }
  return device;
}

LibusbDevice::~LibusbDevice() {
  for (uint8_t n : claimed_) libusb_release_interface(handle_, n);
  libusb_close(handle_);
}

TransferResult LibusbDevice::ControlTransfer(const SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) {
  uint8_t none = 0;
  int r = libusb_control_transfer(handle_, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                  buffer ? buffer : &none, buffer ? setup.wLength : 0,
                                  timeoutMs == 0 ? 1u : timeoutMs);  // libusb reads 0 as "no limit"
  TransferResult result;
  if (r >= 0) {
    result.outcome = TransferOutcome::Done;
    result.length = static_cast<uint32_t>(r);
  } else {
    result.outcome = OutcomeOfLibusbError(r);
  }
  return result;
}

}  // namespace usb::linux_backend
