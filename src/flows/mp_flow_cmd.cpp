// The command wrappers of CMpFlow: every flow-level command goes through
// here. The command object follows access flag 0x20; a stop request ends a
// wrapper before its next attempt; reads and writes get 8 attempts, erases 3
// with 128 ms between them and progress 30 afterwards.
#include <algorithm>
#include <vector>

#include "flows/env.h"
#include "flows/mp_flow.h"
#include "flows/session_access.h"
#include "platform/clock.h"
#include "platform/win32_error.h"

namespace flows {

namespace {

// Posted after every erase wrapper, whether the erase succeeded, failed or was cut short by a stop
// request.
inline constexpr uint32_t kEraseDoneProgress = 30;

// An empty range counts as all 0xFF, so a zero-length SPI write sends nothing.
bool AllFF(const uint8_t* buf, uint32_t len) {
  return std::all_of(buf, buf + len, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// Chosen anew on every attempt of Retry, so a change to m_dwAccessFlags, as in Cmd_Eep16Fill,
// takes effect at once; null without a connection ends a wrapper with false.
CommandObject* CMpFlow::PickCommandObject() {
  if (!IsConnected()) return nullptr;
  if ((m_dwAccessFlags & kAccessExtUnit) != 0) return session::ExtUnitAsCommandObject();
  return session::CurrentCommandObject();
}

// False without a connection or a command object: only a connected device that fails the status
// query can be reported as gone.
bool CMpFlow::DeviceHasLeft() {
  if (!IsConnected()) return false;
  CommandObject* c = PickCommandObject();
  if (c == nullptr) return false;
  // A device that answers is there, whatever removals a reset showed on the
  // way; one that does not has left when it says so or the bus said so.
  uint8_t page[8] = {};
  // Page 0 is only a probe; its bytes are discarded.
  const int32_t r = c->GetDevStatus(0, page, sizeof page);
  if (r == 0) return false;
  return static_cast<uint32_t>(r) == platform::HRESULT_DEVICE_NOT_CONNECTED || session::RemovalSignalled();
}

// Runs op until it returns 0 (true), or until a stop request, a missing command object or the last
// failed attempt (false). The stop check comes before each attempt, the first included, so a
// pending stop sends nothing. The gap falls only between attempts: 3 erase attempts give at most
// two sleeps of 128 ms, 256 ms in all; a gap of 0 never sleeps.
template <typename Op>
bool CMpFlow::Retry(uint32_t attempts, uint32_t gapMs, Op op) {
  for (uint32_t i = 0; i < attempts; ++i) {
    if (StopRequested()) return false;
    CommandObject* cmd = PickCommandObject();
    if (cmd == nullptr) return false;
    if (op(*cmd) == 0) return true;
    if (gapMs != 0 && i + 1 < attempts) platform::Sleep(gapMs);
  }
  return false;
}

bool CMpFlow::Cmd_GetDevStatus(uint32_t page, uint8_t* out, uint32_t len) {
  // The lambdas capture by reference, so every attempt writes into the same caller buffer and a
  // later attempt overwrites what a failed one left.
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.GetDevStatus(page, out, len); });
}

bool CMpFlow::Cmd_ReadMem(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.ReadMem(addr, len, buf, nullptr, nullptr); });
}

bool CMpFlow::Cmd_WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.WriteMem(addr, len, buf, nullptr, nullptr); });
}

bool CMpFlow::Cmd_ReadByte(uint32_t addr, uint8_t& value) { return Cmd_ReadMem(addr, 1, &value); }
bool CMpFlow::Cmd_WriteByte(uint32_t addr, uint8_t value) { return Cmd_WriteMem(addr, 1, &value); }

bool CMpFlow::Cmd_SpiRead(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Retry(kRetryReadWrite, 0,
               [&](CommandObject& c) { return c.SPI_SF_Read(addr, len, buf, 0, nullptr, nullptr); });
}

bool CMpFlow::Cmd_SpiWrite(uint32_t addr, uint32_t len, const uint8_t* buf) {
  // A buffer of only 0xFF bytes is not sent; the answer is then just whether a device is
  // connected.
  if (AllFF(buf, len)) return IsConnected();
  return Retry(kRetryReadWrite, 0,
               [&](CommandObject& c) { return c.SPI_SF_Write(addr, len, buf, nullptr, nullptr); });
}

bool CMpFlow::Cmd_SpiReadSr(uint8_t& value) {
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.SPI_SF_ReadSr(&value); });
}

bool CMpFlow::Cmd_SpiWriteSr(uint8_t value) {
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.SPI_SF_WriteSr(value); });
}

