// Error correction and redundancy of the OTP writer: the repair budget of a
// block, pre-masking bytes that already have a reserved record, capturing
// the bytes a write failed to program, repairing them with ECC records,
// correcting a read-back as the chip's loader does, and withdrawing the
// records of superseded or abandoned blocks.
#include <cstring>

#include "core/status.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows/otp_records.h"

namespace flows {

namespace {

// Counters of the repair state never go below zero: a wrapped budget would
// let a chunk through with more failures than records can repair.
void DecrementToZero(uint32_t& v, uint32_t by = 1) { v = v > by ? v - by : 0; }

}  // namespace

// Clears every fail slot: a record number of 0 marks an empty entry of m_byECCNo, and an address
// of 0xFFFF with a false flag marks a slot that takes the next failure. MP_OTPWrite calls this
// before MP_OTPGetTotalErrorNum, so that MP_OTPClearECC never retires a record number left over
// from an earlier block.
void CMpFlow_OTP::MP_OTPInit() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPInit");
  for (int k = 0; k < kOtpFailSlots; ++k) {
    m_byECCNo[k] = 0;
    m_wFailAddr[k] = 0xFFFF;
    m_byFailValue[k] = 0;
    m_bFailFlag[k] = false;
  }
}

// Sorts the cached ECC table against the block [start, start + length). Records in force below
// start have their numbers collected into m_byECCNo, and m_uActualECCNum counts the slots still
// open. Records in force with value 0 inside the block, and free records, count as usable
// (m_uVirtualECCNum). Those with value 0 behind the block, below kOtpDataLimit, count in
// m_uSubECCNum. It always returns 1.
int CMpFlow_OTP::MP_OTPGetTotalErrorNum(uint16_t start, uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPGetTotalErrorNum");
  ReadEccTable();
  m_uActualECCNum = kOtpFailSlots;
  m_uVirtualECCNum = 0;
  m_uSubECCNum = 0;
  const uint32_t end = static_cast<uint32_t>(start) + length;
  // Records are numbered from 1, so a stored 0 in m_byECCNo can mean "no record".
  for (int n = 1; n <= kEccRecordCount; ++n) {
    EccRecord r = EccRecord::Parse(m_byECCTable + kEccRecordLen * (n - 1));
    diag::TraceLine(trace, "ECC Data 0x%x  %d %d\n", r.addr, r.value, r.flag);
    // This branch comes first, so it takes every in-force record below start whatever its value.
    // Once the slots are full, further records below start are counted nowhere. Example: in-force
    // records 3 and 5 below start give m_byECCNo[0] = 3 and m_byECCNo[1] = 5, with two slots fewer
    // open.
    if (r.flag == kEccInForce && r.addr < start) {
      if (m_uActualECCNum > 0) {
        m_byECCNo[kOtpFailSlots - m_uActualECCNum] = static_cast<uint8_t>(n);
        diag::TraceLine(trace, "m_uActualECCNum is %d\n", static_cast<int>(m_uActualECCNum));
        diag::TraceLine(trace, "i is %d\n", n);
        diag::TraceLine(trace, r.value != 0 ? "--------\n" : "----\n");
        --m_uActualECCNum;
      }
    } else if (r.flag == kEccInForce && r.value == 0) {
      // Example: start 0x100 and length 0x40 give end 0x140. A zero-value record at 0x120 is
      // usable, one at 0x200 counts as sub, and one at or past kOtpDataLimit counts nowhere.
      if (r.addr < end)
        ++m_uVirtualECCNum;
      else if (r.addr < kOtpDataLimit)
        ++m_uSubECCNum;
    } else if (IsFreeRecord(r)) {
      ++m_uVirtualECCNum;
    }
  }
  diag::TraceLine(trace, "m_uActualECCNum is %d m_uVirtualECCNum is %d m_uSubECCNum %d\n",
                  static_cast<int>(m_uActualECCNum), static_cast<int>(m_uVirtualECCNum),
                  static_cast<int>(m_uSubECCNum));
  return 1;
}

