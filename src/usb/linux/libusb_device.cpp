/*
 * Opens one USB device through libusb and carries its control transfers. Open finds the device by
 * bus number and address, opens it, turns on automatic kernel-driver detach and claims each
 * requested control interface. The destructor releases those interfaces and then closes the
 * handle. ControlTransfer first tries to answer configuration-descriptor reads from the kernel's
 * sysfs copy, through ServeConfigDescriptor and CachedConfigDescriptor, and sends every other
 * request to the device. OpenFailureMessage turns a failed open or claim into text an operator can
 * act on.
 */
#include "usb/linux/libusb_device.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
    // Every other negative libusb code, including ones not listed above, is reported as a stall.
    default: return TransferOutcome::Stall;
  }
}

std::string OpenFailureMessage(const OpenRequest& r, int error, int interfaceNumber) {
  // snprintf cuts a longer message to fit the 768 bytes and still ends it with a terminator.
  char text[768];
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
      std::snprintf(text, sizeof text,
                    "Access denied to USB device %s (%s): read and write permission on %s is missing. "
                    "Install the tool's udev rule (tarnel-udev-rules, with the device's VID and PID in "
                    "VidPidList.ini) and add the user to the group \"%s\", then plug the device in again.",
                    r.devnode.c_str(), r.description.c_str(), r.devnode.c_str(), kOperatorGroup);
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
      // A negative interface number marks a failure of the open itself, since Open passes -1
      // there; a failed claim passes the interface it tried.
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

LibusbDevice::LibusbDevice(std::shared_ptr<libusb_context> context, libusb_device_handle* handle,
                           std::string syspath)
    : context_(std::move(context)), syspath_(std::move(syspath)), handle_(handle) {}

std::shared_ptr<LibusbDevice> LibusbDevice::Open(std::shared_ptr<libusb_context> context, const OpenRequest& r,
                                                 std::string& message) {
  libusb_device** list = nullptr;
  // A negative count leaves the list null and the loop empty, so the open reports the device as no
  // longer connected.
  ssize_t count = libusb_get_device_list(context.get(), &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    // Bus number and device address together pick out one attached device.
    if (libusb_get_bus_number(list[i]) == r.busnum && libusb_get_device_address(list[i]) == r.devnum) {
      found = list[i];
      break;
    }
  }
  int error = found ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
  libusb_device_handle* handle = nullptr;
  if (found) error = libusb_open(found, &handle);
  // The list and its references are dropped only after libusb_open, whose handle keeps its own
  // reference to the device.
  if (count >= 0) libusb_free_device_list(list, 1);
  if (error != LIBUSB_SUCCESS) {
    message = OpenFailureMessage(r, error, -1);
    return nullptr;
  }
  // The object exists before any claim so that a failed claim, by dropping it, runs the destructor
  // and releases the interfaces claimed so far.
  std::shared_ptr<LibusbDevice> device(new LibusbDevice(std::move(context), handle, r.syspath));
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
  // Interfaces are released before the close; with auto-detach on, each release re-attaches the
  // kernel driver. context_ is destroyed only after this body, so the libusb context outlives the
  // handle.
  for (uint8_t n : claimed_) libusb_release_interface(handle_, n);
  libusb_close(handle_);
}

std::vector<uint8_t> CachedConfigDescriptor(const std::vector<uint8_t>& descriptors, uint8_t index, int activeValue) {
  constexpr size_t kDeviceSize = 18, kConfigHeaderSize = 9, kTotalLength = 2, kConfigurationValue = 5;
  std::vector<std::vector<uint8_t>> configs;
  // The data holds the 18-byte device descriptor, then whole configurations back to back. Each
  // starts with a 9-byte header whose wTotalLength (bytes 2 and 3, little-endian) gives its full
  // size. Example: 18 + 100 + 80 bytes splits into configurations at offsets 18 and 118.
  for (size_t at = kDeviceSize; at + kConfigHeaderSize <= descriptors.size();) {
    const size_t total = descriptors[at + kTotalLength] | (descriptors[at + kTotalLength + 1] << 8);
    // A length shorter than a header, or one running past the data, ends the walk and keeps the
    // configurations found before it.
    if (total < kConfigHeaderSize || total > descriptors.size() - at) break;
    configs.emplace_back(descriptors.begin() + static_cast<long>(at), descriptors.begin() + static_cast<long>(at + total));
    at += total;
  }
  // Index 0 means the active configuration when its bConfigurationValue (header byte 5) is known.
  // With no match, or an activeValue of 0, it falls back to the first configuration in file order.
  if (index == 0 && activeValue > 0) {
    for (const auto& c : configs)
      if (c[kConfigurationValue] == activeValue) return c;
  }
  return index < configs.size() ? configs[index] : std::vector<uint8_t>();
}

namespace {

bool ReadSysfsFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

}  // namespace

// libusb refuses a control transfer of more than 4096 bytes on Linux, while
// a configuration may be 65535 bytes long (cameras with many formats exceed
// 4096): configuration descriptors come from the kernel's copy, read at
// enumeration, which is also what the device would send.
bool LibusbDevice::ServeConfigDescriptor(const SetupPacket& setup, uint8_t* buffer, TransferResult& result) const {
  constexpr uint8_t kGetDescriptor = 0x06, kTypeConfiguration = 0x02;
  // Only a standard device-to-host GET_DESCRIPTOR for a configuration is served here. Every other
  // request goes to the wire, and so does any device without a sysfs path. The low byte of wValue
  // is the configuration index.
  if (setup.bmRequestType != 0x80 || setup.bRequest != kGetDescriptor || (setup.wValue >> 8) != kTypeConfiguration ||
      syspath_.empty())
    return false;
  std::vector<uint8_t> descriptors, value;
  if (!ReadSysfsFile(syspath_ + "/descriptors", descriptors)) return false;
  int active = 0;
  // Sysfs text such as "1\n" parses to 1; an empty or unreadable file leaves 0, meaning no active
  // configuration is known.
  if (ReadSysfsFile(syspath_ + "/bConfigurationValue", value)) active = std::atoi(std::string(value.begin(), value.end()).c_str());
  std::vector<uint8_t> config = CachedConfigDescriptor(descriptors, static_cast<uint8_t>(setup.wValue & 0xFF), active);
  // When the file does not hold the index, false is returned and the request is still sent to the
  // device.
  if (config.empty()) return false;
  // The answer is clipped to wLength as the device would clip it: a 9-byte request on a 700-byte
  // configuration returns just the header, from which the caller learns the full length.
  const uint32_t n = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(config.size()));
  if (buffer) std::copy(config.begin(), config.begin() + n, buffer);
  result.outcome = TransferOutcome::Done;
  // With no buffer, nothing is copied and the reported length is 0.
  result.length = buffer ? n : 0;
  return true;
}

TransferResult LibusbDevice::ControlTransfer(const SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) {
  TransferResult served;
  if (ServeConfigDescriptor(setup, buffer, served)) return served;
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
