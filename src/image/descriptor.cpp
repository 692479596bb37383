// The descriptor family: base class, the variable-length classes and the
// factory. Fixed-size layouts are in desc_layouts.cpp.
#include "image/descriptor.h"

#include <cstdio>
#include <cstring>

namespace image {

namespace {

// The width is a minimum: Hex(0x2F, 2) gives "0x2F" and Hex(5, 4) gives "0x0005"; 16 bytes hold
// "0x", eight digits and the terminator.
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

std::string Dec(uint32_t v) { return std::to_string(v); }

// Bytes are written as space-separated pairs, at most `max` of them, with " ..." when some were
// left out; buf holds a space, two digits and the terminator.
std::string HexBytes(const uint8_t* p, size_t n, size_t max = 32) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n && i < max; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  if (n > max) s += " ...";
  return s;
}

}  // namespace

// ---- CDescriptor ------------------------------------------------------------

CDescriptor::~CDescriptor() = default;

// icType 0 keeps the ten-bit form out, so a record decodes as short, long or small-cache. All
// `size` bytes go to raw_, and realLength is not compared with size here.
bool CDescriptor::DecodeGeneric(const uint8_t* p, size_t size, RecordHeader& h) {
  if (!DecodeRecordHeader(p, size, /*icType=*/0, h)) return false;
  type_ = h.type;
  length_ = h.length;
  extendedLength_ = h.form == RecordForm::Short ? 0 : static_cast<uint16_t>(h.realLength);
  raw_.assign(p, p + size);
  return true;
}

int CDescriptor::ParseRecord(const uint8_t* p, size_t size) {
  RecordHeader h;
  return DecodeGeneric(p, size, h) ? 1 : 0;
}

// A base record reports no fields.
void CDescriptor::Describe(std::vector<DescField>&) const {}

// ---- CDescDummy ---------------------------------------------------------------

std::unique_ptr<CDescDummy> CDescDummy::FromRecord(const RecordHeader& h, const uint8_t* p) {
  // Copies h.realLength bytes from p, so the caller must hold that many bytes there. The recorded
  // length fields are kept so the record can be written back byte for byte.
  auto d = std::make_unique<CDescDummy>(h.type);
  d->length_ = h.length;
  d->extendedLength_ = h.form == RecordForm::Short ? 0 : static_cast<uint16_t>(h.realLength);
  d->raw_.assign(p, p + h.realLength);
  return d;
}

int CDescDummy::ParseRecord(const uint8_t* p, size_t size) { return CDescriptor::ParseRecord(p, size); }

// Writes the kept bytes back unchanged, header included, so a record no class understands is
// rewritten exactly as read; it fails only when room is short.
int CDescDummy::BuildRecord(uint8_t* p, size_t room) {
  if (raw_.size() > room) return 0;
  if (!raw_.empty()) std::memcpy(p, raw_.data(), raw_.size());
  return 1;
}

void CDescDummy::Describe(std::vector<DescField>& out) const {
  out.push_back({"bytes", Dec(static_cast<uint32_t>(raw_.size()))});
  // The payload skips the two header bytes and shows at most 24 of them.
  if (raw_.size() > 2) out.push_back({"payload", HexBytes(raw_.data() + 2, raw_.size() - 2, 24)});
}

// ---- CDescGlobal ---------------------------------------------------------------

int CDescGlobal::ParseRecord(const uint8_t* p, size_t size) {
  // The area header has no generic framing: storage type, signature, a byte split into part kind
  // (bits 0-2) and IC type (bits 3-7), a little-endian area length and a count. Example: byte 2 =
  // 0x8B gives part kind 3 and IC type 17.
  if (size < 6) return 0;
  length_ = 6;
  type_ = 0;
  storageType = p[0];
  signature = p[1];
  partKind = p[2] & 0x07;
  icType = p[2] >> 3;
  areaLength = GetLE16(p + 3);
  count = p[5];
  raw_.assign(p, p + 6);
  return 1;
}

