// Builds device and configuration descriptors for the discovery tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "device/descriptor_walk.h"

namespace device_test {

class ConfigBuilder {
 public:
  // Starts with a 9-byte configuration descriptor: one interface, configuration value 1,
  // attributes 0x80 and bMaxPower 50. Bytes 2 and 3 (wTotalLength) stay zero until Build fills
  // them.
  ConfigBuilder() { bytes_ = {9, 0x02, 0, 0, 1, 1, 0, 0x80, 50}; }

  ConfigBuilder& Raw(std::initializer_list<uint8_t> d) {
    bytes_.insert(bytes_.end(), d);
    return *this;
  }
  // An interface association; the default class 14 with subclass 3 is the video class's interface
  // collection.
  ConfigBuilder& Association(uint8_t first, uint8_t count, uint8_t cls = 14, uint8_t sub = 3) {
    return Raw({8, 0x0B, first, count, cls, sub, 0, 0});
  }
  ConfigBuilder& Interface(uint8_t number, uint8_t alt, uint8_t cls, uint8_t sub) {
    return Raw({9, 0x04, number, alt, 0, cls, sub, 0, 0});
  }
  ConfigBuilder& VideoHeader() { return Raw({13, 0x24, 1, 0x00, 0x01, 0x40, 0, 0, 0, 0, 0, 1, 1}); }
  // A video extension unit with one input pin and a two-byte bmControls.
  ConfigBuilder& VideoUnit(uint8_t id, const uint8_t* code, uint8_t numControls = 16, uint8_t controlSize = 2,
                           uint8_t controlsByte1 = 0x06) {
    // bLength starts as 0 and is set once the size is known: 4 + 16 + 4 + controlSize + 1, which
    // is 27 with the defaults.
    std::vector<uint8_t> d = {0, 0x24, 6, id};
    // code must point to at least 16 bytes.
    d.insert(d.end(), code, code + 16);
    d.push_back(numControls);
    d.push_back(1);  // bNrInPins
    d.push_back(1);  // baSourceID
    d.push_back(controlSize);
    // In bmControls, byte 1 gets controlsByte1 and every other byte gets 0xFF, so the defaults
    // give {0xFF, 0x06}.
    for (uint8_t i = 0; i < controlSize; ++i) d.push_back(i == 1 ? controlsByte1 : 0xFF);
    d.push_back(0);  // iExtension
    d[0] = static_cast<uint8_t>(d.size());
    bytes_.insert(bytes_.end(), d.begin(), d.end());
    return *this;
  }
  ConfigBuilder& AudioUnit(uint8_t subtype, uint8_t id, uint16_t code) {
    return Raw({13, 0x24, subtype, id, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), 1, 1, 1, 1, 0, 0, 0});
  }
  ConfigBuilder& Endpoint() { return Raw({7, 0x05, 0x81, 3, 16, 0, 8}); }

  // Bytes with wTotalLength set to their size (or to `total` when given).
  std::vector<uint8_t> Build(int total = -1) const {
    std::vector<uint8_t> out = bytes_;
    // A given total lets a test declare a length that differs from the real byte count. The value
    // is written little-endian and wraps above 65535.
    uint16_t length = static_cast<uint16_t>(total < 0 ? out.size() : total);
    out[2] = static_cast<uint8_t>(length);
    out[3] = static_cast<uint8_t>(length >> 8);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> DeviceDescriptor(uint8_t cls = 0xEF, uint8_t sub = 2, uint8_t protocol = 1,
                                             uint16_t vid = 0x1234, uint16_t pid = 0x5678) {
  // VID and PID go little-endian into bytes 8 to 11; the defaults 0xEF, 2, 1 mark a composite
  // device that uses interface associations.
  return {18, 1, 0x00, 0x02, cls, sub, protocol, 64, static_cast<uint8_t>(vid), static_cast<uint8_t>(vid >> 8),
          static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8), 0x00, 0x01, 1, 2, 3, 1};
}

// A composite camera: video function at interfaces n and n + 1.
inline ConfigBuilder VideoCamera(uint8_t n = 0) {
  ConfigBuilder b;
  // Only the association, the video control interface and its header are added; callers chain
  // further descriptors onto the returned builder.
  b.Association(n, 2).Interface(n, 0, 14, 1).VideoHeader();
  return b;
}

}  // namespace device_test
