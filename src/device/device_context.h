// The device context: one opened target device (its interface attached to the
// proxy driver) together with what lets the tool find it again after a reset,
// and the device list entries the enumeration hands out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "usb/device_tree.h"

namespace device {

struct DeviceInformation;

// Tag of a built context; operations refuse a context without it.
inline constexpr uint32_t kContextSignature = 0x4D584358u;  // "XCXM"

// Entries of the port-and-ancestor array (element 0 is the port).
inline constexpr uint32_t kMaxAncestors = 32;

// Text limits of the list and context fields, in characters.
inline constexpr size_t kNameChars = 129;      // friendly name, description, class name
inline constexpr size_t kLocationChars = 255;  // first location path
inline constexpr size_t kTextChars = 260;      // every other text field

// Kind of the node a context was built for.
enum DeviceKind : int32_t {
  kKindAudio = 0,  // class "Media" (also the default)
  kKindVideo = 1,  // class "Image" or "Camera"
  kKindUsb = 2,    // class "USB": the composite parent of an audio function
};

// List modes of GetDeviceList.
enum ListMode : int {
  kListAudio = 0,
  kListVideo = 1,
  kListUsbDevice = 2,  // internal to the audio list
};

// One listed device.
struct DeviceListEntry {
  // The node to open; in an audio list the USB device (composite parent)
  // that owns the listed function, once the USB-device pass found it.
  usb::DevInst deviceInstance = 0;
  std::string displayName;
  std::string instanceIdPrefix;  // audio list: the instance ID up to "&MI_"
  std::string locationPath;      // first location path, empty when none
};

struct DeviceContext {
  DeviceContext();
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;
  DeviceContext(DeviceContext&& other) noexcept;
  DeviceContext& operator=(DeviceContext&& other) noexcept;

  uint32_t signature = 0;
  uint32_t reserved = 0;
  uint32_t token1 = 0;  // proxy attachment; both zero when not attached
  uint32_t token2 = 0;
  usb::DevInst deviceInstance = 0;
  usb::InterfaceHandle interfaceHandle = 0;
  int32_t rootHubGeneration = 0;  // 3, 2 or 1, from the last ancestor examined
  std::string displayName;
  int32_t kind = kKindAudio;
  // [0]: the node's USB address (platform version flag clear), else 0;
  // [1..]: ancestors' device instances, nearest first.
  std::array<uint32_t, kMaxAncestors> portAndAncestors{};
  std::string locationPath;  // platform version flag set only
  uint32_t interfaceNumber = 0;
  uint32_t ancestorCount = 0;  // elements 0 .. ancestorCount - 1 are in use
  std::unique_ptr<DeviceInformation> info;

  bool IsSigned() const { return signature == kContextSignature; }
};

// The interface number in the "MI_nn" part of an instance ID (hexadecimal);
// false when the ID has none (a device that is not a function of a composite).
bool InterfaceNumberOf(const std::string& instanceId, uint32_t& number);

// Process-wide values of the enumeration (resettable in tests).

// Companion port of the port the open device sits on (8 bits; 0 until found).
uint8_t CompanionPort();
void SetCompanionPort(uint8_t port);

// Location paths exist on this platform: contexts record the location path
// instead of the port, and the same-location test compares paths. The proxy
// set-up decides it; these read and write its value.
bool PlatformVersionFlag();
void SetPlatformVersionFlag(bool set);

// Back to the start-up state (tests): no last handle, no companion port,
// location paths in use.
void ResetEnumerationState();

}  // namespace device
