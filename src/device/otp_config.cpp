// The configuration an OTP chip holds: its newest code-cache and settings
// blocks, repaired by the chip's ECC records and joined into one area again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "device/session.h"
#include "image/desc_area.h"
#include "protocol/ext_unit.h"

namespace device {

namespace {

constexpr uint8_t kBlockCodeCache = 0x55;
constexpr uint8_t kBlockSettings = 0xAA;
constexpr uint32_t kVdFirst = 0x3FBB;  // scanned downwards: the newest entry is the last written
constexpr uint32_t kVdLast = 0x3F70;
constexpr uint32_t kVdEntrySize = 5;
constexpr uint32_t kEccFirst = 0x3FC0;
constexpr uint32_t kEccRecords = 16;
constexpr uint32_t kEccRecordSize = 4;
constexpr uint8_t kEccInForce = 0x5A;
constexpr size_t kAreaSize = 2048;
constexpr size_t kSettingsHeadSkip = 15;  // the settings block's own header and head records
constexpr size_t kVersionOffset = 283;

// The newest block of a type with the ECC repairs applied; empty when none.
std::vector<uint8_t> ReadOtpBlock(protocol::CExtUnit* unit, uint8_t type) {
  std::vector<uint8_t> block;
  if (unit == nullptr) return block;
  uint32_t start = 0, length = 0;
  bool found = false;
  // Scans the entries from kVdFirst down to kVdLast in 5-byte steps and stops at the first one of
  // the wanted type, which is the newest; an entry that fails to read is skipped instead of ending
  // the scan.
  for (uint32_t at = kVdFirst; at >= kVdLast && !found; at -= kVdEntrySize) {
    uint8_t entry[kVdEntrySize] = {};
    if (unit->OTP_Read(at, kVdEntrySize, entry) != 0) continue;
    if (entry[4] == type) {
      // Bytes 0-1 are the big-endian start and bytes 2-3 the length: entry 01 20 00 40 gives 64
      // bytes at 0x120.
      start = entry[0] * 256u + entry[1];
      length = entry[2] * 256u + entry[3];
      found = true;
    }
  }
  if (!found || length == 0) return block;
  block.assign(length, 0);
  // A failed read of the block itself yields an empty block, as if no block of that type had been
  // found.
  if (unit->OTP_Read(start, length, block.data()) != 0) return {};
  uint8_t ecc[kEccRecords * kEccRecordSize] = {};
  // When the ECC records cannot be read, the block is returned without repairs.
  if (unit->OTP_Read(kEccFirst, sizeof ecc, ecc) == 0) {
    for (uint32_t i = 0; i < kEccRecords; ++i) {
      const uint8_t* record = ecc + i * kEccRecordSize;
      uint32_t address = record[0] * 256u + record[1];
      // Each record replaces one byte: bytes 0-1 hold its big-endian address and byte 2 the new
      // value. It applies only when byte 3 is kEccInForce and the address falls inside this block.
      if (record[3] == kEccInForce && address >= start && address < start + length) block[address - start] = record[2];
    }
  }
  return block;
}

}  // namespace

void ReadOTPConfigArea(uint8_t* out) {
  protocol::CExtUnit* unit = GetExtUnitObject();
  CMoxCam* cam = CurrentMoxCam();
  // The control size is widened to 64 only when both the open context and its record copy use the
  // extension-unit path.
  bool usesExtUnit = unit != nullptr && cam != nullptr && cam->Context().info &&
                     cam->Context().info->extUnitPath && cam->RecordCopy().extUnitPath;
  if (usesExtUnit) {
    uint32_t size = 64;
    unit->ChangeDataControlSize(&size);
  }

  std::vector<uint8_t> code = ReadOtpBlock(unit, kBlockCodeCache);
  std::vector<uint8_t> settings = ReadOtpBlock(unit, kBlockSettings);
  if (!code.empty() && !settings.empty()) {
    // The joined length drops the settings header: blocks of 1200 and 700 bytes give 1200 + 700 -
    // 15 = 1885, which must fit in the 2048-byte area.
    long total = static_cast<long>(code.size() + settings.size()) - static_cast<long>(kSettingsHeadSkip);
    if (total <= static_cast<long>(kAreaSize) && settings.size() >= kSettingsHeadSkip) {
      std::memcpy(out, code.data(), code.size());
      std::memcpy(out + code.size(), settings.data() + kSettingsHeadSkip, settings.size() - kSettingsHeadSkip);
      // Bytes 3 and 4 take the joined length, low byte first, over what the code block had there.
      out[3] = static_cast<uint8_t>(total);
      out[4] = static_cast<uint8_t>(total >> 8);
      // The settings block's header, read twice as every area reader does:
      // what remains of its count are the ordinary descriptors.
      auto area = std::make_unique<image::CDescArea>();
      area->SetData(settings.data(), settings.size());
      const image::CDescGlobal* header = area->ReadHeader();
      if (header != nullptr) {
        // out[5] is the number of descriptors left after the header plus 3; out[2] is icType*8+2,
        // so an icType of 1 gives 10.
        out[5] = static_cast<uint8_t>(area->Remaining() + 3);
        out[2] = static_cast<uint8_t>(header->icType * 8 + 2);
      }
    } else {
      // When the blocks are too large to join, only the code block is kept, cut to the area size.
      std::memcpy(out, code.data(), std::min(code.size(), kAreaSize));
    }
  } else if (!code.empty() || !settings.empty()) {
    const std::vector<uint8_t>& only = code.empty() ? settings : code;
    std::memcpy(out, only.data(), std::min(only.size(), kAreaSize));
  }

  // Puts the size back to 8 whenever it is anything else, also when no widening happened above.
  if (unit != nullptr && unit->DataControlSize() != 8) {
    uint32_t size = 8;
    unit->ChangeDataControlSize(&size);
  }
}

void OTPFirmwareVersionOf(const uint8_t* area, std::string& text, uint32_t record[5]) {
  const uint8_t* v = area + kVersionOffset;
  char buffer[64];
  // Bytes 12 34 00 05 00 06 00 07 give "1.234.0005-0006.0007" and the record {1, 0x234, 5, 6, 7}.
  snprintf(buffer, sizeof buffer, "%01X.%01X%02X.%04X-%04X.%04X", v[0] >> 4, v[0] & 0x0F, v[1], v[2] * 256 + v[3],
           v[4] * 256 + v[5], v[6] * 256 + v[7]);
  text = buffer;
  record[0] = v[0] >> 4;
  record[1] = (v[0] & 0x0Fu) * 256 + v[1];
  record[2] = v[2] * 256u + v[3];
  record[3] = v[4] * 256u + v[5];
  record[4] = v[6] * 256u + v[7];
  // When these bytes spell either of the two patterns below, the record counts as having no
  // version and is zeroed, while the text is kept as read.
  if (text.find("B.BBB.BBBB-BBBB.BBBB") != std::string::npos || text.find("0.000.0000-0000.0000") != std::string::npos)
    std::memset(record, 0, 5 * sizeof(uint32_t));
}

void GetOTPFirmwareVersion(std::string& text, uint32_t record[5]) {
  // The area starts zeroed, so any part that no block fills reads as zero.
  std::vector<uint8_t> area(kAreaSize, 0);
  ReadOTPConfigArea(area.data());
  OTPFirmwareVersionOf(area.data(), text, record);
}

}  // namespace device
