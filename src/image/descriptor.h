// The descriptor family: one class per record type of the configuration
// area, each turning its record's bytes into fields and writing them back in
// the same layout; the factory that picks the class by (type, IC type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/desc_framing.h"

namespace image {

// Record types with a role of their own in the area code.
inline constexpr uint8_t kTypeStringManu = 0x01;
inline constexpr uint8_t kTypeStringProd = 0x02;
inline constexpr uint8_t kTypeStringSN = 0x03;
inline constexpr uint8_t kTypeVIDPID = 0x04;
inline constexpr uint8_t kTypeStringUBistName = 0x06;
inline constexpr uint8_t kTypeStringIAD = 0x07;
inline constexpr uint8_t kTypeEEPInfo = 0x08;
inline constexpr uint8_t kTypeCodeInfo = 0x0F;
inline constexpr uint8_t kTypeBankCopyInfo = 0x14;
inline constexpr uint8_t kTypeForceUpdateInfo = 0x15;
inline constexpr uint8_t kTypeSmallCacheCode = 0x27;
inline constexpr uint8_t kTypeHWAPVersion = 0x2F;
inline constexpr uint8_t kTypeDspCodeInfo = 0x4E;

// Capacities of the objects' stores; longer records are refused, not cut.
inline constexpr size_t kMaxStringChars = 53;
inline constexpr size_t kMaxTenBitScript = 1020;
inline constexpr size_t kMaxSmallCacheCode = 8192;
inline constexpr size_t kMaxPresetData = 8196;

// One decoded field as text, for engineers' tools.
struct DescField {
  std::string name;
  std::string value;
};

class CDescriptor {
 public:
  CDescriptor() = default;
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;

  // Slot 0.
  virtual ~CDescriptor();
  // Slot 1: decodes the record at p, of which `size` bytes (the whole record
  // as framed by the reader) may be read. 1 on success; 0 when the record
  // does not have the layout of this class.
  virtual int ParseRecord(const uint8_t* p, size_t size);
  // Slot 2: writes the record at p (room bytes available) and sets length and
  // extended length. 0 when there is nothing to write or no room.
  virtual int BuildRecord(uint8_t* p, size_t room) = 0;
  // Slots 3 and 4 are kept for the fixed slot order; they do nothing.
  virtual void Reserved3() {}
  virtual int Reserved4() { return 0; }

  // Bytes BuildRecord writes (the whole record, header included).
  virtual uint32_t RecordSize() const = 0;
  virtual const char* ClassName() const = 0;
  virtual void Describe(std::vector<DescField>& out) const;

  uint8_t Type() const { return type_; }
  uint16_t Length() const { return length_; }
  uint16_t ExtendedLength() const { return extendedLength_; }
  uint16_t PayloadLength() const { return payloadLength_; }
  uint8_t Claimed() const { return claimed_; }
  // The record's bytes as read.
  const std::vector<uint8_t>& RawRecord() const { return raw_; }

 protected:
  // Generic header decoding of the area framing (no ten-bit form) and copy of
  // the record into the raw store.
  bool DecodeGeneric(const uint8_t* p, size_t size, RecordHeader& h);

  std::vector<uint8_t> raw_;
  uint16_t payloadLength_ = 0;
  uint8_t claimed_ = 0;
  uint16_t length_ = 0;
  uint16_t extendedLength_ = 0;
  uint8_t type_ = 0;
};

// A record of a type unknown for the area's IC type (or one whose bytes do
// not have its class's layout). It keeps the bytes it read and writes them
// back unchanged, so a rewritten area keeps the record in place.
class CDescDummy final : public CDescriptor {
 public:
  CDescDummy() = default;
  explicit CDescDummy(uint8_t type) { type_ = type; }
  // A dummy for a record the reader has framed already.
  static std::unique_ptr<CDescDummy> FromRecord(const RecordHeader& h, const uint8_t* p);
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return static_cast<uint32_t>(raw_.size()); }
  const char* ClassName() const override { return "CDescDummy"; }
  void Describe(std::vector<DescField>& out) const override;
};

// The 6-byte area header.
class CDescGlobal final : public CDescriptor {
 public:
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return 6; }
  const char* ClassName() const override { return "CDescGlobal"; }
  void Describe(std::vector<DescField>& out) const override;
  void Reset() { storageType = signature = partKind = icType = count = 0, areaLength = 0; }

  uint8_t storageType = 0;
  uint8_t signature = 0;
  uint8_t partKind = 0;
  uint8_t icType = 0;
  uint16_t areaLength = 0;
  uint8_t count = 0;
};

