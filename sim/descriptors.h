// USB descriptors of an emulated device, built from the USB audio class 1.0
// and video class 1.1 layouts: the device descriptor, the configuration
// descriptor with the function's control interface and the command extension
// unit, and the string descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Unit IDs the descriptors give the command units.
inline constexpr uint8_t kAudioCommandUnitId = 2;
inline constexpr uint8_t kVideoCommandUnitId = 3;
inline constexpr uint8_t kVideoSecondUnitId = 4;

struct DescriptorSetup {
  bool video = false;
  uint16_t vid = 0, pid = 0, rev = 0;
  uint16_t makerVid = 0xFFFF;  // audio: the extension unit's 16-bit code
  uint8_t interfaceNumber = 0; // the control interface (first interface of the function)
  bool commandUnit = true;     // offer the command extension unit
  bool secondUnit = false;     // video: the second extension unit beside it
  std::string manufacturer, product, serial;
};

std::vector<uint8_t> DeviceDescriptor(const DescriptorSetup& d);
std::vector<uint8_t> ConfigurationDescriptor(const DescriptorSetup& d);
// index 0: the language list (0x0409); 1 manufacturer, 2 product, 3 serial
// number; empty when there is no such string.
std::vector<uint8_t> StringDescriptor(const DescriptorSetup& d, uint8_t index);

}  // namespace sim
