// The VD directory side of the OTP writer: counting free entries, choosing
// the entry and start of a new block, retiring entries that repair records
// touch, finding half-written data, committing the entry of a verified or a
// failed block, moving an entry that fails to program one slot up, and
// retiring superseded entries of the same kind; the joint commit of the
// entries of an image of several blocks.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/status.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows/otp_records.h"

namespace flows {

bool CMpFlow_OTP::MP_CheckVDNUM() {
  diag::TraceScope trace("CMpFlow_OTP::MP_CheckVDNUM");
  std::memset(m_byVDTable, 0xFF, sizeof(m_byVDTable));
  const bool read = Cmd_OtpRead(kVdTableAddr, sizeof(m_byVDTable), m_byVDTable);
  m_uVDFlagNum = 0;
  for (int i = 0; i < kVdEntryCount; ++i) {
    const uint8_t* e = m_byVDTable + kVdEntryLen * i;
    if (e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0 && e[4] == 0) ++m_uVDFlagNum;
  }
  diag::TraceLine(trace, "m_uVDFLagNum is %d\n", static_cast<int>(m_uVDFlagNum));
  return read;
}

int CMpFlow_OTP::MP_CheckVDInfo(uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::MP_CheckVDInfo");
  m_iPreSelBlock = MP_OTPGetLastVDIndex();
  uint16_t preAddr = 0, preLen = 0;
  int i = 0;
  for (; i < kVdEntryCount; ++i) {
    const uint8_t* e = m_byVDTable + kVdEntryLen * i;
    diag::TraceLine(trace, "MP_CheckVDInfo 0x%x 0x%x 0x%x 0x%x 0x%x\n", e[0], e[1], e[2], e[3], e[4]);
    if (!MP_OTPBlockValidAndSet(VdEntryAddr(i), i)) continue;
    if (e[0] != 0 || e[1] != 0 || e[2] != 0 || e[3] != 0 || e[4] != 0) continue;
    if (i == 0) {
      diag::TraceLine(trace, "VD Flag Initial\n");
    } else {
      // An entry retired whole records no block: the predecessor lies below it.
      int j = i - 1;
      for (; j >= 0; --j)
        if (!IsRetiredWhole(m_byVDTable + kVdEntryLen * j) && MP_OTPBlockValid(VdEntryAddr(j))) break;
      if (j >= 0) {
        diag::TraceLine(trace, "Find VD Flag %d\n", j);
        VdEntry pre = VdEntry::Parse(m_byVDTable + kVdEntryLen * j);
        preAddr = pre.addr;
        preLen = pre.len;
      } else {
        diag::TraceLine(trace, "VD Flag Second\n");
      }
    }
    m_iSelBlock = i;
    diag::TraceLine(trace,
                    "Contion byFlag 0x%x byVDAddrH 0x%x byVDAddrL 0x%x byVDLenH 0x%x byVDLenL 0x%x m_iSelBlock %d\n",
                    0, preAddr >> 8, preAddr & 0xFF, preLen >> 8, preLen & 0xFF, i);
    diag::TraceLine(trace, "m_iPreSelBlock is %d\n", m_iPreSelBlock);
    break;
  }
  diag::TraceLine(trace, "value i is %d\n", i);
  if (i == kVdEntryCount) {
    diag::TraceLine(trace, "Not Find Sel Block\n");
    PostFail(core::status::kNotFindVdBlock);
    return 0;
  }
  diag::TraceLine(trace, "Find Sel Block\n");
  m_wVDAddr = preAddr;
  m_wVDLen = preLen;
  diag::TraceLine(trace, "CheckVDInfo 0x%x  %d\n", m_wVDAddr, m_wVDLen);
  // A block may end exactly at the data limit.
  if (static_cast<uint32_t>(m_wVDAddr) + length + m_wVDLen < kOtpDataLimit + 1) return 1;
  diag::TraceLine(trace, "Exceed Code Length\n");
  m_iSelBlock = m_iPreSelBlock;
  PostFail(core::status::kCodeExceedMaxLength);
  return 0;
}

int CMpFlow_OTP::MP_OTPBlockValidAndSet(uint16_t entryAddr, int index) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPBlockValidAndSet");
  (void)index;
  ReadEccTable();
  for (int n = 0; n < kEccRecordCount; ++n) {
    EccRecord r = EccRecord::Parse(m_byECCTable + kEccRecordLen * n);
    diag::TraceLine(trace, "ECC Data 0x%x  %d %d\n", r.addr, r.value, r.flag);
    if (r.flag != kEccInForce || r.addr < entryAddr || r.addr >= entryAddr + kVdEntryLen) continue;
    // The loader would apply the record to the entry: it cannot be trusted.
    OtpRetireBytes(static_cast<uint16_t>(entryAddr + 4), 1);
    OtpRetireBytes(static_cast<uint16_t>(EccRecordAddr(n + 1) + 3), 1);
    return 0;
  }
  return 1;
}