// Rewrites `data` in place, indexed from `start`. For each reserved record inside [start, end), it
// reads the chip's byte at that address and masks the data byte through MP_ChangeBinaryData. That
// call also books the byte as a pending failure against the budget.
void CMpFlow_OTP::MP_OTPConvertBinaryData(uint16_t start, uint16_t length, uint8_t* data) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPConvertBinaryData");
  ReadEccTable();
  const uint32_t end = static_cast<uint32_t>(start) + length;
  for (int n = 0; n < kEccRecordCount; ++n) {
    EccRecord r = EccRecord::Parse(m_byECCTable + kEccRecordLen * n);
    diag::TraceLine(trace, "ECC Data 0x%x  %d %d\n", r.addr, r.value, r.flag);
    if (!IsReservedRecord(r) || r.addr < start || r.addr >= end) continue;
    diag::TraceLine(trace, "ErrAddr 0x%04x\n", r.addr);
    uint8_t otp = 0xFF;
    // A failed read counts as 0xFF, which clears every bit of the data byte.
    if (!Cmd_OtpRead(r.addr, 1, &otp)) otp = 0xFF;
    uint8_t& b = data[r.addr - start];
    b = MP_ChangeBinaryData(otp, b, r.addr);
    diag::TraceLine(trace, "Change Data\n");
  }
}

// Yields dataByte & ~otpByte, so no write asks for a bit the cell already carries. Example: otp
// 0x0F and data 0x3C give 0x30.
uint8_t CMpFlow_OTP::MP_ChangeBinaryData(uint8_t otpByte, uint8_t dataByte, uint16_t addr) {
  diag::TraceScope trace("CMpFlow_OTP::MP_ChangeBinaryData");
  diag::TraceLine(trace, "byBinaryData is 0x%02x byOTPData is 0x%02x\n", dataByte, otpByte);
  uint8_t masked = dataByte;
  for (int bit = 0; bit < 8; ++bit) {
    if ((otpByte & (1u << bit)) == 0) continue;
    diag::TraceLine(trace, "byTestBit TRUE\n");
    // The cell already carries this bit.
    masked = static_cast<uint8_t>(masked & ~(1u << bit));
  }
  // The unmasked byte is booked, so that the repair record later carries the value the block must
  // read, not the masked one.
  MP_OTPReduceErrNum(addr, dataByte);
  diag::TraceLine(trace, "byBinaryData is 0x%02x\n", masked);
  return masked;
}

// Takes one repair from the remaining budget (never below zero) and adds one to the pending
// errors. The address and value go into the first slot whose flag is false.
void CMpFlow_OTP::MP_OTPReduceErrNum(uint16_t addr, uint8_t value) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPReduceErrNum");
  diag::TraceLine(trace, "Before m_uExecECCNum is %d\n", static_cast<int>(m_uExecECCNum));
  diag::TraceLine(trace, "Before m_uTotalErrorNum is %d\n", static_cast<int>(m_uTotalErrorNum));
  DecrementToZero(m_uExecECCNum);
  ++m_uTotalErrorNum;
  diag::TraceLine(trace, "After m_uExecECCNum is %d\n", static_cast<int>(m_uExecECCNum));
  diag::TraceLine(trace, "After m_uTotalErrorNum is %d\n", static_cast<int>(m_uTotalErrorNum));
  for (int k = 0; k < kOtpFailSlots; ++k) {
    if (m_bFailFlag[k]) continue;
    m_wFailAddr[k] = addr;
    m_byFailValue[k] = value;
    m_bFailFlag[k] = true;
    diag::TraceLine(trace, "index i is %d\n", k);
    diag::TraceLine(trace, "index j is %d\n", 1);
    diag::TraceLine(trace, "Record ECC m_wFailAddr 0x%04x m_byFailValue 0x%02x\n", addr, value);
    return;
  }
}

