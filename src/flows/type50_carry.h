// The per-unit descriptor of type 0x50 that one product keeps in its flash
// configuration area: found in the area read from the flash and put into the
// image's area before the image is written. Every walk stays inside the bytes
// it was given.
#pragma once

#include <cstdint>
#include <vector>

namespace flows {

inline constexpr uint8_t kType50 = 0x50;
inline constexpr uint32_t kType50MaxPayload = 16;
inline constexpr uint32_t kAreaCountOffset = 5;
inline constexpr uint32_t kAreaFirstDescriptor = 6;

// The payload of the first long-form descriptor of type 0x50 in the area;
// false when there is none, or when it is longer than 16 bytes or runs past
// the end of the bytes given.
bool FindType50Payload(const uint8_t* area, uint32_t areaLen, std::vector<uint8_t>& payload);
// Overwrites the first type 0x50 descriptor of the area in place or appends
// one behind the last descriptor (counting it in byte 5); false when the
// area cannot hold it.
bool PutType50(uint8_t* area, uint32_t areaLen, const std::vector<uint8_t>& payload);

}  // namespace flows