// This is the inverse of ParseRecord. icType is shifted into bits 3-7 of a single byte, so only
// its low five bits survive.
int CDescGlobal::BuildRecord(uint8_t* p, size_t room) {
  if (room < 6) return 0;
  p[0] = storageType;
  p[1] = signature;
  p[2] = static_cast<uint8_t>((partKind & 7) | (icType << 3));
  PutLE16(p + 3, areaLength);
  p[5] = count;
  length_ = 6;
  return 1;
}

void CDescGlobal::Describe(std::vector<DescField>& out) const {
  out.push_back({"storage type", Hex(storageType, 2)});
  out.push_back({"signature", Hex(signature, 2)});
  out.push_back({"part kind", Dec(partKind)});
  out.push_back({"IC type", Dec(icType)});
  out.push_back({"area length", Dec(areaLength)});
  out.push_back({"count", Dec(count)});
}

// ---- CDescString ------------------------------------------------------------

const char* CDescString::ClassName() const {
  switch (type_) {
    case kTypeStringManu: return "CDescStringManu";
    case kTypeStringProd: return "CDescStringProd";
    case kTypeStringSN: return "CDescStringSN";
    case kTypeStringUBistName: return "CDescStringUBistName";
    case kTypeStringIAD: return "CDescStringIAD";
    default: return "CDescString";
  }
}

int CDescString::ParseRecord(const uint8_t* p, size_t size) {
  RecordHeader h;
  // A string record is length, type, S, descriptor type, then S - 2 text bytes. It must be in
  // short form and at least 4 bytes long.
  if (!DecodeGeneric(p, size, h) || h.form != RecordForm::Short || size < 4) return 0;
  const size_t s = p[2];
  // S counts its own two bytes, and the record is exactly S + 2 long.
  if (s < 2 || s + 2 != size || s - 2 > kMaxStringChars) return 0;
  descType_ = p[3];
  text_.assign(reinterpret_cast<const char*>(p + 4), s - 2);
  return 1;
}

// Only the text changes; the descriptor type byte and the type number stay as they were.
int CDescString::SetString(const uint8_t* bytes, size_t n) {
  if (n > kMaxStringChars) return 0;
  text_.assign(reinterpret_cast<const char*>(bytes), n);
  return 1;
}

// The lengths follow the text: 6 text bytes give S = 8 and a 10-byte record. The header goes in
// last, through WriteGenericHeader.
int CDescString::BuildRecord(uint8_t* p, size_t room) {
  const size_t s = text_.size() + 2;
  if (room < s + 2) return 0;
  p[2] = static_cast<uint8_t>(s);
  p[3] = descType_;
  if (!text_.empty()) std::memcpy(p + 4, text_.data(), text_.size());
  length_ = static_cast<uint16_t>(s + 2);
  extendedLength_ = 0;
  WriteGenericHeader(p, length_, type_);
  return 1;
}

void CDescString::Describe(std::vector<DescField>& out) const {
  out.push_back({"bLength", Dec(StringLength())});
  out.push_back({"bDescriptorType", Dec(descType_)});
  std::string shown;
  // Bytes outside printable ASCII are shown as dots.
  for (char c : text_) shown += (c >= 0x20 && c < 0x7F) ? c : '.';
  out.push_back({"string", "\"" + shown + "\""});
}

// ---- CDescTenBitScript --------------------------------------------------------

const char* CDescTenBitScript::ClassName() const {
  // Types 27-33 are 0x1B-0x21, the range IsTenBitType accepts.
  switch (type_) {
    case 27: return "CDescI2SCodecCommonSetting";
    case 28: return "CDescI2SCodecStartInSetting";
    case 29: return "CDescI2SCodecCloseInSetting";
    case 30: return "CDescI2SCodecStartOutSetting";
    case 31: return "CDescI2SCodecCloseOutSetting";
    case 32: return "CDescI2SCodecCloseAllSetting";
    case 33: return "CDescI2SCodecSuspendSetting";
    default: return "CDescTenBitScript";
  }
}