// Needs write enable, or posts the locked status and returns 0. When OtpWrite fails, the result is
// MP_OTPAnalyzeECC's, so a chunk whose failed bytes all fit the budget still counts as written.
int CMpFlow_OTP::MP_OTPWriteWithRetry(uint16_t addr, uint32_t length, uint16_t eccCount, const uint8_t* data) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPWriteWithRetry");
  if (!MP_OTPWriteEnale()) {
    PostFail(core::status::kOtpLockedCantProgram);
    return 0;
  }
  // Set before the write, because even a failed write may have programmed bytes, and
  // MP_OTPFailAction records nothing without this flag.
  m_bWriteStarted = true;
  if (OtpWrite(addr, length, eccCount, data)) return 1;
  // The device could not program every byte: capture the failures.
  return MP_OTPAnalyzeECC(addr, length, data);
}

// Reads the chip's status record after a failed write. It subtracts failures already held in
// slots, checks the rest against m_uExecECCNum, moves them from the budget to the pending total,
// and captures each new listed address with the chunk's byte for MP_OTPReduant.
int CMpFlow_OTP::MP_OTPAnalyzeECC(uint16_t chunkAddr, uint32_t chunkLength, const uint8_t* chunkData) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPAnalyzeECC");
  uint8_t raw[OtpStatusRecord::kSize];
  const bool statusRead = OtpReadStatus(raw);
  OtpStatusRecord st = OtpStatusRecord::Parse(raw);
  if (!statusRead || st.failed == 0) {
    // The command failed yet no byte is named as failed: the transfer itself
    // failed, and what the chip programmed of the chunk is unknown.
    diag::TraceLine(trace, "Write OTP Block Fail\n");
    PostFail(core::status::kWriteOtpBlockFail);
    return 0;
  }
  const uint32_t listed = st.listed();

  m_uCurErrorNum = st.failed;
  diag::TraceLine(trace, "Before m_uCurErrorNum is %d\n", static_cast<int>(m_uCurErrorNum));
  // Marks listed addresses already held in a slot, so that each is discounted once and skipped by
  // the capture loop below.
  bool repeat[OtpStatusRecord::kAddrPairs] = {};
  for (int k = 0; k < kOtpFailSlots; ++k) {
    if (!m_bFailFlag[k]) continue;
    for (uint32_t p = 0; p < listed; ++p) {
      if (repeat[p] || st.addr[p] != m_wFailAddr[k]) continue;
      diag::TraceLine(trace, "Reduant Addr Again\n");
      repeat[p] = true;
      DecrementToZero(m_uCurErrorNum);
      break;
    }
  }
  diag::TraceLine(trace, "After m_uCurErrorNum is %d\n", static_cast<int>(m_uCurErrorNum));
  if (m_uCurErrorNum == 0) {
    diag::TraceLine(trace, "No Error Num\n");
    return 1;
  }
  // Example: three failures, one already held, leave two new ones; with a budget of one, the stop
  // address is kept and the write fails.
  if (m_uCurErrorNum > m_uExecECCNum) {
    m_wCurAddr = st.stop;
    diag::TraceLine(trace, "m_uCurErrorNum > m_uExecECCNum\n");
    diag::TraceLine(trace, "m_wCurAddr is 0x%x\n", m_wCurAddr);
    PostFail(core::status::kErrorNumExceed8);
    return 0;
  }
  diag::TraceLine(trace, "Before m_uExecECCNum is %d\n", static_cast<int>(m_uExecECCNum));
  diag::TraceLine(trace, "Before m_uTotalErrorNum is %d\n", static_cast<int>(m_uTotalErrorNum));
  // This cannot wrap: the check above keeps m_uCurErrorNum at most m_uExecECCNum.
  m_uExecECCNum -= m_uCurErrorNum;
  m_uTotalErrorNum += m_uCurErrorNum;
  diag::TraceLine(trace, "After m_uExecECCNum is %d\n", static_cast<int>(m_uExecECCNum));
  diag::TraceLine(trace, "After m_uTotalErrorNum is %d\n", static_cast<int>(m_uTotalErrorNum));

  uint32_t p = 0;
  while (m_uCurErrorNum > 0) {
    // Skip the addresses already waiting for repair.
    while (p < listed && repeat[p]) ++p;
    int k = 0;
    while (k < kOtpFailSlots && m_bFailFlag[k]) ++k;
    if (p >= listed || k == kOtpFailSlots) {
      // More failures than the record lists or the slots hold: the block
      // cannot be repaired.
      m_wCurAddr = st.stop;
      diag::TraceLine(trace, "m_uCurErrorNum > m_uExecECCNum\n");
      diag::TraceLine(trace, "m_wCurAddr is 0x%x\n", m_wCurAddr);
      PostFail(core::status::kErrorNumExceed8);
      return 0;
    }
    const uint16_t a = st.addr[p];
    diag::TraceLine(trace, "index i is %d\n", k);
    diag::TraceLine(trace, "index j is %d\n", static_cast<int>(p + 1));
    const uint32_t distance = a > chunkAddr ? a - chunkAddr : chunkAddr - a;
    // The address must lie inside the chunk. Example: chunkAddr 0x200 with length 0x40 accepts
    // 0x23F and refuses 0x240 and 0x1FF.
    if (distance > kOtpSize || a < chunkAddr || static_cast<uint32_t>(a - chunkAddr) >= chunkLength) {
      diag::TraceLine(trace, "Invalid Addr\n");
      m_wCurAddr = st.stop;
      PostFail(core::status::kFailAddress);
      return 0;
    }
    m_wFailAddr[k] = a;
    m_byFailValue[k] = chunkData[a - chunkAddr];
    m_bFailFlag[k] = true;
    diag::TraceLine(trace, "Record ECC m_wFailAddr 0x%04x m_byFailValue 0x%02x\n", a, m_byFailValue[k]);
    --m_uCurErrorNum;
    ++p;
  }
  return 1;
}

