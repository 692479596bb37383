// USB descriptors of an emulated device, built from the USB audio class 1.0
// and video class 1.1 layouts: the device descriptor, the configuration
// descriptor with the function's control interface and the command extension
// unit, and the string descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Unit IDs the descriptors give the command units.
inline constexpr uint8_t kAudioCommandUnitId = 2;
inline constexpr uint8_t kVideoCommandUnitId = 3;
inline constexpr uint8_t kVideoSecondUnitId = 4;

// A configuration descriptor as a real device returns it (Descriptors=<file>),
// with what the bench needs of it: the control interfaces that become
// function nodes and the command unit the chip answers on.
struct PresentedConfiguration {
  struct ControlInterface {
    uint8_t number = 0;
    bool video = false;  // video control (14/1), else audio control (1/1)
  };
  std::vector<uint8_t> bytes;                       // wTotalLength bytes
  std::vector<ControlInterface> controlInterfaces;  // alternate setting 0, in their order
  bool associations = false;                        // holds interface association descriptors
  uint8_t commandUnit = 0;                          // unit ID of the command extension unit
  ControlInterface commandInterface;                // the control interface that holds it
};

// Reads a raw configuration descriptor: its lengths must add up to
// wTotalLength, which must be the size of the bytes, and it must declare the
// command unit the chip answers on: an audio extension unit whose code is
// `makerVid`, or a video extension unit with the command unit's code (the
// first found in descriptor order). False with `why` otherwise.
bool ParsePresentedConfiguration(const std::vector<uint8_t>& bytes, uint16_t makerVid, PresentedConfiguration& out,
                                 std::string& why);

struct DescriptorSetup {
  bool video = false;
  uint16_t vid = 0, pid = 0, rev = 0;
  uint16_t makerVid = 0xFFFF;  // audio: the extension unit's 16-bit code
  uint8_t interfaceNumber = 0; // the control interface (first interface of the function)
  bool commandUnit = true;     // offer the command extension unit
  bool secondUnit = false;     // video: the second extension unit beside it
  std::string manufacturer, product, serial;
  // A real device's configuration in place of the one built from the above
  // (video, interfaceNumber, commandUnit and secondUnit then do not apply).
  std::shared_ptr<const PresentedConfiguration> presented;
};

std::vector<uint8_t> DeviceDescriptor(const DescriptorSetup& d);
std::vector<uint8_t> ConfigurationDescriptor(const DescriptorSetup& d);
// index 0: the language list (0x0409); 1 manufacturer, 2 product, 3 serial
// number; empty when there is no such string.
std::vector<uint8_t> StringDescriptor(const DescriptorSetup& d, uint8_t index);

}  // namespace sim
