// Sample .rfw images from a description.
#include "image/rfw_builder.h"

#include <algorithm>

#include "image/desc_area.h"

namespace image {

namespace {

// Offset of the image header inside the code bytes. BuildRfwImage writes the header only when the
// code region reaches past 0x1008.
constexpr size_t kVersionOffset = 0x1000;
// Where each byte of the version text lies in the image header.
constexpr size_t kVersionPositions[5] = {3, 5, 4, 7, 6};

// Appends a three-byte head record: length 3, type, value. A negative value means the record is
// absent, so nothing is appended; the record count in BuildRfwArea follows the same rule.
void PutByteInfo(std::vector<uint8_t>& head, uint8_t type, int value) {
  if (value < 0) return;
  head.insert(head.end(), {3, type, static_cast<uint8_t>(value)});
}

// False when the descriptor refuses the text or the writer refuses the descriptor. The text's
// bytes are used as they are, with no conversion.
bool AddString(CDescArea& w, uint8_t type, const std::string& text) {
  CDescString s(type);
  return s.SetString(reinterpret_cast<const uint8_t*>(text.data()), text.size()) && w.AddDescriptor(s);
}

}  // namespace

// Builds a head in memory and opens it as a source, so that BeginArea takes its identity. It then
// adds the descriptors in a fixed order and serialises them. Byte 2 packs the part kind into bits
// 0-2 and the IC type above them: kind 2 with type 21 gives 0xAA.
bool BuildRfwArea(const RfwDescription& d, std::vector<uint8_t>& area) {
  // The writer starts from the identity of an existing area: give it the
  // head records of the one described.
  std::vector<uint8_t> head = {d.storageCode, 0xA5, static_cast<uint8_t>((d.partKind & 7) | (d.icType << 3)), 0, 0, 0,
                               6, 0x2F, 0, 0, static_cast<uint8_t>(d.secondWord), static_cast<uint8_t>(d.secondWord >> 8)};
  PutByteInfo(head, kTypeEEPInfo, d.eepInfo);
  // The BankCopyInfo record exists only for IC types 25 and 26, and the record count below repeats
  // the same test.
  if (d.icType == 25 || d.icType == 26) PutByteInfo(head, kTypeBankCopyInfo, d.bankCopyInfo);
  PutByteInfo(head, kTypeForceUpdateInfo, d.forceUpdateInfo);
  const size_t records = 1 + (d.eepInfo >= 0) + ((d.icType == 25 || d.icType == 26) && d.bankCopyInfo >= 0) +
                         (d.forceUpdateInfo >= 0);
  // Bytes 3-4 hold the head length and byte 5 the record count, so both are filled only after
  // every record is appended. The defaults give a 15-byte head with 2 records.
  PutLE16(&head[3], static_cast<uint32_t>(head.size()));
  head[5] = static_cast<uint8_t>(records);

  CDescArea source;
  source.Open(head.data(), head.size());
  CDescArea w;
  w.BeginArea(source);
  if (!d.manufacturer.empty() && !AddString(w, kTypeStringManu, d.manufacturer)) return false;
  if (!d.product.empty() && !AddString(w, kTypeStringProd, d.product)) return false;
  if (!d.serial.empty() && !AddString(w, kTypeStringSN, d.serial)) return false;
  if (!d.iad.empty() && !AddString(w, kTypeStringIAD, d.iad)) return false;
  CDescVIDPID vp;
  vp.Set(d.vid, d.pid, d.rev);
  if (!w.AddDescriptor(vp)) return false;
  if (d.smallCacheCode > 0) {
    std::vector<uint8_t> code(d.smallCacheCode);
    // Filler code runs 0x90, 0x95, 0x9A and so on, wrapping at 256.
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(0x90 + i * 5);
    CDescSmallCachecode sc;
    if (!sc.SetCode(code.data(), code.size()) || !w.AddDescriptor(sc)) return false;
  }
  if (d.codeBlock > 0) {
    std::vector<uint8_t> code(d.codeBlock);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(0x30 + i * 3);
    CDescCodeInfo ci(kTypeCodeInfo);
    if (!ci.SetCode(code.data(), code.size()) || !w.AddDescriptor(ci)) return false;
  }
  std::vector<uint8_t> out(0x20000, 0xFF);
  if (!w.GetConfigData(out.data(), out.size())) return false;
  out.resize(static_cast<size_t>(w.WrittenAreaLength()) + w.CodeBlockLength());
  // The chip identifier goes into output bytes 8-9 after serialisation, overriding whatever the
  // writer put there.
  if (d.chipId >= 0) PutLE16(&out[8], static_cast<uint32_t>(d.chipId));
  area = std::move(out);
  return true;
}

bool BuildRfwImage(const RfwDescription& d, std::vector<uint8_t>& image) {
  std::vector<uint8_t> area;
  if (!BuildRfwArea(d, area)) return false;
  if (d.areaOnly) {
    image.assign(std::max<size_t>(d.imageSize, area.size()), 0xFF);
    std::copy(area.begin(), area.end(), image.begin());
    return true;
  }
  const size_t areaEnd = d.configAddress + area.size();
  const bool tagClear = d.tagAddress + 2 <= d.configAddress || d.tagAddress >= areaEnd;
  // Refuses a layout where the area or the two tag bytes run past the image, or where the tag
  // overlaps the area. With the defaults and a 0x100-byte area, the area ends at 0xF100 and the
  // tag ends exactly at 0xF000.
  if (areaEnd > d.imageSize || d.tagAddress + 2 > d.imageSize || !tagClear) return false;
  image.assign(d.imageSize, 0xFF);
  // Code: a pattern that is neither blank nor constant, up to the tag or the
  // area, whichever comes first.
  const size_t codeEnd = std::min<size_t>(d.tagAddress, d.configAddress);
  for (size_t i = 0; i < codeEnd; ++i) image[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) ^ 0x5C);
  if (kVersionOffset + 8 <= codeEnd) {
    image[kVersionOffset + 0] = 0x02;
    image[kVersionOffset + 1] = 0x00;
    image[kVersionOffset + 2] = 0x00;
    // Version byte 0 lands at +3, then the rest at +5, +4, +7 and +6, which is the order the
    // report reads them back in.
    for (size_t i = 0; i < 5; ++i) image[kVersionOffset + kVersionPositions[i]] = d.version[i];
  }
  // The tag never lies below codeEnd, so an untagged image keeps 0xFF there.
  if (d.tagged) {
    image[d.tagAddress] = 0x55;
    image[d.tagAddress + 1] = 0xAA;
  }
  std::copy(area.begin(), area.end(), image.begin() + d.configAddress);
  return true;
}

}  // namespace image
