// The OTP layout queries: newest VD entries, remaining entries, entries
// touched by a repair record, and the usage report.
#include <cstring>

#include "flows/env.h"
#include "flows/loader_entry.h"
#include "flows/otp_layout.h"

namespace flows {

// Zeroed first, so without a connection or after a failed read (its result is ignored) the slot
// parses as an all-zero entry.
void CMpFlow_Customize::ReadVdEntry(int index, uint8_t out[5]) {
  std::memset(out, 0, kVdEntryLen);
  if (IsConnected()) Cmd_OtpRead(VdEntryAddr(index), kVdEntryLen, out);
}

// Scans from the highest slot down, so the newest entry is the one with the highest index; a
// default VdEntry comes back when no slot has the type.
VdEntry CMpFlow_Customize::NewestVdEntryOfType(uint8_t vdType) {
  for (int k = kVdEntryCount - 1; k >= 0; --k) {
    uint8_t b[5];
    ReadVdEntry(k, b);
    VdEntry e = VdEntry::Parse(b);
    if (e.type == vdType) return e;
  }
  return VdEntry{};
}

uint32_t CMpFlow_Customize::MP_OTPGetCodeSize(uint8_t vdType) {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetCodeSize");
  const uint32_t size = NewestVdEntryOfType(vdType).len;
  diag::TraceLine(trace, "byVDType=%d dwCodeSize=%d\n", vdType, static_cast<int>(size));
  return size;
}

uint32_t CMpFlow_Customize::MP_OTPGetCodeAddrOfType(uint8_t vdType) {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetCodeAddrOfType");
  const uint32_t addr = NewestVdEntryOfType(vdType).addr;
  diag::TraceLine(trace, "dwCodeAddr=%04x\n", addr);
  return addr;
}

// The highest used slot of any type gives the size.
uint32_t CMpFlow_Customize::MP_OTPGetCodeSizeEx() {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetCodeSizeEx");
  uint32_t size = 0;
  for (int k = kVdEntryCount - 1; k >= 0; --k) {
    uint8_t b[5];
    ReadVdEntry(k, b);
    VdEntry e = VdEntry::Parse(b);
    if (e.used()) {
      size = e.len;
      break;
    }
  }
  diag::TraceLine(trace, "dwCodeSize=%d\n", static_cast<int>(size));
  return size;
}

namespace {
// The retired type counts only when retired is true, which only the Ex lookup asks for.
bool AcceptedType(uint8_t t, bool retired) {
  return t == kVdCode || t == kVdConfig || t == kVdThird || (retired && t == kVdRetired);
}
}  // namespace

// Topmost slot of an accepted type whose length matches exactly; 0 when none does.
uint32_t CMpFlow_Customize::MP_OTPGetCodeAddr(uint32_t length) {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetCodeAddr");
  uint32_t addr = 0;
  for (int k = kVdEntryCount - 1; k >= 0; --k) {
    uint8_t b[5];
    ReadVdEntry(k, b);
    VdEntry e = VdEntry::Parse(b);
    if (AcceptedType(e.type, false) && e.len == length) {
      addr = e.addr;
      break;
    }
  }
  diag::TraceLine(trace, "dwCodeAddr=%04x\n", addr);
  return addr;
}

uint32_t CMpFlow_Customize::MP_OTPGetCodeAddrEx(uint32_t length) {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetCodeAddrEx");
  uint32_t addr = 0;
  for (int k = kVdEntryCount - 1; k >= 0; --k) {
    uint8_t b[5];
    ReadVdEntry(k, b);
    VdEntry e = VdEntry::Parse(b);
    if (AcceptedType(e.type, true) && e.len == length) {
      addr = e.addr;
      break;
    }
  }
  diag::TraceLine(trace, "dwCodeAddr=%04x\n", addr);
  return addr;
}

// Counts the slots above the newest used one: with 16 slots and slot 12 the newest, 16 - 1 - 12 =
// 3 remain; no used slot leaves all of them.
uint32_t CMpFlow_Customize::MP_OTPGetRemainVDBlock() {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetRemainVDBlock");
  int remain = kVdEntryCount;
  for (int k = kVdEntryCount - 1; k >= 0; --k) {
    uint8_t b[5];
    ReadVdEntry(k, b);
    if (VdEntry::Parse(b).used()) {
      remain = (kVdEntryCount - 1) - k;
      break;
    }
  }
  diag::TraceLine(trace, "iReBlock=%d\n", remain);
  return static_cast<uint32_t>(remain);
}

// 0 when any record of the ECC table, whatever its flag, points into the 5 bytes of the entry; the
// entry bytes read first serve only the trace.
int CMpFlow_Customize::MP_OTPBlockValid(uint32_t entryAddr) {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPBlockValid");
  uint8_t e[5] = {0, 0, 0, 0, 0};
  if (IsConnected()) Cmd_OtpRead(entryAddr, kVdEntryLen, e);
  diag::TraceLine(trace, "0x%x 0x%x 0x%x 0x%x 0x%x\n", e[0], e[1], e[2], e[3], e[4]);
  uint8_t table[kEccTableLen] = {};
  if (IsConnected()) Cmd_OtpRead(kEccTableAddr, kEccTableLen, table);
  for (int n = 0; n < kEccRecordCount; ++n) {
    EccRecord r = EccRecord::Parse(table + n * kEccRecordLen);
    diag::TraceLine(trace, "ECC Data 0x%x  %d %d\n", r.addr, r.value, r.flag);
    if (r.addr >= entryAddr && r.addr < entryAddr + kVdEntryLen) return 0;
  }
  return 1;
}

int CMpFlow_Customize::MP_OTPGetLastVDIndex() {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetLastVDIndex");
  for (int k = kVdEntryCount - 1; k >= 0; --k) {
    uint8_t b[5];
    ReadVdEntry(k, b);
    // A nonzero type byte counts as used here; each candidate costs a further read of the ECC
    // table.
    if (b[4] != 0 && MP_OTPBlockValid(VdEntryAddr(k))) return k;
  }
  // 0 also comes back when no slot qualifies.
  return 0;
}

uint32_t CMpFlow_Customize::MP_OTPGetUsage() {
  diag::TraceScope trace("CMpFlow_Customize::MP_OTPGetUsage");
  uint32_t size = MP_OTPGetCodeSizeEx();
  // The end of the newest block: its length plus the address of the topmost entry with that
  // length, so length 0x200 found at 0x100 gives 0x300 used.
  uint32_t used = size + MP_OTPGetCodeAddrEx(size);
  uint32_t imageLen = m_image.length();
  uint32_t times = 0;
  // Remaining write counts are only worked out when an image is loaded; otherwise times stays 0.
  if (imageLen != 0) times = OtpRemainingTimes(used, imageLen, MP_OTPGetRemainVDBlock());
  m_strOtpUsage = OtpUsageText(used, imageLen != 0, times);
  return used;
}

}  // namespace flows