int CMpFlow_OTP::MP_CheckOTPWriteInValid(uint16_t start) {
  diag::TraceScope trace("CMpFlow_OTP::MP_CheckOTPWriteInValid");
  if (start >= kOtpDataLimit) return 0;
  uint32_t bound = start + 256u < kOtpDataLimit ? start + 256u : kOtpDataLimit;
  uint32_t n = bound - start;
  uint8_t bytes[256] = {};
  Cmd_OtpRead(start, n, bytes);
  const int at = FindHalfWrittenRun(bytes, n);
  if (at < 0) return 0;
  diag::TraceLine(trace, "OTP wAddr 0x%x abnormal\n", start + static_cast<uint32_t>(at));
  return 1;
}

int CMpFlow_OTP::MP_OTPWriteBlock(uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPWriteBlock");
  // An entry staged for a joint commit gets its type later.
  BuildVdEntry(m_wStartAddr, length, m_bStageEntries ? kVdPending : CurrentVdType(), m_byVDEntry);
  if (!MP_OTPWriteEnale()) {
    PostFail(core::status::kOtpLockedCantProgram);
    return 0;
  }
  const uint8_t* e = m_byVDEntry;
  diag::TraceLine(trace, "data %02x %02x %02x %02x %02x\n", e[0], e[1], e[2], e[3], e[4]);
  switch (ProgramVdEntry(m_iSelBlock, m_byVDEntry)) {
    case EntryWrite::InPlace: return 1;
    case EntryWrite::Failed: return MP_OTPReduantVDFlag(m_iSelBlock);
    case EntryWrite::NotWritten: break;
  }
  return 0;
}

int CMpFlow_OTP::MP_OTPWriteBlockFail(uint16_t stopAddr, uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPWriteBlockFail");
  // The space up to and including the byte where programming stopped stays
  // accounted for (that byte may hold part of its bits), so the next block
  // starts behind it. A stop address outside the block counts the whole block.
  uint16_t consumed = length;
  if (stopAddr != 0xFFFF && stopAddr >= m_wStartAddr && stopAddr - m_wStartAddr < length)
    consumed = static_cast<uint16_t>(stopAddr - m_wStartAddr + 1);
  BuildVdEntry(m_wStartAddr, consumed, kVdRetired, m_byVDEntry);
  // The entry choice may have moved past the last slot.
  if (m_iSelBlock < 0 || m_iSelBlock >= kVdEntryCount) return 0;
  // The failure that brought us here has been reported; a lock register
  // that cannot be read (the device has left) must not replace it.
  if (!MP_OTPWriteEnale()) return 0;
  const uint8_t* e = m_byVDEntry;
  diag::TraceLine(trace, "data %02x %02x %02x %02x %02x\n", e[0], e[1], e[2], e[3], e[4]);
  // A slot that an unanswered entry write left half programmed is retired
  // and the failure entry goes one slot up.
  uint8_t slot[kVdEntryLen] = {};
  if (Cmd_OtpRead(VdEntryAddr(m_iSelBlock), kVdEntryLen, slot) &&
      std::any_of(slot, slot + kVdEntryLen, [](uint8_t b) { return b != 0; }))
    return MP_OTPReduantVDFlag(m_iSelBlock);
  switch (ProgramVdEntry(m_iSelBlock, m_byVDEntry)) {
    case EntryWrite::InPlace: return 1;
    case EntryWrite::Failed: return MP_OTPReduantVDFlag(m_iSelBlock);
    case EntryWrite::NotWritten: break;
  }
  return 0;
}

int CMpFlow_OTP::MP_OTPReduantVDFlag(int index) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPReduantVDFlag");
  for (;;) {
    diag::TraceLine(trace, "MP_OTPReduantVDFlag index %d\n", index);
    bool unlocked = MP_OTPWriteEnale() != 0;
    if (unlocked) OtpRetireBytes(VdEntryAddr(index), kVdEntryLen);
    ++index;
    m_iSelBlock = index;
    if (index > kVdEntryCount - 1) {
      diag::TraceLine(trace, "MP_OTPReduantVDFlag Exceed 15\n");
      return 0;
    }
    if (!unlocked) return 0;
    if (MP_OTPBlockValid(VdEntryAddr(index))) {
      if (ProgramVdEntry(index, m_byVDEntry) == EntryWrite::InPlace) return 1;
      diag::TraceLine(trace, "MP_OTPReduantVDFlag %d Reduant\n", index);
    }
  }
}