// The ten-bit length must equal size exactly. The last two bytes form a big-endian trailing value,
// and the script is whatever lies between them and the header; payloadLength_ counts both.
// Example: a 300-byte record holds a 296-byte script.
int CDescTenBitScript::ParseRecord(const uint8_t* p, size_t size) {
  if (p == nullptr || size < kTenBitMinSize) return 0;
  const size_t l = (static_cast<size_t>(p[1] & 0xC0) << 2) | p[0];
  if (l != size) return 0;
  type_ = p[1] & 0x3F;
  length_ = static_cast<uint16_t>(l);
  extendedLength_ = 0;
  payloadLength_ = static_cast<uint16_t>(l - 2);
  // size >= 4 keeps p + l - 2 at or after p + 2, so an empty script is the smallest case.
  script_.assign(p + 2, p + l - 2);
  trailingValue = static_cast<uint16_t>((p[l - 2] << 8) | p[l - 1]);
  raw_.assign(p, p + size);
  return 1;
}

int CDescTenBitScript::SetScript(const uint8_t* bytes, size_t n) {
  // The record adds 4 bytes to the script, and 1023 is the most that ten length bits can carry.
  if (n > kMaxTenBitScript || n + 4 > 1023) return 0;
  script_.assign(bytes, bytes + n);
  return 1;
}

// Unlike WriteGenericHeader, this always puts length bits 8-9 in byte 1. Example: a 296-byte
// script gives l = 300 = 0x12C, written as 2C and type | 0x40, e.g. 5B for type 27.
int CDescTenBitScript::BuildRecord(uint8_t* p, size_t room) {
  const size_t l = script_.size() + 4;
  if (l > 1023 || room < l) return 0;
  length_ = static_cast<uint16_t>(l);
  p[0] = static_cast<uint8_t>(l & 0xFF);
  p[1] = static_cast<uint8_t>((type_ & 0x3F) | ((l >> 2) & 0xC0));
  if (!script_.empty()) std::memcpy(p + 2, script_.data(), script_.size());
  p[l - 2] = static_cast<uint8_t>(trailingValue >> 8);
  p[l - 1] = static_cast<uint8_t>(trailingValue);
  return 1;
}

void CDescTenBitScript::Describe(std::vector<DescField>& out) const {
  out.push_back({"script length", Dec(static_cast<uint32_t>(script_.size()))});
  out.push_back({"script", HexBytes(script_.data(), script_.size(), 24)});
  out.push_back({"trailing value", Hex(trailingValue, 4)});
}

// ---- CDescSmallCachecode -------------------------------------------------------

int CDescSmallCachecode::ParseRecord(const uint8_t* p, size_t size) {
  // Header layout: FF E7, u16 LE total length, u16 LE code offset, u16 LE code length, then the
  // code. The total must equal size and be the code length + 8. Example: 100 code bytes give a
  // 108-byte record.
  RecordHeader h;
  if (!DecodeRecordHeader(p, size, 0, h) || h.form != RecordForm::SmallCacheCode || size < kSmallCacheHeadSize)
    return 0;
  const size_t ext = GetLE16(p + 2);
  const size_t codeLen = GetLE16(p + 6);
  if (ext != size || codeLen + kSmallCacheHeadSize != ext || codeLen > kMaxSmallCacheCode) return 0;
  type_ = kTypeSmallCacheCode;
  extendedLength_ = static_cast<uint16_t>(ext);
  length_ = extendedLength_;
  // payloadLength_ counts everything after the first four bytes.
  payloadLength_ = static_cast<uint16_t>(ext - 4);
  codeOffset = GetLE16(p + 4);
  code_.assign(p + kSmallCacheHeadSize, p + kSmallCacheHeadSize + codeLen);
  hasCode_ = true;
  raw_.assign(p, p + size);
  return 1;
}

