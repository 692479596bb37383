// The configuration area reader and writer.
#include "image/desc_area.h"

#include <algorithm>
#include <cstring>

#include "diag/log.h"

namespace image {

namespace {

constexpr uint8_t kSignature = 0xA5;
constexpr uint16_t kDefaultSecondWord = 0x1060;

// Only IC types 25 and 26 carry a bank-copy record, both when the header is read and when a new
// area is begun.
bool HasBankCopyInfo(uint8_t icType) { return icType == 25 || icType == 26; }

}  // namespace

CDescArea::CDescArea() = default;

// The chip ID that BeginArea writes into the HW/AP version record; an unknown IC type gives 0.
uint16_t CDescArea::ChipIdForIcType(uint8_t icType) {
  switch (icType) {
    case 17: return 0x0820;
    case 21: return 0x0840;
    case 22: return 0x0830;
    case 23: return 0x0832;
    case 24: return 0x0842;
    case 25: return 0x0850;
    case 26: return 0x0880;
    case 27: return 0x0071;
    case 28: return 0x0683;
    case 29: return 0x0685;
    case 30: return 0x0687;
    case 31: return 0x0081;
    default: return 0;
  }
}

// ---- reader ---------------------------------------------------------------------

const CDescGlobal* CDescArea::SetData(const uint8_t* bytes, size_t length) {
  // Null input gives an empty copy, and longer input is cut to kMaxAreaBytes. The cursor starts
  // just behind the header.
  const size_t n = bytes == nullptr ? 0 : std::min(length, kMaxAreaBytes);
  area_.assign(bytes, bytes + n);
  cursor_ = kHeaderSize;
  code_.clear();
  codeBlocks_.clear();
  codeOffsetField_ = -1;
  // A new copy starts a new header read; nothing of a previous area counts.
  consumedHWAP_ = consumedEEPInfo_ = consumedBankCopy_ = consumedForceUpdate_ = 0;
  eepInfoPresent = eepInfo = bankCopyInfoPresent = bankCopyInfo = 0;
  forceUpdateInfoPresent = forceUpdateInfo = 0;
  secondWord = chipId = 0;
  // The header is read here already, so the caller gets the leading records consumed in one call.
  return ReadHeader();
}

const CDescGlobal* CDescArea::Open(const uint8_t* bytes, size_t length) {
  // SetData has already read the header. This second read resets remaining_ to the header count
  // and, because the consumed flags are now set, counts each earlier-consumed record off again
  // without moving the cursor.
  SetData(bytes, length);
  return ReadHeader();
}

// Once a record is consumed, later reads only count it off remaining_. Otherwise only a short
// 3-byte record of this type at the cursor is taken: its value is byte 2, and the cursor moves on
// through GetNextDescriptor.
void CDescArea::ConsumeByteInfo(uint8_t type, int& consumed, uint8_t& present, uint8_t& value) {
  if (consumed) {
    --remaining_;
    return;
  }
  present = 0;
  RecordHeader h;
  if (cursor_ < area_.size() && DecodeRecordHeader(&area_[cursor_], area_.size() - cursor_, header_.icType, h) &&
      h.form == RecordForm::Short && h.realLength == 3 && h.type == type && cursor_ + 3 <= area_.size()) {
    --remaining_;
    present = 1;
    value = area_[cursor_ + 2];
    GetNextDescriptor();
    consumed = 1;
  }
}

const CDescGlobal* CDescArea::ReadHeader() {
  hasHeader_ = false;
  header_.Reset();
  remaining_ = 0;
  // With fewer bytes than a header, hasHeader_ stays false, and GetNextDescriptor and
  // SkipDescriptor then yield nothing.
  if (area_.size() < kHeaderSize) return nullptr;
  header_.ParseRecord(area_.data(), kHeaderSize);
  hasHeader_ = true;
  remaining_ = header_.count;

  if (!consumedHWAP_) {
    // The words are taken whatever the record is; only a true HW/AP version
    // record is consumed.
    auto byteAt = [this](size_t i) -> uint32_t { return i < area_.size() ? area_[i] : 0; };
    // Both words are little-endian from record bytes 2..5, and bytes past the copy read as 0.
    chipId = static_cast<uint16_t>(byteAt(cursor_ + 2) | (byteAt(cursor_ + 3) << 8));
    secondWord = static_cast<uint16_t>(byteAt(cursor_ + 4) | (byteAt(cursor_ + 5) << 8));
    RecordHeader h;
    if (cursor_ < area_.size() && DecodeRecordHeader(&area_[cursor_], area_.size() - cursor_, header_.icType, h) &&
        h.form == RecordForm::Short && h.realLength == 6 && h.type == kTypeHWAPVersion) {
      --remaining_;
      GetNextDescriptor();
      consumedHWAP_ = 1;
    }
  } else {
    --remaining_;
  }
  // The order is HW/AP, EEPInfo, bank copy, force update, and each is taken only if it is the next
  // record. A record out of this order stays for Walk to visit.
  ConsumeByteInfo(kTypeEEPInfo, consumedEEPInfo_, eepInfoPresent, eepInfo);
  if (HasBankCopyInfo(header_.icType))
    ConsumeByteInfo(kTypeBankCopyInfo, consumedBankCopy_, bankCopyInfoPresent, bankCopyInfo);
  ConsumeByteInfo(kTypeForceUpdateInfo, consumedForceUpdate_, forceUpdateInfoPresent, forceUpdateInfo);
  return &header_;
}

std::unique_ptr<CDescriptor> CDescArea::GetNextDescriptor() {
  // The walk ends at the end of the copy or at the header's area length, whichever comes first.
  if (!hasHeader_ || cursor_ >= area_.size() || cursor_ >= header_.areaLength) return nullptr;
  const uint8_t* p = &area_[cursor_];
  RecordHeader h;
  if (!DecodeRecordHeader(p, area_.size() - cursor_, header_.icType, h)) return nullptr;
  if (h.realLength > area_.size() - cursor_) return nullptr;

  std::unique_ptr<CDescriptor> d = CreateDescriptor(h.type, header_.icType);
  // A record that does not parse is kept as a dummy, so the walk can still step over it.
  if (!d->ParseRecord(p, h.realLength)) d = CDescDummy::FromRecord(h, p);

  if (auto* ci = dynamic_cast<CDescCodeInfo*>(d.get())) {
    const size_t off = ci->codeOffset, len = ci->codeLength;
    // Example: offset 0x300 and length 0x200 need at least 0x500 copied bytes; otherwise the code
    // is not copied.
    if (off + len > area_.size()) {
      // The block lies outside the copied bytes: keep the record as it is.
      d = CDescDummy::FromRecord(h, p);
    } else {
      code_.assign(area_.begin() + static_cast<long>(off), area_.begin() + static_cast<long>(off + len));
      if (!ci->HasCode()) ci->SetCode(code_.data(), code_.size());
    }
  } else if (auto* sc = dynamic_cast<CDescSmallCachecode*>(d.get())) {
    code_ = sc->Code();
  }
  // The cursor moves by the record's decoded real length, whatever the descriptor turned out to
  // be.
  cursor_ += h.realLength;
  return d;
}

// Steps over one record without building it. It returns 0 when the header does not decode or the
// record runs past the copy.
int CDescArea::SkipDescriptor() {
  if (!hasHeader_ || cursor_ >= area_.size()) return 0;
  RecordHeader h;
  if (!DecodeRecordHeader(&area_[cursor_], area_.size() - cursor_, header_.icType, h)) return 0;
  if (h.realLength > area_.size() - cursor_) return 0;
  cursor_ += h.realLength;
  return 1;
}

// The count is a local copy of remaining_. When no descriptor comes back, a count of 0 or less
// ends cleanly. Otherwise a skip is tried, and Corrupt is returned when even that fails.
CDescArea::WalkEnd CDescArea::Walk(const Visitor& visit) {
  int remaining = remaining_;
  for (;;) {
    const size_t at = cursor_;
    std::unique_ptr<CDescriptor> d = GetNextDescriptor();
    if (d) {
      diag::DebugTrace("Find descriptor 0x%02X\n", d->Type());
      if (visit && !visit(*d, at, cursor_ - at)) return WalkEnd::Stopped;
      --remaining;
      continue;
    }
    if (remaining <= 0) return WalkEnd::Clean;
    if (!SkipDescriptor()) return WalkEnd::Corrupt;
    --remaining;
  }
}

// ---- writer ---------------------------------------------------------------------

bool CDescArea::Room(size_t n) {
  // Grows the area with 0xFF bytes up to n; a size beyond kMaxAreaBytes is refused.
  if (n > kMaxAreaBytes) return false;
  if (area_.size() < n) area_.resize(n, 0xFF);
  return true;
}

// The leading records are added in the same order that ReadHeader consumes them.
void CDescArea::BeginArea(const CDescArea& source) {
  area_.assign(kHeaderSize, 0);
  cursor_ = kHeaderSize;
  code_.clear();
  codeBlocks_.clear();
  codeOffsetField_ = -1;
  hasHeader_ = true;
  header_.Reset();
  header_.storageType = source.header_.storageType;
  header_.signature = kSignature;
  header_.partKind = source.header_.partKind;
  header_.icType = source.header_.icType;
  header_.areaLength = kHeaderSize;
  header_.count = 0;
  remaining_ = 0;

  CDescHWAPVersion hwap;
  // A source whose second word was 0 (none read) gets 0x1060.
  hwap.Set(ChipIdForIcType(header_.icType), source.secondWord ? source.secondWord : kDefaultSecondWord);
  AddDescriptor(hwap);
  if (source.eepInfoPresent) {
    CDescEEPInfo eep(source.eepInfo);
    AddDescriptor(eep);
  }
  if (HasBankCopyInfo(header_.icType) && source.bankCopyInfoPresent) {
    CDescBankCopyInfo bank(source.bankCopyInfo);
    AddDescriptor(bank);
  }
  if (source.forceUpdateInfoPresent) {
    CDescForceUpdateInfo force(source.forceUpdateInfo);
    AddDescriptor(force);
  }
}

int CDescArea::AddDescriptor(CDescriptor& d) {
  if (!hasHeader_) return 0;
  const size_t size = d.RecordSize();
  // Zero-size records are refused, as are records that would push the area length past its 16-bit
  // field.
  if (size == 0 || header_.areaLength + size > 0xFFFF || !Room(cursor_ + size)) return 0;
  if (!d.BuildRecord(&area_[cursor_], area_.size() - cursor_)) return 0;
  if (dynamic_cast<CDescSmallCachecode*>(&d)) {
    // The inline code starts right behind the 8-byte head.
    PutLE16(&area_[cursor_ + 4], static_cast<uint32_t>(cursor_ + kSmallCacheHeadSize));
  }
  cursor_ += size;
  header_.areaLength = static_cast<uint16_t>(header_.areaLength + size);
  header_.count = static_cast<uint8_t>(header_.count + 1);
  if (auto* ci = dynamic_cast<CDescCodeInfo*>(&d)) {
    // Its code goes behind the descriptor list; the offset field (record
    // byte 2) is patched when the area is finished.
    codeBlocks_.push_back({cursor_ - 4, ci->Code()});
    // Each code-info record queues its code. codeOffsetField_ keeps only the latest record's
    // field.
    codeOffsetField_ = static_cast<long>(cursor_ - 4);
  }
  return 1;
}

uint16_t CDescArea::CodeBlockLength() const {
  size_t n = 0;
  for (const auto& block : codeBlocks_) n += block.code.size();
  // The sum is cut to 16 bits, so the result is only right while the code totals at most 0xFFFF.
  return static_cast<uint16_t>(n);
}

// The code blocks are appended in the order added, each offset field is patched, and the header is
// rebuilt. Example: area length 0x200 with 0x100 of code gives a total of 0x300, and out needs at
// least 0x380 bytes.
int CDescArea::GetConfigData(uint8_t* out, size_t size) {
  if (!hasHeader_ || out == nullptr) return 0;
  size_t at = cursor_;
  size_t codeTotal = 0;
  for (const auto& block : codeBlocks_) {
    // An offset past 0xFFFF cannot be stored in the 16-bit field.
    if (at > 0xFFFF || !Room(at + block.code.size())) return 0;
    PutLE16(&area_[block.offsetField], static_cast<uint32_t>(at));
    if (!block.code.empty()) std::memcpy(&area_[at], block.code.data(), block.code.size());
    at += block.code.size();
    codeTotal += block.code.size();
  }
  code_.clear();
  for (const auto& block : codeBlocks_) code_.insert(code_.end(), block.code.begin(), block.code.end());
  header_.BuildRecord(area_.data(), kHeaderSize);
  const size_t total = header_.areaLength + codeTotal;
  if (total + 0x80 > size) return 0;
  std::memcpy(out, area_.data(), total);
  return 1;
}

// ---- blocks ----------------------------------------------------------------------

namespace {

struct AreaSurvey {
  bool hasSmallCache = false;
  size_t smallCacheOffset = 0, smallCacheLength = 0;
  size_t others = 0;
  std::vector<uint8_t> settingsBytes, presetBytes;
  size_t settingsCount = 0, presetCount = 0;
};

void SetBlockHead(std::vector<uint8_t>& b, uint8_t icType, uint8_t partKind, size_t count) {
  // Example: IC type 25 with part kind 3 gives 25<<3 = 0xC8 | 3 = 0xCB.
  b[2] = static_cast<uint8_t>((icType << 3) | partKind);
  PutLE16(&b[3], static_cast<uint32_t>(b.size()));
  b[5] = static_cast<uint8_t>(count);
}

constexpr size_t kBlockHeadSize = 15;  // area header, HW/AP version, EEPInfo

}  // namespace

// Rewrites a 16 KiB image as up to two blocks from offset 0: the small-cache block, then the
// settings block. Unused bytes are 0xFF, and the trailer region from 0x3F60 is zero apart from the
// length record near its end.
int CDescArea::SplitSimulatedOTP(std::vector<uint8_t>& image) {
  constexpr size_t kLayoutSize = 0x4000;
  constexpr size_t kTrailerStart = 0x3F60;
  Open(image.data(), image.size());
  if (!hasHeader_ || header_.signature != kSignature) return 0;
  AreaSurvey s;
  const WalkEnd end = Walk([&](CDescriptor& d, size_t off, size_t len) {
    if (d.Type() == kTypeSmallCacheCode) {
      s.hasSmallCache = true;
      s.smallCacheOffset = off;
      s.smallCacheLength = len;
    } else {
      ++s.others;
    }
    return true;
  });
  if (end != WalkEnd::Clean) {
    diag::DebugTrace("Config file corrupted\r\n");
    return 0;
  }
  // The block layout needs the whole 16 KiB and the blocks below its trailer.
  if (image.size() < kLayoutSize) return 0;
  std::vector<uint8_t> out(image.size(), 0xFF);
  std::fill(out.begin() + kTrailerStart, out.begin() + kLayoutSize, 0x00);
  const size_t c = s.hasSmallCache ? s.smallCacheLength : 0;
  size_t l1 = 0;
  if (s.hasSmallCache) {
    // The cache block is the first l1 bytes, so the small-cache record must follow the 15-byte
    // head directly. Example: a cache record of 0x100 gives l1 = 0x10F.
    l1 = c + kBlockHeadSize;
    if (l1 > kTrailerStart || l1 > image.size()) return 0;
    std::copy(image.begin(), image.begin() + static_cast<long>(l1), out.begin());
    if (header_.partKind == 2) out[2] = static_cast<uint8_t>((header_.icType << 3) | 3);
    out[5] = 3;
    PutLE16(&out[3], static_cast<uint32_t>(l1));
    // The single-block trailer holds two zero bytes, the length most significant first, and marker
    // 0x55.
    out[0x3FBB] = 0;
    out[0x3FBC] = 0;
    out[0x3FBD] = static_cast<uint8_t>(l1 >> 8);
    out[0x3FBE] = static_cast<uint8_t>(l1);
    out[0x3FBF] = 0x55;
  }
  if (s.others > 0) {
    if (header_.areaLength < c + kBlockHeadSize) return 0;
    // Example: area length 0x180 with c = 0x100 gives l2 = 0x80. That is the head plus the records
    // after the cache record, placed at out[l1].
    const size_t l2 = header_.areaLength - c;
    if (l1 + l2 > kTrailerStart || kBlockHeadSize + c + (l2 - kBlockHeadSize) > image.size()) return 0;
    uint8_t* b2 = &out[l1];
    std::copy(image.begin(), image.begin() + kBlockHeadSize, b2);
    std::copy(image.begin() + static_cast<long>(kBlockHeadSize + c),
              image.begin() + static_cast<long>(kBlockHeadSize + c + (l2 - kBlockHeadSize)), b2 + kBlockHeadSize);
    if (header_.partKind == 2) b2[2] = static_cast<uint8_t>((header_.icType << 3) | 1);
    PutLE16(b2 + 3, static_cast<uint32_t>(l2));
    b2[5] = static_cast<uint8_t>(remaining_ + 1);
    // With both blocks, the trailer at 0x3FB6 holds both lengths and marker 0xAA. A settings block
    // alone uses the single-length form, but with 0xAA.
    if (s.hasSmallCache) {
      out[0x3FB6] = static_cast<uint8_t>(l1 >> 8);
      out[0x3FB7] = static_cast<uint8_t>(l1);
      out[0x3FB8] = static_cast<uint8_t>(l2 >> 8);
      out[0x3FB9] = static_cast<uint8_t>(l2);
      out[0x3FBA] = 0xAA;
    } else {
      out[0x3FBB] = 0;
      out[0x3FBC] = 0;
      out[0x3FBD] = static_cast<uint8_t>(l2 >> 8);
      out[0x3FBE] = static_cast<uint8_t>(l2);
      out[0x3FBF] = 0xAA;
    }
  }
  image.swap(out);
  return 1;
}

// Returns 1 with out filled, 2 when there is nothing of that kind (always for a preset from the
// main image), or 0 for bad input. The first value of out is 1 for the cache block, 0 for settings
// and 2 for presets.
int CDescArea::SplitOTPBlocks(const uint8_t* image, size_t length, OtpSplitSource source, int kind, OtpBlock& out) {
  if (source == OtpSplitSource::MainImage && kind == kSplitPreset) return 2;
  if (kind < kSplitCodeCache || kind > kSplitPreset) return 0;
  Open(image, length);
  if (!hasHeader_ || header_.signature != kSignature) return 0;
  AreaSurvey s;
  const WalkEnd end = Walk([&](CDescriptor& d, size_t off, size_t len) {
    const uint8_t* rec = &area_[off];
    if (d.Type() == kTypeSmallCacheCode) {
      s.hasSmallCache = true;
      s.smallCacheOffset = off;
      s.smallCacheLength = len;
      return true;
    }
    ++s.others;
    // Long-form records go to the preset block and short-form records to settings. The small-cache
    // record is kept out of both.
    if (IsLongFormType(d.Type())) {
      s.presetBytes.insert(s.presetBytes.end(), rec, rec + len);
      ++s.presetCount;
    } else {
      s.settingsBytes.insert(s.settingsBytes.end(), rec, rec + len);
      ++s.settingsCount;
    }
    return true;
  });
  if (end != WalkEnd::Clean) {
    diag::DebugTrace("Config file corrupted\r\n");
    return 0;
  }
  if (area_.size() < kBlockHeadSize) return 0;
  std::vector<uint8_t> block(area_.begin(), area_.begin() + kBlockHeadSize);
  const uint8_t ic = header_.icType;

  if (kind == kSplitCodeCache) {
    if (!s.hasSmallCache) return 2;
    block.insert(block.end(), area_.begin() + static_cast<long>(s.smallCacheOffset),
                 area_.begin() + static_cast<long>(s.smallCacheOffset + s.smallCacheLength));
    if (block.size() > 0xFFFF) return 0;
    SetBlockHead(block, ic, 3, 3);
    out = {1, std::move(block)};
    return 1;
  }
  if (kind == kSplitSettings) {
    if (s.others == 0) return 2;
    if (source == OtpSplitSource::MainImage) {
      // Without a small cache, the main image's area is already one settings block, so it is
      // returned unchanged up to the area length.
      if (!s.hasSmallCache) {
        if (header_.areaLength > area_.size()) return 0;
        out = {0, std::vector<uint8_t>(area_.begin(), area_.begin() + header_.areaLength)};
        return 1;
      }
      const size_t from = kBlockHeadSize + s.smallCacheLength;
      if (from > header_.areaLength || header_.areaLength > area_.size()) return 0;
      block.insert(block.end(), area_.begin() + static_cast<long>(from), area_.begin() + header_.areaLength);
      SetBlockHead(block, ic, 1, static_cast<size_t>(static_cast<uint8_t>(remaining_ + 1)));
    } else {
      if (s.settingsCount == 0) return 2;
      block.insert(block.end(), s.settingsBytes.begin(), s.settingsBytes.end());
      if (block.size() > 0xFFFF) return 0;
      // The count is the copied records plus 2 for the HW/AP and EEPInfo records in the head.
      SetBlockHead(block, ic, 1, s.settingsCount + 2);
    }
    out = {0, std::move(block)};
    return 1;
  }
  // Preset block (second image buffer only): the preset records in long form.
  if (s.presetCount == 0) return 2;
  block.insert(block.end(), s.presetBytes.begin(), s.presetBytes.end());
  if (block.size() > 0xFFFF) return 0;
  SetBlockHead(block, ic, 1, s.presetCount + 2);
  out = {2, std::move(block)};
  return 1;
}

}  // namespace image
