// OTP directory and repair record formats, usage report.
#include "flows/otp_layout.h"

#include "platform/text_format.h"

namespace flows {

// Reads five bytes, start and length big-endian: bytes 0x01 0x00 0x00 0x40 0x55 give addr 0x100,
// len 64, type kVdCode.
VdEntry VdEntry::Parse(const uint8_t* b) {
  VdEntry e;
  e.addr = static_cast<uint16_t>(b[0] << 8 | b[1]);
  e.len = static_cast<uint16_t>(b[2] << 8 | b[3]);
  e.type = b[4];
  return e;
}

EccRecord EccRecord::Parse(const uint8_t* b) {
  EccRecord r;
  r.addr = static_cast<uint16_t>(b[0] << 8 | b[1]);
  r.value = b[2];
  r.flag = b[3];
  return r;
}

// Entry `index` covers [VdEntryAddr(index), +5); for index 2 that is 0x3F7A..0x3F7E, so a record
// at 0x3F7E touches it and one at 0x3F7F does not.
bool RecordTouchesEntry(const uint8_t ecc[kEccTableLen], int index, bool inForceOnly) {
  const uint32_t entry = VdEntryAddr(index);
  for (int n = 0; n < kEccRecordCount; ++n) {
    EccRecord r = EccRecord::Parse(ecc + kEccRecordLen * n);
    if (inForceOnly && r.flag != kEccInForce) continue;
    if (r.addr >= entry && r.addr < entry + kVdEntryLen) return true;
  }
  return false;
}

bool IsRetiredWhole(const uint8_t entry[kVdEntryLen]) {
  for (uint32_t k = 0; k < kVdEntryLen; ++k)
    if (entry[k] != 0xFF) return false;
  return true;
}

// An all-zero entry fails the second test, so a free entry is never taken as pending.
bool IsPendingEntry(const uint8_t entry[kVdEntryLen]) {
  return entry[4] == kVdPending && (entry[0] != 0 || entry[1] != 0 || entry[2] != 0 || entry[3] != 0);
}

namespace {

bool IsFreeEntry(const uint8_t* e) {
  for (uint32_t k = 0; k < kVdEntryLen; ++k)
    if (e[k] != 0) return false;
  return true;
}

}  // namespace

// The first loop counts every usable entry. The second stops at the lowest one, then scans
// downward for the newest entry that no record touches and that is not retired whole. Example:
// entry 1 at 0x100 with length 0x200 gives start 0x300.
OtpPlacement PlanOtpPlacement(const uint8_t vd[kVdEntryLen * kVdEntryCount], const uint8_t ecc[kEccTableLen]) {
  OtpPlacement plan;
  for (int i = 0; i < kVdEntryCount; ++i)
    if (IsFreeEntry(vd + kVdEntryLen * i) && !RecordTouchesEntry(ecc, i, true)) ++plan.freeEntries;
  for (int i = 0; i < kVdEntryCount; ++i) {
    if (RecordTouchesEntry(ecc, i, true) || !IsFreeEntry(vd + kVdEntryLen * i)) continue;
    plan.slot = i;
    for (int j = i - 1; j >= 0; --j) {
      const uint8_t* e = vd + kVdEntryLen * j;
      if (RecordTouchesEntry(ecc, j, false) || IsRetiredWhole(e)) continue;
      VdEntry pre = VdEntry::Parse(e);
      plan.predecessor = j;
      // The sum is taken in 32 bits, so it can pass 0xFFFF without wrapping.
      plan.start = static_cast<uint32_t>(pre.addr) + pre.len;
      break;
    }
    break;
  }
  return plan;
}

int FindHalfWrittenRun(const uint8_t* bytes, uint32_t length) {
  uint32_t run = 0;
  for (uint32_t a = 0; a < length; ++a) {
    // A zero byte restarts the count; with non-zero bytes at offsets 3..10, the run reaches 8 at a
    // = 10 and 3 is returned.
    run = bytes[a] != 0 ? run + 1 : 0;
    if (run == 8) return static_cast<int>(a - 7);
  }
  return -1;
}

uint32_t ProgrammedLength(const uint8_t* bytes, uint32_t length) {
  while (length > 0 && bytes[length - 1] == 0) --length;
  return length;
}

void ApplyEccRecords(const uint8_t ecc[kEccTableLen], uint16_t start, uint32_t length, uint8_t* buffer) {
  // The end is taken in 32 bits, and `r.addr - start` stays below `length`, so the write lands
  // inside `buffer`.
  const uint32_t end = static_cast<uint32_t>(start) + length;
  for (int n = 0; n < kEccRecordCount; ++n) {
    EccRecord r = EccRecord::Parse(ecc + kEccRecordLen * n);
    if (r.flag == kEccInForce && r.addr >= start && r.addr < end) buffer[r.addr - start] = r.value;
  }
}

uint32_t OtpRemainingTimes(uint32_t used, uint32_t imageLen, uint32_t remainVdBlocks) {
  // A zero length returns 0 instead of dividing by zero.
  if (imageLen == 0) return 0;
  uint32_t times = (kOtpDataLimit - used) / imageLen;  // wraps when used exceeds the data area
  // Example: used 10000 and length 2000 give 6224 / 2000 = 3, then capped at the free entry count.
  return times > remainVdBlocks ? remainVdBlocks : times;
}

std::string OtpUsageText(uint32_t used, bool imageLoaded, uint32_t times) {
  // Signed 32-bit figures: the free space goes negative when a retired entry
  // claims more than the data area.
  int32_t usedS = static_cast<int32_t>(used);
  int32_t freeS = static_cast<int32_t>(kOtpDataLimit) - usedS;
  // Example: used 2048 prints 2.00 KB used and 14176 / 1024 = 13.84 KB free.
  float usedKb = static_cast<float>(static_cast<double>(usedS) / 1024.0);
  float freeKb = static_cast<float>(static_cast<double>(freeS) / 1024.0);
  if (imageLoaded)
    return platform::StrPrintf("Used OTP Space: %0.2f KB Free OTP Space: %0.2f KB\nRemaining Programmable Times: %d.",
                     static_cast<double>(usedKb), static_cast<double>(freeKb), static_cast<int>(times));
  return platform::StrPrintf("Used OTP Space: %0.2f KB, Remain OTP Space: %0.2f KB.", static_cast<double>(usedKb),
                   static_cast<double>(freeKb));
}

}  // namespace flows
