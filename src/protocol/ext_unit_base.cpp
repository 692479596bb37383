// The commands of CExtUnitBase: each picks its row of the command table and
// passes its arguments to the runner under the command lock. This file: the
// status, reset and memory commands; the storage commands are in
// ext_unit_storage.cpp, the I2C and OTP ones in ext_unit_i2c_otp.cpp.
#include "protocol/ext_unit_base.h"

#include <vector>

#include "platform/win32_error.h"
#include "protocol/command_trace.h"
#include "protocol/ext_unit_shapes.h"
#include "protocol/proxy_connection.h"

namespace protocol {

using namespace extunit;

// Each instance opens the named command mutex under the same name the driver service creates.
CExtUnitBase::CExtUnitBase() : m_lock(platform::NamedMutex::CreateOrOpen(kCommandMutexName)) {}

CExtUnitBase::~CExtUnitBase() = default;

int32_t CExtUnitBase::EepromErase(const ExtUnitCommand& cmd, uint32_t len) {
  return Locked(cmd, 1, [&] {
    std::vector<uint8_t> blank(len, 0xFF);
    for (uint32_t addr = 0; addr < len;) {
      // The range is erased by writing 0xFF in pieces. When at least kPieceThreshold bytes remain,
      // a kPieceSize piece is sent; otherwise the whole remainder goes at once.
      uint32_t piece = len - addr >= kPieceThreshold ? kPieceSize : len - addr;
      // The first failing piece ends the erase and its result is returned, while the earlier
      // pieces stay written.
      if (int32_t r = Execute(cmd, {.addr = addr, .len = piece, .out = blank.data() + addr, .n = piece})) return r;
      addr += piece;
    }
    return 0;
  });
}

// ------------------------------------------------------------ status, reset

int32_t CExtUnitBase::GetDevStatus(uint32_t startPage, uint8_t* out, uint32_t len) {
  return Locked(kGetDevStatus, 1, [&] {
    uint32_t page = startPage;
    // Each page answers with 8 bytes, and only the first copy bytes of the last page land in out.
    // For example, len 20 reads three pages and keeps 8, 8 and 4 bytes.
    for (uint32_t done = 0; done < len; done += 8, ++page) {
      uint32_t copy = std::min<uint32_t>(8, len - done);
      if (int32_t r = Execute(kGetDevStatus, {.addr = page, .len = 8, .in = out + done, .n = copy})) return r;
    }
    return 0;
  });
}

int32_t CExtUnitBase::ResetToUpdateFW(uint16_t arg) {
  return Run(kResetToUpdateFW, {.addr = arg});
}

int32_t CExtUnitBase::ResetToNewCode(uint16_t arg) {
  return Run(kResetToNewCode, {.addr = arg});
}

int32_t CExtUnitBase::ResetToRom() {
  return Run(kResetToRom, {});
}

int32_t CExtUnitBase::DevQualify() {
  return Locked(kDevQualify, 0, [&] {
    std::array<uint8_t, 8> answer{};
    // Any command or transport failure counts as not qualified and returns 0, not an error code.
    if (Execute(kDevQualify, {.in = answer.data(), .n = 8}) != 0) return 0;
    // The device qualifies only when all 8 bytes match exactly, including the trailing zero.
    if (answer == kQualificationMagic) return 1;
    CommandTrace("Not quindar device");
    return 0;
  });
}

// ------------------------------------------------------------------ memory

int32_t CExtUnitBase::ReadIMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kReadIMem, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kReadMem, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kWriteMem, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kReadCode, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) { return PerByte(kReadPhy, addr, len, buf); }
int32_t CExtUnitBase::WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return PerByte(kWritePhy, addr, len, buf);
}

}  // namespace protocol