// Writes a repair record for each captured slot in order. A result of 3 (locked) aborts. A result
// of 0 uses one usable record, settles one pending error and moves on. Any other result uses a
// record only and retries the same slot. It returns 1 once nothing is pending or every slot is
// passed, and fails early when usable records run short.
int CMpFlow_OTP::MP_OTPReduant() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPReduant");
  diag::TraceLine(trace, "index is %d\n", 0);
  for (int k = 0; k < kOtpFailSlots;) {
    if (!m_bFailFlag[k]) {
      ++k;
      continue;
    }
    diag::TraceLine(trace, "wErrAddr is 0x%x, byValue is %d\n", m_wFailAddr[k], m_byFailValue[k]);
    int r = MP_OTPReduantDetail(m_wFailAddr[k], m_byFailValue[k]);
    if (r == 3) return 0;
    if (r == 0) {
      diag::TraceLine(trace, "MP_OTPReduantDetail Success\n");
      DecrementToZero(m_uVirtualECCNum);
      DecrementToZero(m_uTotalErrorNum);
      ++k;
    } else {
      // The record itself failed and was withdrawn: the same slot takes the next one.
      diag::TraceLine(trace, "MP_OTPReduantDetail Fail Extern\n");
      DecrementToZero(m_uVirtualECCNum);
    }
    if (m_uTotalErrorNum == 0) {
      diag::TraceLine(trace, "m_uCurErrorNum become zero\n");
      return 1;
    }
    // Example: two usable records against three pending errors fail here, before another record is
    // spent.
    if (m_uVirtualECCNum == 0 || m_uVirtualECCNum < m_uTotalErrorNum) {
      diag::TraceLine(trace, "m_uVirtualECCNum lower m_uCurErrorNum\n");
      PostFail(core::status::kEccNumLowerThanErrorNum);
      return 0;
    }
    diag::TraceLine(trace, "index is %d\n", k);
  }
  diag::TraceLine(trace, "FailFlag Exceed 7 Condition2\n");
  return 1;
}