// codeOffset is left as it was.
int CDescSmallCachecode::SetCode(const uint8_t* bytes, size_t n) {
  if (n > kMaxSmallCacheCode) return 0;
  code_.assign(bytes, bytes + n);
  hasCode_ = true;
  // The total length follows the code, so a record built from new code is
  // framed with its own length.
  extendedLength_ = static_cast<uint16_t>(n + kSmallCacheHeadSize);
  return 1;
}

// Without code there is nothing to frame. length_ becomes 0x3FF, the recorded length
// DecodeRecordHeader gives this form.
int CDescSmallCachecode::BuildRecord(uint8_t* p, size_t room) {
  if (!hasCode_) return 0;
  const size_t total = code_.size() + kSmallCacheHeadSize;
  if (room < total) return 0;
  length_ = 0x3FF;
  p[0] = 0xFF;
  p[1] = 0xE7;
  PutLE16(p + 2, extendedLength_);
  PutLE16(p + 4, codeOffset);
  PutLE16(p + 6, static_cast<uint32_t>(code_.size()));
  if (!code_.empty()) std::memcpy(p + kSmallCacheHeadSize, code_.data(), code_.size());
  // After the write, the stored total is set from the code size, the same value SetCode or
  // ParseRecord left before it.
  extendedLength_ = static_cast<uint16_t>(total);
  return 1;
}

void CDescSmallCachecode::Describe(std::vector<DescField>& out) const {
  out.push_back({"total length", Dec(static_cast<uint32_t>(code_.size() + kSmallCacheHeadSize))});
  out.push_back({"code offset", Hex(codeOffset, 4)});
  out.push_back({"code length", Dec(static_cast<uint32_t>(code_.size()))});
}

// ---- CDescCodeInfo -------------------------------------------------------------

int CDescCodeInfo::ParseRecord(const uint8_t* p, size_t size) {
  // A code-information record is exactly 6 bytes: a little-endian code offset and code length. The
  // code bytes are not part of it, and code_ stays empty here.
  RecordHeader h;
  if (!DecodeGeneric(p, size, h) || h.form != RecordForm::Short || size != 6) return 0;
  codeOffset = GetLE16(p + 2);
  codeLength = GetLE16(p + 4);
  return 1;
}

// codeLength follows the code; codeOffset is left for the caller to set.
int CDescCodeInfo::SetCode(const uint8_t* bytes, size_t n) {
  if (n > 0xFFFF) return 0;
  code_.assign(bytes, bytes + n);
  codeLength = static_cast<uint16_t>(n);
  hasCode_ = true;
  return 1;
}

int CDescCodeInfo::BuildRecord(uint8_t* p, size_t room) {
  // The record carries only the offset and length, yet building needs code set through SetCode; a
  // parsed record with no code set is refused.
  if (!hasCode_ || room < 6) return 0;
  length_ = 6;
  PutLE16(p + 2, codeOffset);
  PutLE16(p + 4, codeLength);
  WriteGenericHeader(p, length_, type_);
  return 1;
}

void CDescCodeInfo::Describe(std::vector<DescField>& out) const {
  out.push_back({"code offset", Hex(codeOffset, 4)});
  out.push_back({"code length", Dec(codeLength)});
}

// ---- CDescPresetInfo -----------------------------------------------------------

int CDescPresetInfo::ParseRecord(const uint8_t* p, size_t size) {
  RecordHeader h;
  if (!DecodeGeneric(p, size, h)) return 0;
  // A short record whose length byte is 4 or less is accepted without data; hasData_ stays false,
  // so BuildRecord refuses it later.
  if (h.length <= 4) return 1;  // a record without data
  if (size < kLongHeaderSize) return 0;
  const size_t ext = GetLE16(p + 2);
  // Example: FF 4B 20 00 gives ext = 32 and 28 data bytes; ext must equal size.
  if (ext != size || ext < kLongHeaderSize || ext - kLongHeaderSize > kMaxPresetData) return 0;
  extendedLength_ = static_cast<uint16_t>(ext);
  length_ = extendedLength_;
  data_.assign(p + kLongHeaderSize, p + ext);
  hasData_ = true;
  return 1;
}