bool CMpFlow::Cmd_SpiEraseChip(uint32_t timeoutMs) {
  // timeoutMs goes to the chip command on each attempt; it does not bound the retries or the gaps.
  bool ok = Retry(kRetryErase, kEraseRetryGapMs, [&](CommandObject& c) { return c.SPI_SF_EraseChip(timeoutMs); });
  PostProgress(kEraseDoneProgress);
  return ok;
}

bool CMpFlow::Cmd_SpiEraseSectorWait(uint32_t addr, uint32_t sectorSize, uint32_t wait) {
  bool ok = Retry(kRetryErase, kEraseRetryGapMs,
                  [&](CommandObject& c) { return c.SPI_SF_EraseSectorWait(addr, sectorSize, wait); });
  PostProgress(kEraseDoneProgress);
  return ok;
}

bool CMpFlow::Cmd_Eep16Read(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Retry(kRetryReadWrite, 0,
               [&](CommandObject& c) { return c.I2C_EEP16_Read(addr, len, buf, nullptr, nullptr); });
}

bool CMpFlow::Cmd_Eep16Write(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Retry(kRetryReadWrite, 0,
               [&](CommandObject& c) { return c.I2C_EEP16_Write(addr, len, buf, nullptr, nullptr); });
}

bool CMpFlow::Cmd_Eep16WriteTag() {
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.I2C_EEP16_WriteTag(); });
}

bool CMpFlow::Cmd_Eep16Fill(uint32_t len) {
  // The EEPROM16 erase: one write of 0xFF bytes from address 0 through the
  // extension unit, retried as an erase.
  std::vector<uint8_t> ff(len, 0xFF);
  // The extension unit is forced only for this write: the saved flags come back before progress is
  // posted, so the caller's later commands pick their usual object again.
  uint32_t saved = m_dwAccessFlags;
  m_dwAccessFlags |= kAccessExtUnit;
  bool ok = Retry(kRetryErase, kEraseRetryGapMs,
                  [&](CommandObject& c) { return c.I2C_EEP16_Write(0, len, ff.data(), nullptr, nullptr); });
  m_dwAccessFlags = saved;
  PostProgress(kEraseDoneProgress);
  return ok;
}

bool CMpFlow::Cmd_Eep8Read(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Retry(kRetryReadWrite, 0,
               [&](CommandObject& c) { return c.I2C_EEP8_Read(addr, len, buf, nullptr, nullptr); });
}

bool CMpFlow::Cmd_Eep8Write(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Retry(kRetryReadWrite, 0,
               [&](CommandObject& c) { return c.I2C_EEP8_Write(addr, len, buf, nullptr, nullptr); });
}

bool CMpFlow::Cmd_Eep8WriteTag() {
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.I2C_EEP8_WriteTag(); });
}

bool CMpFlow::Cmd_Eep8Erase(uint32_t len) {
  bool ok = Retry(kRetryErase, kEraseRetryGapMs, [&](CommandObject& c) { return c.I2C_EEP8_Erase(len); });
  PostProgress(kEraseDoneProgress);
  return ok;
}

// One attempt only, with no stop check, and the extension unit is preferred whatever the access
// flag says.
bool CMpFlow::Cmd_OtpRead(uint32_t addr, uint32_t len, uint8_t* buf) {
  if (!IsConnected()) return false;
  CommandObject* c = session::ExtUnitAsCommandObject();
  if (c == nullptr) c = session::CurrentCommandObject();
  if (c == nullptr) return false;
  return c->OTP_Read(addr, len, buf) == 0;
}

bool CMpFlow::Cmd_Request70Set(uint32_t a) {
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) { return c.Request70Set(static_cast<uint8_t>(a)); });
}

bool CMpFlow::Cmd_Request70Read(uint32_t a, uint8_t* buf, uint8_t& len) {
  // len is in and out: each attempt restores the requested size, since a failed attempt may have
  // shrunk it. When 16 bytes are asked for and a failed attempt sets len to 4, the next attempt
  // asks for 16 again.
  uint8_t want = len;
  return Retry(kRetryReadWrite, 0, [&](CommandObject& c) {
    len = want;
    return c.Request70Read(static_cast<uint8_t>(a), buf, &len);
  });
}

bool CMpFlow::Cmd_Request6AWrite(uint8_t a, uint8_t b, uint8_t c3) {
  // One attempt on the current command object, without the access flag, connection check or stop
  // check the other wrappers use.
  CommandObject* c = session::CurrentCommandObject();
  if (c == nullptr) return false;
  uint8_t none = 0;  // no data bytes are sent; the buffer is never read
  return c->Request6AWrite(a, b, c3, 0, &none) == 0;
}

void CMpFlow::SetDataSize(uint32_t size) {
  // Ignored without a connection; nothing tells the caller.
  if (IsConnected()) session::ChangeDataControlSize(size);
}

}  // namespace flows