// Takes the first record, in table order, that is either reserved for this address or free, and
// programs it in force. The result is 0 when the status count byte is zero or nothing matched, 1
// when the record write failed, and 3 when the chip is locked.
int CMpFlow_OTP::MP_OTPReduantDetail(uint16_t addr, uint8_t value) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPReduantDetail");
  ReadEccTable();
  if (!MP_OTPWriteEnale()) {
    PostFail(core::status::kOtpLockedCantProgram);
    return 3;
  }
  for (int n = 1; n <= kEccRecordCount; ++n) {
    EccRecord r = EccRecord::Parse(m_byECCTable + kEccRecordLen * (n - 1));
    diag::TraceLine(trace, "ECC Data 0x%x  %d %d\n", r.addr, r.value, r.flag);
    uint8_t rec[kEccRecordLen];
    if (IsReservedRecord(r) && r.addr == addr) {
      // The address was known to be faulty: the record gets the value the block must read.
      uint8_t target = CopyByteAt(addr, value);
      BuildEccRecord(addr, target, kEccInForce, rec);
      diag::TraceLine(trace, "Write ECC Condition 1 %d byValue %d\n", n, target);
    } else if (IsFreeRecord(r)) {
      BuildEccRecord(addr, value, kEccInForce, rec);
      diag::TraceLine(trace, "Write ECC Condition 2 %d byValue %d\n", n, value);
    } else {
      continue;
    }
    // The write's own result is not used; the status record read next decides.
    OtpWrite(EccRecordAddr(n), kEccRecordLen, kOtpTableEccCount, rec);
    uint8_t raw[OtpStatusRecord::kSize];
    OtpReadStatus(raw);
    if (raw[OtpStatusRecord::kCountOffset] == 0) {
      diag::TraceLine(trace, "Success\n");
      return 0;
    }
    diag::TraceLine(trace, "Fail HW Error\n");
    // Withdraws the failed record by retiring its byte at offset 3, the same byte the clear
    // functions retire.
    OtpRetireBytes(static_cast<uint16_t>(EccRecordAddr(n) + 3), 1);
    return 1;
  }
  // Nothing written: the compare of the verified block catches the byte.
  diag::TraceLine(trace, "Success\n");
  return 0;
}

// Reads the table straight from the chip, not from the cache of ReadEccTable, then lets
// ApplyEccRecords override the `length` bytes of `buffer` that start at `start`. The writer also
// calls it on a window of one byte.
void CMpFlow_OTP::MP_OTPGetCorrectCodeData(uint16_t start, uint32_t length, uint8_t* buffer) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPGetCorrectCodeData");
  // Record by record; one that cannot be read stays free and repairs nothing.
  uint8_t table[kEccTableLen] = {};
  for (int n = 1; n <= kEccRecordCount; ++n) {
    uint8_t* rec = table + kEccRecordLen * (n - 1);
    if (!Cmd_OtpRead(EccRecordAddr(n), kEccRecordLen, rec)) std::memset(rec, 0, kEccRecordLen);
  }
  ApplyEccRecords(table, start, length, buffer);
}

// Returns 1 when any VD entry of vdType starts at addr or holds it strictly inside. Example: an
// entry at 0x100 of length 0x20 matches 0x100 and 0x11F but not 0x120. The sum is taken in 32
// bits, so an entry ending at 0x10000 does not wrap.
int CMpFlow_OTP::EccBelongsToVd(uint16_t addr, uint8_t vdType, const char* exact, const char* inside) {
  diag::TraceScope trace(vdType == kVdCode ? "CMpFlow_OTP::MP_OTPECCBelongToVDCode"
                                           : "CMpFlow_OTP::MP_OTPECCBelongToVDConfig");
  uint8_t table[kVdEntryLen * kVdEntryCount] = {};
  Cmd_OtpRead(kVdTableAddr, sizeof(table), table);
  int answer = 0;
  for (int k = 0; k < kVdEntryCount; ++k) {
    VdEntry e = VdEntry::Parse(table + kVdEntryLen * k);
    if (e.type != vdType) continue;
    if (addr == e.addr) {
      diag::TraceLine(trace, "%s", exact);
      answer = 1;
    } else if (addr > e.addr && addr < static_cast<uint32_t>(e.addr) + e.len) {
      diag::TraceLine(trace, "%s", inside);
      answer = 1;
    }
  }
  return answer;
}

