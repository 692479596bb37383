// The device information record of a context: descriptors, which command
// paths the device answers, and its status block.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "device/descriptor_walk.h"

namespace device {

struct DeviceContext;

// "QUINDAR" and a zero byte: the answer of a qualified chip.
extern const uint8_t kQualificationMagic[8];

// Offsets in the 96-byte status block.
inline constexpr size_t kStatusChipWord = 6;  // 16-bit, little-endian
inline constexpr size_t kStatusMagic = 24;    // 8 bytes
inline constexpr size_t kStatusBlockSize = 96;

struct DeviceInformation {
  std::array<uint8_t, 18> deviceDescriptor{};
  std::vector<uint8_t> configDescriptor;  // wTotalLength bytes
  VideoFunctionRecord videoFunction;      // video devices only
  int32_t reservedKind[2] = {0, 0};
  int32_t commandCapable = 0;
  int32_t extUnitPath = 0;
  int32_t legacyVendorPath = 0;
  int32_t vendorPath = 0;
  int32_t specialDevice = 0;
  int32_t secondUnit = 0;
  int32_t unitId = 0;
  std::array<uint8_t, kStatusBlockSize> statusBlock{};
  std::array<uint8_t, 8> magicCopy{};

  uint16_t ChipWord() const {
    return static_cast<uint16_t>(statusBlock[kStatusChipWord] | (statusBlock[kStatusChipWord + 1] << 8));
  }
  void SetChipWord(uint16_t word) {
    statusBlock[kStatusChipWord] = static_cast<uint8_t>(word);
    statusBlock[kStatusChipWord + 1] = static_cast<uint8_t>(word >> 8);
  }
  uint16_t Vid() const { return static_cast<uint16_t>(deviceDescriptor[8] | (deviceDescriptor[9] << 8)); }
  uint16_t Pid() const { return static_cast<uint16_t>(deviceDescriptor[10] | (deviceDescriptor[11] << 8)); }
  uint16_t Rev() const { return static_cast<uint16_t>(deviceDescriptor[12] | (deviceDescriptor[13] << 8)); }
  uint8_t ManufacturerIndex() const { return deviceDescriptor[14]; }
  uint8_t SerialIndex() const { return deviceDescriptor[16]; }
};

// Builds or (with refresh) rebuilds the context's record: 1 or 0. A record
// already in place stays unless refresh is set.
int ReadDeviceInformation(DeviceContext& context, bool refresh);

}  // namespace device
