// I2C EEPROM primitives: write-protect pins, 8-byte chunk loops, the
// 64-byte empty check and the tag byte.
#include <algorithm>

#include "core/status.h"
#include "flows/env.h"
#include "flows/storage_primitives.h"
#include "flows/progress.h"

namespace flows {

namespace {

inline constexpr uint16_t kEepWpA0 = 0xFEA0, kEepWpA6 = 0xFEA6, kEepWpA1 = 0xFEA1, kEepWpA7 = 0xFEA7;
inline constexpr uint32_t kEeprom8EmptyLen = 64;

// One chunk loop over an EEPROM: stop check before each chunk, progress after.
template <typename Op>
int EepromLoop(uint32_t len, uint32_t base, uint32_t span, Op op) {
  // A zero length counts as failure, not success, so a caller with an empty image stops at its
  // first storage step.
  if (len == 0) return 0;
  // The last chunk is shorter when len is not a multiple of kEepromChunk; with 8-byte chunks, a
  // len of 20 runs as 8, 8 and then 4 bytes.
  for (uint32_t o = 0; o < len; o += kEepromChunk) {
    // The stop check comes before each chunk, so a stop after some chunks returns 0 with the part
    // holding only those chunks.
    if (StopRequested()) return 0;
    uint32_t n = std::min(kEepromChunk, len - o);
    if (!op(o, n)) return 0;
    // Progress moves inside the caller's percent window (base, span) by the bytes done so far, o +
    // n out of len.
    PostProgress(ChunkProgress(base, span, o + n, len));
  }
  return 1;
}

}  // namespace

// All four registers are read before any is written, so a failed read leaves every pin as it was;
// only bits 0x20, 0x02 and 0x01 change and the other bits are written back as read.
int CMpFlow3::EepromWritePins(bool release) {
  uint8_t a0 = 0, a6 = 0, a1 = 0, a7 = 0;
  if (!Cmd_ReadByte(kEepWpA0, a0) || !Cmd_ReadByte(kEepWpA6, a6) || !Cmd_ReadByte(kEepWpA1, a1) ||
      !Cmd_ReadByte(kEepWpA7, a7))
    return 0;
  if (release) {
    a0 |= 0x20;
    a6 &= static_cast<uint8_t>(~0x20);
    a1 |= 0x02;
    a7 &= static_cast<uint8_t>(~0x02);
  } else {
    a0 &= static_cast<uint8_t>(~0x20);
    a6 |= 0x01;
    a1 &= static_cast<uint8_t>(~0x02);
    a7 |= 0x01;
  }
  // The writes stop at the first failure, so the pins written before it keep their new values even
  // though 0 is returned.
  return (Cmd_WriteByte(kEepWpA0, a0) && Cmd_WriteByte(kEepWpA6, a6) && Cmd_WriteByte(kEepWpA1, a1) &&
          Cmd_WriteByte(kEepWpA7, a7))
             ? 1
             : 0;
}

int CMpFlow3::MP_DisableEepromWriteProtect() { return EepromWritePins(true); }
int CMpFlow3::MP_EnableEepromWriteProtect() { return EepromWritePins(false); }

int CMpFlow3::MP_WriteEeprom16Code(const uint8_t* data, uint32_t len) {
  PostStep(core::status::kDownload);
  // The percent windows are write 50–70, read 10–90, verify read 70–90 and empty check 30–50, and
  // each job posts its own step code first.
  return EepromLoop(len, 50, 20, [&](uint32_t o, uint32_t n) { return Cmd_Eep16Write(o, n, data + o); });
}

int CMpFlow3::MP_ReadEeprom16(uint8_t* buffer, uint32_t len) {
  PostStep(core::status::kRead);
  return EepromLoop(len, 10, 80, [&](uint32_t o, uint32_t n) { return Cmd_Eep16Read(o, n, buffer + o); });
}

int CMpFlow3::MP_ReadEeprom16Code(uint8_t* buffer, uint32_t len) {
  PostStep(core::status::kVerify);
  return EepromLoop(len, 70, 20, [&](uint32_t o, uint32_t n) { return Cmd_Eep16Read(o, n, buffer + o); });
}

int CMpFlow3::MP_WriteEeprom16Tag() {
  PostStep(core::status::kWriteTag);
  // When not connected, the tag command is never sent and the result is 0.
  return IsConnected() && Cmd_Eep16WriteTag() ? 1 : 0;
}

int CMpFlow3::MP_WriteEeprom8Code(const uint8_t* data, uint32_t len) {
  PostStep(core::status::kDownload);
  return EepromLoop(len, 50, 20, [&](uint32_t o, uint32_t n) { return Cmd_Eep8Write(o, n, data + o); });
}

int CMpFlow3::MP_CheckEeprom8Empty(uint8_t* buffer64) {
  PostStep(core::status::kCheckEmpty);
  // Only the first 64 bytes are read, whatever the image length, so buffer64 must hold 64 bytes
  // and only that head is checked.
  if (!EepromLoop(kEeprom8EmptyLen, 30, 20,
                  [&](uint32_t o, uint32_t n) { return Cmd_Eep8Read(o, n, buffer64 + o); }))
    return 0;
  // A single byte other than 0xFF anywhere in the 64 makes the check fail.
  return std::all_of(buffer64, buffer64 + kEeprom8EmptyLen, [](uint8_t b) { return b == 0xFF; }) ? 1 : 0;
}

int CMpFlow3::MP_ReadEeprom8(uint8_t* buffer, uint32_t len) {
  PostStep(core::status::kRead);
  return EepromLoop(len, 10, 80, [&](uint32_t o, uint32_t n) { return Cmd_Eep8Read(o, n, buffer + o); });
}

int CMpFlow3::MP_WriteEeprom8Tag() {
  PostStep(core::status::kWriteTag);
  return IsConnected() && Cmd_Eep8WriteTag() ? 1 : 0;
}

}  // namespace flows