int CDescPresetInfo::SetData(const uint8_t* bytes, size_t n) {
  if (n > kMaxPresetData) return 0;
  data_.assign(bytes, bytes + n);
  hasData_ = true;
  return 1;
}

// Always written in long form with the whole type byte. Types 75-77 and 80 are 0x4B-0x4D and 0x50,
// whose bits 6-7 are 01, so DecodeRecordHeader reads the result back as long.
int CDescPresetInfo::BuildRecord(uint8_t* p, size_t room) {
  if (!hasData_) return 0;
  const size_t total = data_.size() + kLongHeaderSize;
  if (room < total) return 0;
  length_ = 0xFF;
  extendedLength_ = static_cast<uint16_t>(total);
  p[0] = 0xFF;
  p[1] = type_;
  PutLE16(p + 2, extendedLength_);
  if (!data_.empty()) std::memcpy(p + kLongHeaderSize, data_.data(), data_.size());
  return 1;
}

void CDescPresetInfo::Describe(std::vector<DescField>& out) const {
  // Type 80, or any other type, is labelled "Run Script Info".
  const char* group = type_ == 75 ? "EQ Info" : type_ == 76 ? "ANC Info" : type_ == 77 ? "DRC Info" : "Run Script Info";
  out.push_back({"group", group});
  out.push_back({"data length", Dec(static_cast<uint32_t>(data_.size()))});
  out.push_back({"data", HexBytes(data_.data(), data_.size(), 24)});
}

// ---- CDescFixed --------------------------------------------------------------

size_t FieldSize(const FieldSpec& f) {
  // A register group is three bytes, so kCodec0's 14 groups take 42. The final return covers a
  // kind outside the enum.
  switch (f.kind) {
    case FieldKind::U8: return 1;
    case FieldKind::U16LE:
    case FieldKind::U16BE: return 2;
    case FieldKind::U32LE:
    case FieldKind::U32BE: return 4;
    case FieldKind::Bytes: return f.count;
    case FieldKind::RegGroups: return 3u * f.count;
  }
  return 0;
}

// Each field gets a number slot and a byte slot. Bytes and RegGroups slots start zero-filled at
// full size, so BuildRecord's memcpy has its bytes even before any parse.
CDescFixed::CDescFixed(const RecordLayout& layout)
    : layout_(layout), numbers_(layout.fields.size(), 0), bytes_(layout.fields.size()) {
  type_ = layout.type;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldSpec& f = layout.fields[i];
    if (f.kind == FieldKind::Bytes || f.kind == FieldKind::RegGroups) bytes_[i].assign(FieldSize(f), 0);
  }
}

int CDescFixed::ParseRecord(const uint8_t* p, size_t size) {
  RecordHeader h;
  // The record must be in short form and exactly the layout length. Fields are then read in order
  // from byte 2; the layouts' widths add up to length - 2, so no read leaves the record.
  if (!DecodeGeneric(p, size, h) || h.form != RecordForm::Short || size != layout_.length) return 0;
  size_t at = 2;
  for (size_t i = 0; i < layout_.fields.size(); ++i) {
    const FieldSpec& f = layout_.fields[i];
    const uint8_t* q = p + at;
    switch (f.kind) {
      case FieldKind::U8: numbers_[i] = q[0]; break;
      case FieldKind::U16LE: numbers_[i] = GetLE16(q); break;
      case FieldKind::U16BE: numbers_[i] = GetBE16(q); break;
      case FieldKind::U32LE: numbers_[i] = GetLE32(q); break;
      case FieldKind::U32BE: numbers_[i] = GetBE32(q); break;
      case FieldKind::Bytes:
      case FieldKind::RegGroups: bytes_[i].assign(q, q + FieldSize(f)); break;
    }
    at += FieldSize(f);
  }
  return 1;
}

