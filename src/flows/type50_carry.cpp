// Type 0x50 descriptor carry-over between the flash area and the image.
#include "flows/type50_carry.h"

#include <cstring>

namespace flows {

namespace {

struct Desc {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint8_t type = 0;
  bool longForm = false;
};

// Header of the descriptor at `o`: its length byte, or 0xFF, the type and a
// 16-bit little-endian length. False when it does not fit in the bytes.
bool ReadDesc(const uint8_t* a, uint32_t len, uint32_t o, Desc& d) {
  if (o + 2 > len) return false;
  d.offset = o;
  if (a[o] == 0xFF) {
    if (o + 4 > len) return false;
    d.longForm = true;
    d.type = a[o + 1];
    d.length = static_cast<uint32_t>(a[o + 2] | a[o + 3] << 8);
  } else {
    d.longForm = false;
    d.type = a[o + 1];
    d.length = a[o];
  }
  return d.length >= 2 && o + d.length <= len;
}

}  // namespace

bool FindType50Payload(const uint8_t* area, uint32_t areaLen, std::vector<uint8_t>& payload) {
  payload.clear();
  if (areaLen <= kAreaFirstDescriptor) return false;
  uint32_t count = area[kAreaCountOffset];
  uint32_t o = kAreaFirstDescriptor;
  for (uint32_t i = 0; i < count; ++i) {
    Desc d;
    if (!ReadDesc(area, areaLen, o, d)) return false;
    if (d.longForm && d.type == kType50) {
      if (d.length < 4 || d.length - 4 > kType50MaxPayload) return false;
      payload.assign(area + o + 4, area + o + d.length);
      return true;
    }
    o += d.length;
  }
  return false;
}

bool PutType50(uint8_t* area, uint32_t areaLen, const std::vector<uint8_t>& payload) {
  if (areaLen <= kAreaFirstDescriptor || payload.size() > kType50MaxPayload) return false;
  uint32_t count = area[kAreaCountOffset];
  uint32_t o = kAreaFirstDescriptor;
  uint32_t want = static_cast<uint32_t>(payload.size()) + 4;
  for (uint32_t i = 0; i < count; ++i) {
    Desc d;
    if (!ReadDesc(area, areaLen, o, d)) return false;
    if (d.longForm && d.type == kType50) {
      // In place only when the new record has the room of the old one.
      if (d.length != want) return false;
      std::memcpy(area + o + 4, payload.data(), payload.size());
      return true;
    }
    o += d.length;
  }
  if (o + want > areaLen || count >= 0xFF) return false;
  area[o] = 0xFF;
  area[o + 1] = kType50;
  area[o + 2] = static_cast<uint8_t>(want);
  area[o + 3] = static_cast<uint8_t>(want >> 8);
  std::memcpy(area + o + 4, payload.data(), payload.size());
  area[kAreaCountOffset] = static_cast<uint8_t>(count + 1);
  // The area length must cover the new record, or the chip would not see it.
  uint32_t areaLength = static_cast<uint32_t>(area[3] | area[4] << 8);
  if (areaLength == o) {
    area[3] = static_cast<uint8_t>(o + want);
    area[4] = static_cast<uint8_t>((o + want) >> 8);
  }
  return true;
}

}  // namespace flows