int CMpFlow_OTP::ClearVdEntriesBelow(int limit) {
  const uint8_t type = CurrentVdType();
  int result = 1;
  for (int k = 0; k < limit && k < kVdEntryCount; ++k) {
    uint8_t e[kVdEntryLen] = {};
    result = Cmd_OtpRead(VdEntryAddr(k), kVdEntryLen, e) ? 1 : 0;
    if (e[4] == type && type != 0) {
      // The complement of the type byte turns it into 0xFF.
      uint8_t retire = static_cast<uint8_t>(~type);
      OtpWrite(static_cast<uint16_t>(VdEntryAddr(k) + 4), 1, kOtpTableEccCount, &retire);
      uint8_t status[OtpStatusRecord::kSize];
      result = (OtpReadStatus(status) && result) ? 1 : 0;
    }
  }
  return result;
}

int CMpFlow_OTP::MP_OTPClearPreVDBlock() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPClearPreVDBlock");
  return ClearVdEntriesBelow(m_iSelBlock);
}

int CMpFlow_OTP::MP_OTPClearPrePreVDBlock() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPClearPrePreVDBlock");
  // The newest used entry can lie above the block just committed (a table
  // with used entries above a free one): retiring up to it would retire the
  // new block itself.
  return ClearVdEntriesBelow(std::min(m_iPreSelBlock, m_iSelBlock));
}

int CMpFlow_OTP::MP_OTPCommitStaged() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPCommitStaged");
  if (m_staged.empty()) return 1;
  if (!MP_OTPWriteEnale()) {
    PostFail(core::status::kOtpLockedCantProgram);
    return 0;
  }
  int first = kVdEntryCount, last = -1;
  for (const StagedBlock& b : m_staged) {
    first = std::min(first, b.slot);
    last = std::max(last, b.slot);
  }
  // One write from the first staged type byte to the last: the slots in
  // between are written with what they hold, which programs nothing.
  const uint16_t at = static_cast<uint16_t>(VdEntryAddr(first) + 4);
  const uint32_t n = kVdEntryLen * static_cast<uint32_t>(last - first) + 1;
  std::vector<uint8_t> span(n, 0);
  if (!Cmd_OtpRead(at, n, span.data())) {
    PostFail(core::status::kWriteBlockFail);
    return 0;
  }
  auto offset = [&](const StagedBlock& b) { return kVdEntryLen * static_cast<uint32_t>(b.slot - first); };
  for (const StagedBlock& b : m_staged) span[offset(b)] = VdTypeOfKind(b.kind);
  diag::TraceLine(trace, "commit %d entries, slots %d to %d\n", static_cast<int>(m_staged.size()), first, last);
  OtpWrite(at, n, kOtpTableEccCount, span.data());
  uint8_t status[OtpStatusRecord::kSize];
  OtpReadStatus(status);
  // Whatever the chip answered, the slots tell what is in force.
  std::vector<uint8_t> back(n, 0);
  bool committed = Cmd_OtpRead(at, n, back.data());
  for (const StagedBlock& b : m_staged) committed = committed && back[offset(b)] == span[offset(b)];
  if (committed) return 1;
  diag::TraceLine(trace, "staged entries not committed\n");
  PostFail(core::status::kWriteBlockFail);
  return 0;
}

void CMpFlow_OTP::MP_OTPRetireStaged() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPRetireStaged");
  if (m_staged.empty() || !MP_OTPWriteEnale()) return;
  for (const StagedBlock& b : m_staged) {
    const uint16_t type = static_cast<uint16_t>(VdEntryAddr(b.slot) + 4);
    uint8_t t = 0;
    if (Cmd_OtpRead(type, 1, &t) && t != kVdRetired) OtpRetireBytes(type, 1);
  }
  m_staged.clear();
}

void CMpFlow_OTP::MP_OTPFinishStaged() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPFinishStaged");
  OtpPublishedBlock& published = PublishedOtpBlock();
  const int kind = published.kind;
  for (const StagedBlock& b : m_staged) {
    published.kind = b.kind;
    m_iSelBlock = b.slot;
    m_iPreSelBlock = b.preSlot;
    std::copy(std::begin(b.eccNo), std::end(b.eccNo), std::begin(m_byECCNo));
    RetireSupersededEntries();
  }
  published.kind = kind;
  m_staged.clear();
}

void CMpFlow_OTP::MP_OTPRetirePendingEntries() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPRetirePendingEntries");
  uint8_t vd[kVdEntryLen * kVdEntryCount] = {};
  if (!Cmd_OtpRead(kVdTableAddr, sizeof(vd), vd)) return;
  bool any = false;
  for (int k = 0; k < kVdEntryCount; ++k) any = any || IsPendingEntry(vd + kVdEntryLen * k);
  if (!any || !MP_OTPWriteEnale()) return;
  for (int k = 0; k < kVdEntryCount; ++k) {
    if (!IsPendingEntry(vd + kVdEntryLen * k)) continue;
    diag::TraceLine(trace, "pending entry %d retired\n", k);
    OtpRetireBytes(static_cast<uint16_t>(VdEntryAddr(k) + 4), 1);
  }
}

}  // namespace flows
