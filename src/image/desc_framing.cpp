// Framing of configuration-area records.
#include "image/desc_framing.h"

namespace image {

namespace {
// Type 0x27 with length bits 8-9 both set gives byte 1 = 0xE7, the small-cache code marker.
constexpr uint8_t kSmallCacheType = 0x27;
constexpr uint32_t kTenBitMarker = 0x3FF;
// 0x1FF means byte 0 = 0xFF with length bits 8-9 = 01, so only type bytes 0x40-0x7F reach the long
// form, e.g. FF 4B.
constexpr uint32_t kLongMarker = 0x1FF;
}  // namespace

bool IsTenBitType(uint8_t type) { return type >= 0x1B && type <= 0x21; }

bool IsLongFormType(uint8_t type) { return type == 0x4B || type == 0x4C || type == 0x4D || type == 0x50; }

// The forms are tried in a fixed order: ten-bit first, then small-cache, then long, else short.
// Example: FF 4B 20 00 gives l = 0x1FF, the long form, with realLength 32.
bool DecodeRecordHeader(const uint8_t* p, size_t avail, uint8_t icType, RecordHeader& out) {
  if (p == nullptr || avail < kShortHeaderSize) return false;
  const uint32_t l = (static_cast<uint32_t>(p[1] & 0xC0) << 2) | p[0];
  RecordHeader h;
  if (icType == kTenBitIcType && IsTenBitType(p[1] & 0x3F)) {
    h.form = RecordForm::TenBit;
    h.type = p[1] & 0x3F;
    h.length = static_cast<uint16_t>(l);
    h.realLength = l;
    if (h.realLength < kTenBitMinSize) return false;
  } else if (l == kTenBitMarker && (p[1] & 0x3F) == kSmallCacheType) {
    if (avail < kLongHeaderSize) return false;
    h.form = RecordForm::SmallCacheCode;
    h.type = kSmallCacheType;
    h.length = static_cast<uint16_t>(kTenBitMarker);
    h.realLength = GetLE16(p + 2);
    if (h.realLength < kSmallCacheHeadSize) return false;
  } else if (l == kLongMarker) {
    if (avail < kLongHeaderSize) return false;
    h.form = RecordForm::Long;
    h.type = p[1];
    h.length = 255;
    h.realLength = GetLE16(p + 2);
    if (h.realLength < kLongHeaderSize) return false;
  } else {
    h.form = RecordForm::Short;
    h.type = p[1];
    h.length = p[0];
    h.realLength = p[0];
    if (h.realLength < kShortHeaderSize) return false;
  }
  out = h;
  return true;
}

// Example: length 6 with type 0x4B writes 06 4B; length 1100 writes FF followed by (type & 0x3F) |
// 0xC0.
void WriteGenericHeader(uint8_t* p, uint32_t length, uint8_t type) {
  if (length > 1022) length = 1023;
  p[0] = static_cast<uint8_t>(length & 0xFF);
  p[1] = length < 1023 ? type : static_cast<uint8_t>((type & 0x3F) | ((length >> 2) & 0xC0));
}

}  // namespace image
