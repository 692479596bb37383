// The OTP block writer: the questions before a block, the write of its data
// behind the newest valid block, the verify with the repair records applied
// and its compare-and-repair loop, the commit of the directory entry, and
// the record of a failed block as consumed space.
#include <algorithm>
#include <iterator>
#include <vector>

#include "core/status.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows/progress.h"

namespace flows {

namespace {

bool LeadingZeros(const uint8_t* data, uint32_t length) {
  const uint32_t n = std::min<uint32_t>(length, kOtpChunk);
  return std::all_of(data, data + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

int CMpFlow_OTP::OTP_UpdateEx(uint8_t* data, uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::OTP_UpdateEx");
  if (!m_bImageAsked && !OTP_AskBeforeWrite(length, 1)) return 0;
  return OTP_UpdateEx_Cmd2(data, length);
}

int CMpFlow_OTP::OTP_AskBeforeWrite(uint32_t length, uint32_t blocks) {
  const uint32_t size = MP_OTPGetCodeSizeEx();
  const uint32_t address = MP_OTPGetCodeAddrEx(size);
  const uint32_t remain = MP_OTPGetRemainVDBlock();
  if (remain == 0) {
    ShowMessage("No Available VD Block!");
    ResetAfterRefusal();
    PostFail(core::status::kWriteOtpFail);
    return 0;
  }
  // Unsigned on purpose: a newest entry that claims more than the data area
  // wraps the room to a large number and lets the entry choice decide.
  if (!(length < kOtpDataLimit - (size + address))) {
    if (IsCommandLineMode()) {
      PostFail(core::status::kWriteOtpFail);
      return 0;
    }
    if (!AskContinue("OTP capacity is not enough,\nContinue to Update?")) {
      ResetAfterRefusal();
      PostFail(core::status::kWriteOtpFail);
      return 0;
    }
  }
  // Asked when fewer than five entries would be left before the last block
  // (each block before it takes one): for an image of several blocks it is
  // asked once, before the first, so that an answer of No writes nothing.
  const uint32_t before = blocks > 0 ? blocks - 1 : 0;
  if (remain < 5 + before && !AskContinue("OTP VD Block Less than 4,\nContinue to Update!")) {
    ResetAfterRefusal();
    PostFail(core::status::kWriteOtpFail);
    return 0;
  }
  return 1;
}

int CMpFlow_OTP::OTP_UpdateEx_Cmd2(uint8_t* data, uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::OTP_UpdateEx_Cmd2");
  if (StopRequested()) {
    PostFail(core::status::kResetDeviceFail);
    return 0;
  }
  if (!AllocReadBack(length)) return 0;
  if (LeadingZeros(data, length)) {
    diag::TraceLine(trace, "all zero data\n");
    PostFail(core::status::kAllZeroData);
    return 0;
  }
  if (!MP_OTPWrite(data, length)) {
    MP_OTPFailAction(length);
    return 0;
  }
  // From here on every chunk has been written: a failure consumes the whole
  // block, whatever stop address a repair write left behind.
  uint8_t* back = m_readBack.data();
  if (!OTP_Veriry_Cmd2(m_wStartAddr, length, back)) {
    // The data is in the OTP: record it as consumed so the next block
    // starts behind it.
    PostFail(core::status::kReadOtpFail);
    m_wCurAddr = 0xFFFF;
    MP_OTPFailAction(length);
    return 0;
  }
  if (LeadingZeros(back, length)) {
    diag::TraceLine(trace, "all zero data\n");
    PostFail(core::status::kAllZeroData);
    m_wCurAddr = 0xFFFF;
    MP_OTPFailAction(length);
    return 0;
  }
  MP_OTPGetCorrectCodeData(m_wStartAddr, length, back);

  const uint8_t* copy = m_image.copyData();
  const uint32_t copyLen = copy == nullptr ? 0 : m_image.copyLength();
  for (int pass = 0;; ++pass) {
    uint32_t i = 0;
    while (i < length && i < copyLen && back[i] == copy[i]) ++i;
    if (i == length) {
      diag::TraceLine(trace, "Compare OTP Code Success\n");
      break;
    }
    diag::TraceLine(trace, "Compare OTP Code Fail\n");
    if (pass == kOtpComparePasses || i >= copyLen) {
      PostFail(core::status::kCompareDataFail);
      m_wCurAddr = 0xFFFF;
      MP_OTPFailAction(length);
      return 0;
    }
    const uint16_t at = static_cast<uint16_t>(m_wStartAddr + i);
    const uint8_t want = copy[i];
    if (!MP_OTPWriteWithRetry(at, 1, kOtpTableEccCount, &want)) {
      // Reported where it failed; the block is given up.
      m_wCurAddr = 0xFFFF;
      MP_OTPFailAction(length);
      return 0;
    }
    OTP_ReadEx_Cmd2(at, 1, back + i, false);
    // Compare what the loader will see: a record in force still overrides
    // the byte just read.
    MP_OTPGetCorrectCodeData(at, 1, back + i);
    if (back[i] != want) {
      MP_OTPReduantDetail(at, want);
      MP_OTPGetCorrectCodeData(m_wStartAddr, length, back);
    }
  }

  if (!MP_OTPWriteBlock(length)) {
    PostFail(core::status::kWriteBlockFail);
    diag::TraceLine(trace, "MP_OTPWriteBlock Fail\n");
    // The verified data has no entry: record it as consumed at once, so
    // that the next download starts behind it.
    m_wCurAddr = 0xFFFF;
    m_bWriteStarted = true;
    MP_OTPFailAction(length);
    return 0;
  }
  if (m_bStageEntries) {
    // Committed together with the image's other blocks (MP_OTPCommitStaged).
    StagedBlock staged;
    staged.slot = m_iSelBlock;
    staged.preSlot = m_iPreSelBlock;
    staged.kind = PublishedOtpBlock().kind;
    std::copy(std::begin(m_byECCNo), std::end(m_byECCNo), std::begin(staged.eccNo));
    m_staged.push_back(staged);
    return 1;
  }
  return RetireSupersededEntries();
}

int CMpFlow_OTP::RetireSupersededEntries() {
  diag::TraceScope trace("CMpFlow_OTP::RetireSupersededEntries");
  if (m_iSelBlock == m_iPreSelBlock) return 1;  // the first block ever written
  MP_OTPClearECC();
  uint8_t pre[kVdEntryLen] = {};
  Cmd_OtpRead(VdEntryAddr(m_iPreSelBlock), kVdEntryLen, pre);
  const uint8_t t = pre[4];
  const int retired =
      (t == kVdCode || t == kVdConfig || t == kVdThird) ? MP_OTPClearPreVDBlock() : MP_OTPClearPrePreVDBlock();
  // The block is committed and verified. An older entry of its kind left in
  // force is outranked by the newer one and retired with the next block of
  // that kind: no failure of the block.
  if (!retired) diag::TraceLine(trace, "superseded entries not retired\n");
  return 1;
}

int CMpFlow_OTP::MP_OTPWrite(uint8_t* data, uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPWrite");
  m_uTotalErrorNum = 0;
  m_wCurAddr = 0xFFFF;
  m_bWriteStarted = false;

  // A table that could not be read is no full table: the read failed.
  const bool tableRead = MP_CheckVDNUM();
  if (m_uVDFlagNum == 0) {
    diag::TraceLine(trace, "0 == m_uVDFlagNum\n");
    PostFail(tableRead ? core::status::kNotEnoughVdBlock : core::status::kReadOtpFail);
    return 0;
  }
  if (!MP_CheckVDInfo(length)) return 0;
  m_wStartAddr = static_cast<uint16_t>(m_wVDAddr + m_wVDLen);
  if (MP_CheckOTPWriteInValid(m_wStartAddr)) {
    // A run that lost the device between a block's data and its entry left
    // data no entry covers: record it and start behind it.
    const int recorded = RecordOrphanedData(length);
    if (recorded < 0) return 0;
    if (recorded == 0 || MP_CheckOTPWriteInValid(m_wStartAddr)) {
      diag::TraceLine(trace, "Last OTP Write Operation Abnomal\n");
      ConsolePrint(
          "The OTP holds data behind its newest block whose end cannot be read; nothing was written.\r\n"
          "Reconnect the device and write again; if this repeats, the part cannot be programmed any further.\r\n");
      PostFail(core::status::kLastOtpWriteAbnormal);
      return 0;
    }
  }
  diag::TraceLine(trace, "wStartAddr is 0x%x\n", m_wStartAddr);
  diag::TraceLine(trace, "wTotalLen  is 0x%x\n", 0);
  diag::TraceLine(trace, "wLen  is 0x%x\n", length);

  MP_OTPInit();
  MP_OTPGetTotalErrorNum(m_wStartAddr, length);
  // 8 minus the reserved records above the block, unsigned: more than eight
  // of them leave the budget at the usable records.
  const uint32_t cap = kOtpFailSlots - m_uSubECCNum;
  m_uExecECCNum = std::min(cap, m_uVirtualECCNum);
  if (m_uExecECCNum == 0) diag::TraceLine(trace, "0 == m_uExecECCNum\n");

  MP_OTPConvertBinaryData(m_wStartAddr, length, data);

  PostStep(core::status::kDownload);
  if (length > 15)
    diag::TraceLine(trace,
                    "write %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n",
                    data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7], data[8], data[9],
                    data[10], data[11], data[12], data[13], data[14], data[15]);
  if (length == 0) return 0;

  const int kind = PublishedOtpBlock().kind;
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = length - done < kOtpChunk ? length - done : kOtpChunk;
    const uint16_t at = static_cast<uint16_t>(m_wStartAddr + done);
    const bool stop = StopRequested();
    if (stop || !MP_OTPWriteWithRetry(at, n, static_cast<uint16_t>(m_uExecECCNum), data + done)) {
      diag::TraceLine(trace, "MP_OTPWriteWithRetry Fail 0x%x\n", at);
      // Without a stop address from the chip, the failed chunk may have been
      // programmed in full; a stop request leaves it untouched.
      if (m_wCurAddr == 0xFFFF) {
        if (!stop)
          m_wCurAddr = static_cast<uint16_t>(at + n - 1);
        else if (done > 0)
          m_wCurAddr = static_cast<uint16_t>(at - 1);
      }
      return 0;
    }
    done += n;
    if (kind != kOtpKindConfig) PostProgress(ChunkProgress(10, 80, done, length));
  }
  m_wCurAddr = 0xFFFF;
  int result = MP_OTPReduant();
  if (!result) diag::TraceLine(trace, "MP_OTPReduant Fail\n");
  return result;
}

int CMpFlow_OTP::RecordOrphanedData(uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::RecordOrphanedData");
  // Nothing is written behind the newest block but by the block that goes
  // there: every programmed byte up to the data limit belongs to runs that
  // never got their entry.
  const uint32_t start = m_wStartAddr;
  if (start >= kOtpDataLimit) return 0;
  std::vector<uint8_t> rest(kOtpDataLimit - start, 0);
  for (uint32_t done = 0; done < rest.size();) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(rest.size()) - done, kOtpChunk);
    if (!Cmd_OtpRead(start + done, n, rest.data() + done)) return 0;
    done += n;
  }
  const uint32_t used = ProgrammedLength(rest.data(), static_cast<uint32_t>(rest.size()));
  if (used == 0) return 0;
  diag::TraceLine(trace, "orphaned data 0x%x..0x%x\n", start, start + used - 1);
  if (!MP_OTPWriteEnale()) {
    PostFail(core::status::kOtpLockedCantProgram);
    return -1;
  }
  m_wCurAddr = static_cast<uint16_t>(start + used - 1);
  if (!MP_OTPWriteBlockFail(m_wCurAddr, static_cast<uint16_t>(used))) return 0;
  MP_OTPClearCurECC(m_wCurAddr, static_cast<uint16_t>(used));
  m_wCurAddr = 0xFFFF;

  // The block goes behind the recorded space.
  // A table that could not be read is no full table: the read failed.
  const bool tableRead = MP_CheckVDNUM();
  if (m_uVDFlagNum == 0) {
    diag::TraceLine(trace, "0 == m_uVDFlagNum\n");
    PostFail(tableRead ? core::status::kNotEnoughVdBlock : core::status::kReadOtpFail);
    return -1;
  }
  if (!MP_CheckVDInfo(length)) return -1;
  m_wStartAddr = static_cast<uint16_t>(m_wVDAddr + m_wVDLen);
  return 1;
}

void CMpFlow_OTP::MP_OTPFailAction(uint16_t length) {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPFailAction");
  diag::TraceLine(trace, "MP_OTPWrite Fail\n");
  if (!m_bWriteStarted) return;
  if (!MP_OTPWriteBlockFail(m_wCurAddr, length)) diag::TraceLine(trace, "MP_OTPWriteBlock Fail\n");
  MP_OTPClearCurECC(m_wCurAddr, length);
}

}  // namespace flows
