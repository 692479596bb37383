// A USB device reached through libusb: the target of control transfers for
// one session. Opening it detaches the kernel driver of each control
// interface the tool talks to (snd-usb-audio, uvcvideo) and claims it;
// closing it releases the interfaces, which hands them back to their
// drivers so that audio and video work again afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb/usb_device.h"

struct libusb_context;
struct libusb_device_handle;

namespace usb::linux_backend {

// The one place where libusb's results become the seam's outcomes.
TransferOutcome OutcomeOfLibusbError(int error);

// What an open asks for and how it went; `message` explains a failure in
// terms an operator can act on.
struct OpenRequest {
  uint32_t busnum = 0, devnum = 0;
  std::string devnode;           // "/dev/bus/usb/001/005"
  std::string description;       // the device as the operator knows it
  std::vector<uint8_t> interfaces;  // control interfaces to detach and claim
  std::string syspath = {};         // the device in sysfs, whose "descriptors" the kernel keeps
};

// The configuration descriptor the kernel read at enumeration, from the
// contents of a sysfs "descriptors" file (the device descriptor, then every
// configuration in index order): index 0 is the configuration in use
// (`activeValue`, its bConfigurationValue), when there is one; other indices
// as the device numbers them. Empty when the file does not hold it.
std::vector<uint8_t> CachedConfigDescriptor(const std::vector<uint8_t>& descriptors, uint8_t index, int activeValue);

// The group the tool's udev rule gives the chips to (the package creates it).
inline constexpr const char* kOperatorGroup = "tarnel";

// The operator's text for a failed open or claim (libusb error code).
std::string OpenFailureMessage(const OpenRequest& request, int libusbError, int interfaceNumber);

class LibusbDevice final : public UsbDevice {
 public:
  // Null with `message` set when the device cannot be opened or one of its
  // control interfaces cannot be claimed.
  static std::shared_ptr<LibusbDevice> Open(std::shared_ptr<libusb_context> context, const OpenRequest& request,
                                            std::string& message);
  ~LibusbDevice() override;
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  TransferResult ControlTransfer(const SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override;

 private:
  LibusbDevice(std::shared_ptr<libusb_context> context, libusb_device_handle* handle, std::string syspath);
  bool ServeConfigDescriptor(const SetupPacket& setup, uint8_t* buffer, TransferResult& result) const;
  std::shared_ptr<libusb_context> context_;
  std::string syspath_;
  libusb_device_handle* handle_;
  std::vector<uint8_t> claimed_;
};

}  // namespace usb::linux_backend
