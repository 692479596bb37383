// Framing of configuration-area records: the four header forms, decoded and
// written in this one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

// IC type whose audio-codec scripts use the ten-bit header form.
inline constexpr uint8_t kTenBitIcType = 17;

enum class RecordForm : uint8_t {
  Short,           // byte 0 = total length, byte 1 = type
  Long,            // 0xFF, type, u16 LE total length
  SmallCacheCode,  // 0xFF, 0xE7, u16 LE total length (type 0x27)
  TenBit,          // length bits 0-7, type bits 0-5 + length bits 8-9
};

struct RecordHeader {
  RecordForm form = RecordForm::Short;
  uint8_t type = 0;
  uint16_t length = 0;      // as recorded: byte 0, 255 for the long form, 0x3FF for small-cache code
  uint32_t realLength = 0;  // bytes the record occupies, header included
};

// Header bytes of each form; a record shorter than its form's header is not
// a record (a zero length would stall every walk).
inline constexpr uint32_t kShortHeaderSize = 2;
inline constexpr uint32_t kLongHeaderSize = 4;
inline constexpr uint32_t kSmallCacheHeadSize = 8;
inline constexpr uint32_t kTenBitMinSize = 4;

bool IsTenBitType(uint8_t type);
bool IsLongFormType(uint8_t type);  // 0x4B, 0x4C, 0x4D, 0x50

// Decodes the header of the record at p; `avail` bytes are readable there.
// Fails when the header itself does not fit or names an impossible length.
// It does not check that the whole record fits: callers compare realLength
// with what they hold. Ten-bit records are recognised only for the IC type
// that uses them, so a script of 256 bytes or more is not mistaken for a
// short or long record.
bool DecodeRecordHeader(const uint8_t* p, size_t avail, uint8_t icType, RecordHeader& out);

// Generic header write: lengths above 1022 are written as 1023 (the real
// length lives elsewhere); byte 1 carries length bits 8-9 only then.
void WriteGenericHeader(uint8_t* p, uint32_t length, uint8_t type);

inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace image
