// The OTP writer's access to the chip: the OTP command object, one write,
// the status record, retiring bytes, the lock test, the chunked reads, and
// the operator questions of a block update.
#include <chrono>
#include <cstring>

#include "core/status.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows/otp_records.h"
#include "flows/progress.h"
#include "flows/session_access.h"
#include "platform/message_box.h"

namespace flows {

namespace {

// The register needs a short settle time before it is read; it lies far
// below the clock's millisecond resolution, so it is a busy wait.
void SettleOneMicrosecond() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
  while (std::chrono::steady_clock::now() < until) {
  }
}

void TraceFirst16(const diag::TraceScope& trace, const char* word, const uint8_t* b) {
  diag::TraceLine(trace,
                  "%s %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", word,
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
}

}  // namespace

CommandObject* CMpFlow_OTP::OtpCommandObject() {
  if (!IsConnected()) return nullptr;
  CommandObject* c = session::ExtUnitAsCommandObject();
  return c != nullptr ? c : session::CurrentCommandObject();
}

bool CMpFlow_OTP::OtpWrite(uint16_t addr, uint32_t length, uint16_t eccCount, const uint8_t* data) {
  CommandObject* c = OtpCommandObject();
  if (c == nullptr) return false;
  return c->OTP_Write(addr, length, eccCount, data) == 0;
}

bool CMpFlow_OTP::OtpReadStatus(uint8_t record[OtpStatusRecord::kSize]) {
  std::memset(record, 0, OtpStatusRecord::kSize);
  CommandObject* c = OtpCommandObject();
  if (c == nullptr) return false;
  return c->OTP_ReadProgramFailAdr(OtpStatusRecord::kSize, record) == 0;
}

bool CMpFlow_OTP::OtpRetireBytes(uint16_t addr, uint32_t length) {
  uint8_t bytes[kVdEntryLen] = {};
  if (length > sizeof(bytes)) return false;
  bool ok = Cmd_OtpRead(addr, length, bytes);
  for (uint32_t k = 0; k < length; ++k) bytes[k] = static_cast<uint8_t>(~bytes[k]);
  OtpWrite(addr, length, kOtpTableEccCount, bytes);
  uint8_t status[OtpStatusRecord::kSize];
  return OtpReadStatus(status) && ok;
}

void CMpFlow_OTP::ReadEccTable() {
  std::memset(m_byECCTable, 0xFF, sizeof(m_byECCTable));
  Cmd_OtpRead(kEccTableAddr, kEccTableLen, m_byECCTable);
}

CMpFlow_OTP::EntryWrite CMpFlow_OTP::ProgramVdEntry(int index, const uint8_t entry[kVdEntryLen]) {
  const bool written = OtpWrite(VdEntryAddr(index), kVdEntryLen, kOtpTableEccCount, entry);
  uint8_t status[OtpStatusRecord::kSize];
  const bool statusRead = OtpReadStatus(status);
  // A write the chip answered has a fresh status record: byte 0 counts the
  // bytes that failed to program.
  if (written && statusRead) return status[OtpStatusRecord::kCountOffset] == 0 ? EntryWrite::InPlace : EntryWrite::Failed;
  // The answer was lost (a stalled or timed-out transfer, a status record
  // left from an earlier write): the slot itself tells what happened.
  uint8_t slot[kVdEntryLen] = {};
  if (!Cmd_OtpRead(VdEntryAddr(index), kVdEntryLen, slot)) return EntryWrite::NotWritten;
  if (std::memcmp(slot, entry, kVdEntryLen) == 0) return EntryWrite::InPlace;
  for (uint8_t b : slot)
    if (b != 0) return EntryWrite::Failed;
  return EntryWrite::NotWritten;
}

int CMpFlow_OTP::MP_OTPWriteEnale() {
  diag::TraceScope trace("CMpFlow_OTP::MP_OTPWriteEnale");
  SettleOneMicrosecond();
  uint8_t lock = 0xFF;  // an unreadable register counts as locked
  if (!Cmd_ReadByte(kRegOtpLock, lock)) lock = 0xFF;
  if ((lock & kOtpLockBit) != 0) {
    diag::TraceLine(trace, "Lock\n");
    return 0;
  }
  diag::TraceLine(trace, "Not Lock\n");
  return 1;
}

int CMpFlow_OTP::OTP_ReadEx_Cmd2(uint16_t addr, uint32_t length, uint8_t* buffer, bool progress) {
  diag::TraceScope trace("CMpFlow_OTP::OTP_ReadEx_Cmd2");
  PostStep(core::status::kRead);
  for (uint32_t done = 0; done < length;) {
    uint32_t n = length - done < kOtpChunk ? length - done : kOtpChunk;
    if (!Cmd_OtpRead(static_cast<uint16_t>(addr + done), n, buffer + done)) return 0;
    done += n;
    if (progress) SetLastErrorCode(static_cast<int32_t>(ChunkProgress(10, 80, done, length)));
  }
  if (length > 15) TraceFirst16(trace, "read", buffer);
  return 1;
}

int CMpFlow_OTP::OTP_Veriry_Cmd2(uint16_t addr, uint32_t length, uint8_t* buffer) {
  diag::TraceScope trace("CMpFlow_OTP::OTP_Veriry_Cmd2");
  PostStep(core::status::kRead);
  for (uint32_t done = 0; done < length;) {
    if (StopRequested()) return 0;
    uint32_t n = length - done < kOtpChunk ? length - done : kOtpChunk;
    if (!Cmd_OtpRead(static_cast<uint16_t>(addr + done), n, buffer + done)) return 0;
    done += n;
  }
  if (length > 15) TraceFirst16(trace, "read", buffer);
  return 1;
}

void CMpFlow_OTP::PostFail(uint32_t code) {
  if (DeviceHasLeft()) {
    diag::TraceScope trace("CMpFlow_OTP::PostFail");
    diag::TraceLine(trace, "the device has left: %u reported as a lost device\n", static_cast<unsigned>(code));
    code = core::status::kDetectDeviceFail;
  }
  flows::PostFail(code);
}

void CMpFlow_OTP::ResetAfterRefusal() {
  if (StopRequested()) return;
  MP_ResetDevEx(9, 0);
}

bool CMpFlow_OTP::AskContinue(const std::string& text) {
  int answer = platform::ShowMessageBox(
      text, "tarnel", platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
  return answer == platform::IDYES;
}

uint8_t CMpFlow_OTP::CurrentVdType() const { return VdTypeOfKind(m_published.kind); }

uint8_t CMpFlow_OTP::CopyByteAt(uint16_t addr, uint8_t fallback) {
  const uint8_t* copy = m_image.copyData();
  uint32_t offset = static_cast<uint16_t>(addr - m_wStartAddr);
  if (copy == nullptr || addr < m_wStartAddr || offset >= m_image.copyLength()) return fallback;
  return copy[offset];
}

}  // namespace flows