int CMpFlow_OTP::MP_OTPECCBelongToVDCode(uint16_t addr) {
  return EccBelongsToVd(addr, kVdCode, "ECC Exist VD Code 1\n", "ECC Exist VD Code 2\n");
}

int CMpFlow_OTP::MP_OTPECCBelongToVDConfig(uint16_t addr) {
  return EccBelongsToVd(addr, kVdConfig, "ECC Exist VD Config 1\n", "ECC Exist VD Config 2\n");
}

// Uses the record numbers MP_OTPGetTotalErrorNum left in m_byECCNo. It re-reads each record from
// the chip and retires it when its address lies in a VD entry of the published block's kind.
// Blocks other than code and config retire nothing, and a record is skipped when write enable
// fails.
void CMpFlow_OTP::MP_OTPClearECC() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPClearECC");
  const int kind = PublishedOtpBlock().kind;
  for (int k = 0; k < kOtpFailSlots; ++k) {
    const int n = m_byECCNo[k];
    if (n == 0) continue;
    diag::TraceLine(trace, "byECCNo is %d\n", n);
    if (!MP_OTPWriteEnale()) continue;
    uint8_t rec[kEccRecordLen] = {};
    Cmd_OtpRead(EccRecordAddr(n), kEccRecordLen, rec);
    EccRecord r = EccRecord::Parse(rec);
    bool superseded = (kind == kOtpKindCode && MP_OTPECCBelongToVDCode(r.addr)) ||
                      (kind == kOtpKindConfig && MP_OTPECCBelongToVDConfig(r.addr));
    if (superseded) OtpRetireBytes(static_cast<uint16_t>(EccRecordAddr(n) + 3), 1);
  }
}

// Retires the in-force records in [m_wStartAddr, stop). Example: start 0x300 with stopAddr 0x30F
// covers 0x300..0x30F, and stopAddr 0xFFFF with length 0x40 covers 0x300..0x33F.
int CMpFlow_OTP::MP_OTPClearCurECC(uint16_t stopAddr, uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPClearCurECC");
  ReadEccTable();
  // Up to the block end, or up to and including the byte where programming stopped.
  uint32_t stop = static_cast<uint32_t>(stopAddr) + 1;
  if (stopAddr == 0xFFFF) stop = static_cast<uint16_t>(m_wStartAddr + length);
  int collected[kOtpFailSlots] = {};
  uint32_t actual = kOtpFailSlots;
  // The loop stops once the slots are full, so one call retires at most kOtpFailSlots records. It
  // always returns 1.
  for (int n = 1; n <= kEccRecordCount && actual > 0; ++n) {
    EccRecord r = EccRecord::Parse(m_byECCTable + kEccRecordLen * (n - 1));
    if (r.flag != kEccInForce || r.addr < m_wStartAddr || r.addr >= stop) continue;
    collected[kOtpFailSlots - actual] = n;
    diag::TraceLine(trace, "byActualECCNum is %d\n", static_cast<int>(actual));
    diag::TraceLine(trace, "i is %d\n", n);
    diag::TraceLine(trace, r.value != 0 ? "--------\n" : "----\n");
    --actual;
  }
  diag::TraceLine(trace, "byActualECCNum is %d\n", static_cast<int>(actual));
  for (int k = 0; k < kOtpFailSlots; ++k) {
    if (collected[k] == 0) continue;
    diag::TraceLine(trace, "byECCNo is %d\n", collected[k]);
    if (!MP_OTPWriteEnale()) continue;
    OtpRetireBytes(static_cast<uint16_t>(EccRecordAddr(collected[k]) + 3), 1);
  }
  return 1;
}

}  // namespace flows