// String descriptors (types 1, 2, 3, 6, 7): byte 2 = S (its own two bytes
// counted), byte 3 = descriptor type, then S - 2 one-byte characters.
class CDescString : public CDescriptor {
 public:
  explicit CDescString(uint8_t type) { type_ = type; }
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return static_cast<uint32_t>(text_.size()) + 4; }
  const char* ClassName() const override;
  void Describe(std::vector<DescField>& out) const override;

  // Replaces the characters; 0 when more than the store holds.
  int SetString(const uint8_t* bytes, size_t n);
  void ClearString() { text_.clear(); }
  const std::string& Text() const { return text_; }
  uint8_t StringLength() const { return static_cast<uint8_t>(text_.size() + 2); }  // S
  uint8_t DescType() const { return descType_; }
  void SetDescType(uint8_t t) { descType_ = t; }

 private:
  std::string text_;
  uint8_t descType_ = 3;
};

class CDescStringManu final : public CDescString {
 public:
  CDescStringManu() : CDescString(kTypeStringManu) {}
};
class CDescStringProd final : public CDescString {
 public:
  CDescStringProd() : CDescString(kTypeStringProd) {}
};
class CDescStringSN final : public CDescString {
 public:
  CDescStringSN() : CDescString(kTypeStringSN) {}
};
class CDescStringUBistName final : public CDescString {
 public:
  CDescStringUBistName() : CDescString(kTypeStringUBistName) {}
};
class CDescStringIAD final : public CDescString {
 public:
  CDescStringIAD() : CDescString(kTypeStringIAD) {}
};

// Audio-codec register scripts (types 27 to 33) in the ten-bit form: script
// bytes, then a big-endian trailing value.
class CDescTenBitScript : public CDescriptor {
 public:
  explicit CDescTenBitScript(uint8_t type) { type_ = type; }
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return static_cast<uint32_t>(script_.size()) + 4; }
  const char* ClassName() const override;
  void Describe(std::vector<DescField>& out) const override;

  int SetScript(const uint8_t* bytes, size_t n);
  const std::vector<uint8_t>& Script() const { return script_; }
  uint16_t trailingValue = 0;

 private:
  std::vector<uint8_t> script_;
};

class CDescI2SCodecCommonSetting final : public CDescTenBitScript {
 public:
  CDescI2SCodecCommonSetting() : CDescTenBitScript(27) {}
};
class CDescI2SCodecStartInSetting final : public CDescTenBitScript {
 public:
  CDescI2SCodecStartInSetting() : CDescTenBitScript(28) {}
};
class CDescI2SCodecCloseInSetting final : public CDescTenBitScript {
 public:
  CDescI2SCodecCloseInSetting() : CDescTenBitScript(29) {}
};
class CDescI2SCodecStartOutSetting final : public CDescTenBitScript {
 public:
  CDescI2SCodecStartOutSetting() : CDescTenBitScript(30) {}
};
class CDescI2SCodecCloseOutSetting final : public CDescTenBitScript {
 public:
  CDescI2SCodecCloseOutSetting() : CDescTenBitScript(31) {}
};
class CDescI2SCodecCloseAllSetting final : public CDescTenBitScript {
 public:
  CDescI2SCodecCloseAllSetting() : CDescTenBitScript(32) {}
};
class CDescI2SCodecSuspendSetting final : public CDescTenBitScript {
 public:
  CDescI2SCodecSuspendSetting() : CDescTenBitScript(33) {}
};

// Small-cache code (type 0x27): 8-byte head (0xFF, 0xE7, total length, code
// offset, code length, all u16 LE) and the code inline.
class CDescSmallCachecode final : public CDescriptor {
 public:
  CDescSmallCachecode() { type_ = kTypeSmallCacheCode; }
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return static_cast<uint32_t>(code_.size()) + kSmallCacheHeadSize; }
  const char* ClassName() const override { return "CDescSmallCachecode"; }
  void Describe(std::vector<DescField>& out) const override;

  int SetCode(const uint8_t* bytes, size_t n);
  bool HasCode() const { return hasCode_; }
  const std::vector<uint8_t>& Code() const { return code_; }
  uint16_t codeOffset = 0;

 private:
  std::vector<uint8_t> code_;
  bool hasCode_ = false;
};

// Code information (type 0x0F, and 0x4E for the DSP): offset from the area
// start and length of a code block that lies behind the descriptor list.
class CDescCodeInfo final : public CDescriptor {
 public:
  explicit CDescCodeInfo(uint8_t type) { type_ = type; }
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return 6; }
  const char* ClassName() const override { return "CDescCodeInfo"; }
  void Describe(std::vector<DescField>& out) const override;

  int SetCode(const uint8_t* bytes, size_t n);
  bool HasCode() const { return hasCode_; }
  const std::vector<uint8_t>& Code() const { return code_; }
  uint16_t codeOffset = 0;
  uint16_t codeLength = 0;

 private:
  std::vector<uint8_t> code_;
  bool hasCode_ = false;
};

