// Byte-level builders for small configuration areas and images in tests,
// written out by hand so that the reader is not tested against its own writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace image_test {

using Bytes = std::vector<uint8_t>;

// Appends `part` to `out` element by element: GCC 12 at -O2 misreads the
// bounds of vector::insert from a small vector here and warns
// (-Warray-bounds) about a copy that stays inside both buffers.
template <typename Range>
inline void Append(Bytes& out, const Range& part) {
  out.reserve(out.size() + part.size());
  for (auto c : part) out.push_back(static_cast<uint8_t>(c));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) Append(out, p);
  return out;
}

inline Bytes Header(uint8_t storage, uint8_t sig, uint8_t part, uint8_t ic, uint16_t len, uint8_t count) {
  return {storage, sig, static_cast<uint8_t>(part | (ic << 3)), static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
          count};
}
inline Bytes HWAP(uint16_t id, uint16_t second) {
  return {6, 0x2F, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(second),
          static_cast<uint8_t>(second >> 8)};
}
inline Bytes ByteInfo(uint8_t type, uint8_t v) { return {3, type, v}; }
inline Bytes Str(uint8_t type, const std::string& text, uint8_t descType = 3) {
  Bytes b{static_cast<uint8_t>(text.size() + 4), type, static_cast<uint8_t>(text.size() + 2), descType};
  Append(b, text);
  return b;
}
inline Bytes VidPid(uint16_t v, uint16_t p, uint16_t r) {
  return {8, 4, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(p),
          static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8)};
}
// A short record of the given total length whose payload counts up from `seed`.
inline Bytes Rec(uint8_t len, uint8_t type, uint8_t seed = 0x10) {
  Bytes b{len, type};
  for (int i = 2; i < len; ++i) b.push_back(static_cast<uint8_t>(seed + i));
  return b;
}
inline Bytes LongRec(uint8_t type, uint16_t total, uint8_t seed = 0x40) {
  Bytes b{0xFF, type, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8)};
  for (int i = 4; i < total; ++i) b.push_back(static_cast<uint8_t>(seed + i));
  return b;
}
inline Bytes SmallCache(const Bytes& code, uint16_t offsetField = 0) {
  const uint16_t total = static_cast<uint16_t>(code.size() + 8);
  Bytes b{0xFF, 0xE7, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(offsetField),
          static_cast<uint8_t>(offsetField >> 8), static_cast<uint8_t>(code.size()),
          static_cast<uint8_t>(code.size() >> 8)};
  Append(b, code);
  return b;
}
inline Bytes CodeInfo(uint8_t type, uint16_t off, uint16_t len) {
  return {6, type, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(len),
          static_cast<uint8_t>(len >> 8)};
}
inline Bytes TenBit(uint8_t type, size_t scriptLen, uint16_t trailing) {
  const size_t l = scriptLen + 4;
  Bytes b{static_cast<uint8_t>(l & 0xFF), static_cast<uint8_t>((type & 0x3F) | ((l >> 2) & 0xC0))};
  for (size_t i = 0; i < scriptLen; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  b.push_back(static_cast<uint8_t>(trailing >> 8));
  b.push_back(static_cast<uint8_t>(trailing));
  return b;
}

// An area: header (length and count computed from the records) and records.
inline Bytes Area(uint8_t storage, uint8_t ic, std::initializer_list<Bytes> records, uint8_t part = 2,
                  uint8_t sig = 0xA5) {
  Bytes body;
  uint8_t count = 0;
  for (const Bytes& r : records) {
    Append(body, r);
    ++count;
  }
  Bytes a = Header(storage, sig, part, ic, static_cast<uint16_t>(body.size() + 6), count);
  Append(a, body);
  return a;
}

// An image of `size` bytes of 0xFF (code filler 0x00 below `at`) with `area` at `at`.
inline Bytes Image(size_t size, size_t at, const Bytes& area, uint8_t codeFill = 0x00) {
  Bytes img(size, 0xFF);
  for (size_t i = 0; i < at && i < size; ++i) img[i] = static_cast<uint8_t>(codeFill + i * 13);
  for (size_t i = 0; i < area.size() && at + i < size; ++i) img[at + i] = area[i];
  return img;
}

}  // namespace image_test