// Byte fields are copied at their fixed size, and the Put helpers cut numeric fields to their
// width. The header is written last.
int CDescFixed::BuildRecord(uint8_t* p, size_t room) {
  if (room < layout_.length) return 0;
  length_ = layout_.length;
  size_t at = 2;
  for (size_t i = 0; i < layout_.fields.size(); ++i) {
    const FieldSpec& f = layout_.fields[i];
    uint8_t* q = p + at;
    switch (f.kind) {
      case FieldKind::U8: q[0] = static_cast<uint8_t>(numbers_[i]); break;
      case FieldKind::U16LE: PutLE16(q, numbers_[i]); break;
      case FieldKind::U16BE: PutBE16(q, numbers_[i]); break;
      case FieldKind::U32LE: PutLE32(q, numbers_[i]); break;
      case FieldKind::U32BE: PutBE32(q, numbers_[i]); break;
      case FieldKind::Bytes:
      case FieldKind::RegGroups: std::memcpy(q, bytes_[i].data(), FieldSize(f)); break;
    }
    at += FieldSize(f);
  }
  WriteGenericHeader(p, length_, type_);
  return 1;
}

// A linear search by exact name; -1 when the name is absent.
int CDescFixed::FieldIndex(const char* name) const {
  for (size_t i = 0; i < layout_.fields.size(); ++i)
    if (std::strcmp(layout_.fields[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// The bytes are padded with zeros or cut to the field's size so BuildRecord's memcpy stays within
// them, and an index past the end is ignored. For a numeric field the bytes are stored, but
// BuildRecord writes numbers_ instead.
void CDescFixed::SetFieldBytes(size_t i, std::vector<uint8_t> b) {
  if (i >= bytes_.size()) return;
  b.resize(FieldSize(layout_.fields[i]), 0);
  bytes_[i] = std::move(b);
}

void CDescFixed::Describe(std::vector<DescField>& out) const {
  if (layout_.group) out.push_back({"group", layout_.group});
  for (size_t i = 0; i < layout_.fields.size(); ++i) {
    const FieldSpec& f = layout_.fields[i];
    std::string v;
    switch (f.kind) {
      case FieldKind::U8: v = Hex(numbers_[i], 2); break;
      case FieldKind::U16LE:
      case FieldKind::U16BE: v = Hex(numbers_[i], 4); break;
      case FieldKind::U32LE:
      case FieldKind::U32BE: v = Hex(numbers_[i], 8); break;
      case FieldKind::Bytes:
      case FieldKind::RegGroups: v = HexBytes(bytes_[i].data(), bytes_[i].size(), 48); break;
    }
    // Flag text is added only to single-byte fields.
    if (f.flags && f.kind == FieldKind::U8) v += std::string(" [") + f.flags + "]";
    out.push_back({f.name, v});
  }
}

// ---- Factory -------------------------------------------------------------------

namespace {

bool IcIn(uint8_t ic, std::initializer_list<uint8_t> set) {
  for (uint8_t v : set)
    if (v == ic) return true;
  return false;
}

// Used only for IC type 17; the ten-bit script classes for 27-33 are made here.
std::unique_ptr<CDescriptor> AudioCodecGroup(uint8_t type) {
  switch (type) {
    case 8: return std::make_unique<CDescI2S0_820>();
    case 9: return std::make_unique<CDescI2S0Channel>();
    case 10: return std::make_unique<CDescI2S1_820>();
    case 11: return std::make_unique<CDescI2S1Channel>();
    case 12: return std::make_unique<CDescI2SCodec0Setting>();
    case 16: return std::make_unique<CDescI2SCodec1Setting>();
    case 27: return std::make_unique<CDescI2SCodecCommonSetting>();
    case 28: return std::make_unique<CDescI2SCodecStartInSetting>();
    case 29: return std::make_unique<CDescI2SCodecCloseInSetting>();
    case 30: return std::make_unique<CDescI2SCodecStartOutSetting>();
    case 31: return std::make_unique<CDescI2SCodecCloseOutSetting>();
    case 32: return std::make_unique<CDescI2SCodecCloseAllSetting>();
    case 33: return std::make_unique<CDescI2SCodecSuspendSetting>();
    case 47: return std::make_unique<CDescEndPointType>();
    case 48: return std::make_unique<CDescI2SEPAVolumeSetting>();
    case 49: return std::make_unique<CDescI2SEPBVolumeSetting>();
    case 50: return std::make_unique<CDescI2SEPCVolumeSetting>();
    case 51: return std::make_unique<CDescI2SEPDVolumeSetting>();
    case 52: return std::make_unique<CDescI2SEPGVolumeSetting>();
    case 53: return std::make_unique<CDescI2SEPHVolumeSetting>();
    case 54: return std::make_unique<CDescI2SEPIVolumeSetting>();
    case 55: return std::make_unique<CDescI2SEPJVolumeSetting>();
    case 56: return std::make_unique<CDescI2SCodec0InMuteSetting>();
    case 57: return std::make_unique<CDescI2SCodec0OutMuteSetting>();
    case 58: return std::make_unique<CDescI2SCodec1MuteSetting>();
    default: return nullptr;
  }
}

// Used for IC types 21 and 23-30; type 80 becomes a preset record here.
std::unique_ptr<CDescriptor> UsbAudioGroup(uint8_t type) {
  switch (type) {
    case 14: return std::make_unique<CDescSLB>();
    case 39: return std::make_unique<CDescSmallCachecode>();
    case 64: return std::make_unique<CDescUACTop>();
    case 65: return std::make_unique<CDescEPAInfo>();
    case 66: return std::make_unique<CDescEPBInfo>();
    case 67: return std::make_unique<CDescEPCInfo>();
    case 68: return std::make_unique<CDescEPGInfo>();
    case 69: return std::make_unique<CDescEPHInfo>();
    case 70: return std::make_unique<CDescEPIInfo>();
    case 71: return std::make_unique<CDescInterCodecInfo>();
    case 72: return std::make_unique<CDescInterSPDIFInfo>();
    case 73: return std::make_unique<CDescInterUartInfo>();
    case 74: return std::make_unique<CDescGPIODrivingInfo>();
    case 80: return std::make_unique<CDescPresetInfo>(type);
    default: return nullptr;
  }
}

}  // namespace

// Types that do not depend on the IC are resolved first. Then come the IC groups, the preset types
// 75-77 and the DSP code-info type for their listed IC types; anything left becomes a CDescDummy
// that keeps its bytes. Example: type 75 on IC type 27 finds no group and becomes a dummy.
std::unique_ptr<CDescriptor> CreateDescriptor(uint8_t type, uint8_t icType) {
  switch (type) {
    case kTypeStringManu: return std::make_unique<CDescStringManu>();
    case kTypeStringProd: return std::make_unique<CDescStringProd>();
    case kTypeStringSN: return std::make_unique<CDescStringSN>();
    case kTypeVIDPID: return std::make_unique<CDescVIDPID>();
    case kTypeStringUBistName: return std::make_unique<CDescStringUBistName>();
    case kTypeStringIAD: return std::make_unique<CDescStringIAD>();
    case kTypeCodeInfo: return std::make_unique<CDescCodeInfo>(type);
    default: break;
  }
  std::unique_ptr<CDescriptor> d;
  if (icType == 17) d = AudioCodecGroup(type);
  if (!d && (icType == 21 || (icType >= 23 && icType <= 30))) d = UsbAudioGroup(type);
  // IC types 27 and 28 are not in this list.
  if (!d && (type == 75 || type == 76 || type == 77) && IcIn(icType, {23, 24, 25, 26, 29, 30}))
    d = std::make_unique<CDescPresetInfo>(type);
  if (!d && type == kTypeDspCodeInfo && IcIn(icType, {25, 26, 28})) d = std::make_unique<CDescCodeInfo>(type);
  if (!d) d = std::make_unique<CDescDummy>(type);
  return d;
}

}  // namespace image