// Preset data (types 75, 76, 77, 80) in the long form: 0xFF, type, u16 LE
// total length, data.
class CDescPresetInfo final : public CDescriptor {
 public:
  explicit CDescPresetInfo(uint8_t type) { type_ = type; }
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return static_cast<uint32_t>(data_.size()) + kLongHeaderSize; }
  const char* ClassName() const override { return "CDescPresetInfo"; }
  void Describe(std::vector<DescField>& out) const override;

  int SetData(const uint8_t* bytes, size_t n);
  bool HasData() const { return hasData_; }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  bool hasData_ = false;
};

// ---- Fixed-size records, described as data -------------------------------

enum class FieldKind : uint8_t {
  U8,
  U16LE,
  U16BE,
  U32LE,
  U32BE,
  Bytes,      // `count` opaque bytes
  RegGroups,  // `count` groups of (u16 BE register, byte value)
};

struct FieldSpec {
  const char* name;
  FieldKind kind;
  uint8_t count = 1;
  const char* flags = nullptr;  // "NAME=bit value,..." for flag bytes
};

struct RecordLayout {
  const char* className;
  uint8_t type;
  uint8_t length;  // whole record, header included
  std::span<const FieldSpec> fields;
  const char* group = nullptr;  // the catalogue's GroupName, where it has one
};

size_t FieldSize(const FieldSpec& f);

// Every fixed-size layout of the family (for self-checks and tools).
std::span<const RecordLayout* const> AllFixedLayouts();

class CDescFixed : public CDescriptor {
 public:
  explicit CDescFixed(const RecordLayout& layout);
  int ParseRecord(const uint8_t* p, size_t size) override;
  int BuildRecord(uint8_t* p, size_t room) override;
  uint32_t RecordSize() const override { return layout_.length; }
  const char* ClassName() const override { return layout_.className; }
  void Describe(std::vector<DescField>& out) const override;

  const RecordLayout& Layout() const { return layout_; }
  size_t FieldCount() const { return layout_.fields.size(); }
  // Index of the field of this name, or -1.
  int FieldIndex(const char* name) const;
  uint32_t Field(size_t i) const { return i < numbers_.size() ? numbers_[i] : 0; }
  void SetField(size_t i, uint32_t v) {
    if (i < numbers_.size()) numbers_[i] = v;
  }
  const std::vector<uint8_t>& FieldBytes(size_t i) const { return bytes_.at(i); }
  void SetFieldBytes(size_t i, std::vector<uint8_t> b);

 private:
  const RecordLayout& layout_;
  std::vector<uint32_t> numbers_;
  std::vector<std::vector<uint8_t>> bytes_;
};

template <const RecordLayout& L>
class CDescFixedT final : public CDescFixed {
 public:
  CDescFixedT() : CDescFixed(L) {}
};

extern const RecordLayout kLayoutVIDPID, kLayoutEEPInfo, kLayoutI2S0_820, kLayoutI2S0Channel, kLayoutI2S1_820,
    kLayoutI2S1Channel, kLayoutI2SCodec0Setting, kLayoutSLB, kLayoutI2SCodec1Setting, kLayoutBankCopyInfo,
    kLayoutForceUpdateInfo, kLayoutHWAPVersion, kLayoutEndPointType, kLayoutEPAVolume, kLayoutEPBVolume,
    kLayoutEPCVolume, kLayoutEPDVolume, kLayoutEPGVolume, kLayoutEPHVolume, kLayoutEPIVolume, kLayoutEPJVolume,
    kLayoutCodec0InMute, kLayoutCodec0OutMute, kLayoutCodec1Mute, kLayoutUACTop, kLayoutEPAInfo, kLayoutEPBInfo,
    kLayoutEPCInfo, kLayoutEPGInfo, kLayoutEPHInfo, kLayoutEPIInfo, kLayoutInterCodecInfo, kLayoutInterSPDIFInfo,
    kLayoutInterUartInfo, kLayoutGPIODrivingInfo;

// Identity and area-head records, with named accessors.
class CDescVIDPID final : public CDescFixed {
 public:
  CDescVIDPID() : CDescFixed(kLayoutVIDPID) {}
  uint16_t Vendor() const { return static_cast<uint16_t>(Field(0)); }
  uint16_t Product() const { return static_cast<uint16_t>(Field(1)); }
  uint16_t Release() const { return static_cast<uint16_t>(Field(2)); }
  void Set(uint16_t vid, uint16_t pid, uint16_t rev) {
    SetField(0, vid);
    SetField(1, pid);
    SetField(2, rev);
  }
};

class CDescHWAPVersion final : public CDescFixed {
 public:
  CDescHWAPVersion() : CDescFixed(kLayoutHWAPVersion) {}
  uint16_t ChipId() const { return static_cast<uint16_t>(Field(0)); }
  uint16_t SecondWord() const { return static_cast<uint16_t>(Field(1)); }
  void Set(uint16_t chipId, uint16_t second) {
    SetField(0, chipId);
    SetField(1, second);
  }
};

// The one-byte head records (EEPInfo, BankCopyInfo, ForceUpdateInfo).
class CDescByteInfo : public CDescFixed {
 public:
  CDescByteInfo(const RecordLayout& layout, uint8_t value) : CDescFixed(layout) { SetField(0, value); }
  uint8_t Value() const { return static_cast<uint8_t>(Field(0)); }
};
class CDescEEPInfo final : public CDescByteInfo {
 public:
  explicit CDescEEPInfo(uint8_t value = 0) : CDescByteInfo(kLayoutEEPInfo, value) {}
};
class CDescBankCopyInfo final : public CDescByteInfo {
 public:
  explicit CDescBankCopyInfo(uint8_t value = 0) : CDescByteInfo(kLayoutBankCopyInfo, value) {}
};
class CDescForceUpdateInfo final : public CDescByteInfo {
 public:
  explicit CDescForceUpdateInfo(uint8_t value = 0) : CDescByteInfo(kLayoutForceUpdateInfo, value) {}
};

using CDescI2S0_820 = CDescFixedT<kLayoutI2S0_820>;
using CDescI2S0Channel = CDescFixedT<kLayoutI2S0Channel>;
using CDescI2S1_820 = CDescFixedT<kLayoutI2S1_820>;
using CDescI2S1Channel = CDescFixedT<kLayoutI2S1Channel>;
using CDescI2SCodec0Setting = CDescFixedT<kLayoutI2SCodec0Setting>;
using CDescSLB = CDescFixedT<kLayoutSLB>;
using CDescI2SCodec1Setting = CDescFixedT<kLayoutI2SCodec1Setting>;
using CDescEndPointType = CDescFixedT<kLayoutEndPointType>;
using CDescI2SEPAVolumeSetting = CDescFixedT<kLayoutEPAVolume>;
using CDescI2SEPBVolumeSetting = CDescFixedT<kLayoutEPBVolume>;
using CDescI2SEPCVolumeSetting = CDescFixedT<kLayoutEPCVolume>;
using CDescI2SEPDVolumeSetting = CDescFixedT<kLayoutEPDVolume>;
using CDescI2SEPGVolumeSetting = CDescFixedT<kLayoutEPGVolume>;
using CDescI2SEPHVolumeSetting = CDescFixedT<kLayoutEPHVolume>;
using CDescI2SEPIVolumeSetting = CDescFixedT<kLayoutEPIVolume>;
using CDescI2SEPJVolumeSetting = CDescFixedT<kLayoutEPJVolume>;
using CDescI2SCodec0InMuteSetting = CDescFixedT<kLayoutCodec0InMute>;
using CDescI2SCodec0OutMuteSetting = CDescFixedT<kLayoutCodec0OutMute>;
using CDescI2SCodec1MuteSetting = CDescFixedT<kLayoutCodec1Mute>;
using CDescUACTop = CDescFixedT<kLayoutUACTop>;
using CDescEPAInfo = CDescFixedT<kLayoutEPAInfo>;
using CDescEPBInfo = CDescFixedT<kLayoutEPBInfo>;
using CDescEPCInfo = CDescFixedT<kLayoutEPCInfo>;
using CDescEPGInfo = CDescFixedT<kLayoutEPGInfo>;
using CDescEPHInfo = CDescFixedT<kLayoutEPHInfo>;
using CDescEPIInfo = CDescFixedT<kLayoutEPIInfo>;
using CDescInterCodecInfo = CDescFixedT<kLayoutInterCodecInfo>;
using CDescInterSPDIFInfo = CDescFixedT<kLayoutInterSPDIFInfo>;
using CDescInterUartInfo = CDescFixedT<kLayoutInterUartInfo>;
using CDescGPIODrivingInfo = CDescFixedT<kLayoutGPIODrivingInfo>;

// The factory: the class for a record of `type` in an area of `icType`;
// every combination without a class gives a CDescDummy.
std::unique_ptr<CDescriptor> CreateDescriptor(uint8_t type, uint8_t icType);

}  // namespace image
