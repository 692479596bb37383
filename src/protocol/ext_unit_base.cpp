// The commands of CExtUnitBase: each picks its row of the command table and
// passes its arguments to the runner under the command lock.
#include "protocol/ext_unit_base.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "platform/win32_error.h"
#include "protocol/command_trace.h"
#include "protocol/proxy_connection.h"

namespace protocol {

using namespace extunit;

namespace {

constexpr uint32_t kPieceThreshold = 0x10000;  // a command covers at most 0xFFFF bytes
constexpr uint32_t kPieceSize = 0x8000;
constexpr uint32_t kI2CLongPiece = 64;

// The long-transfer rule: while 0x10000 or more bytes remain, `piece` runs
// the same command for 0x8000 bytes; address and buffer advance after each.
template <typename Buffer, typename Piece>
int32_t RunPieces(uint32_t& addr, uint32_t& len, Buffer*& buf, Piece piece) {
  while (len >= kPieceThreshold) {
    int32_t r = piece(addr, buf);
    if (r != 0) return r;
    addr += kPieceSize;
    buf += kPieceSize;
    len -= kPieceSize;
  }
  return 0;
}

// A failed OTP test command reports a negative result only.
int32_t NegativeResult(int32_t r) { return r > 0 ? static_cast<int32_t>(platform::E_FAIL) : r; }

}  // namespace

CExtUnitBase::CExtUnitBase() : m_lock(platform::NamedMutex::CreateOrOpen(kCommandMutexName)) {}

CExtUnitBase::~CExtUnitBase() = default;

// ------------------------------------------------------- shapes of commands

template <typename Buffer>
int32_t CExtUnitBase::Ranged(const ExtUnitCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf,
                             ProgressCallback cb, void* ud) {
  return Locked(cmd, 1, [&] {
    if (int32_t r = RunPieces(addr, len, buf,
                              [&](uint32_t a, Buffer* b) { return Ranged(cmd, a, kPieceSize, b, cb, ud); }))
      return r;
    if (len == 0) return 0;
    CommandCall call{.addr = addr, .len = len, .n = len, .cb = cb, .ud = ud};
    if constexpr (std::is_const_v<Buffer>) call.out = buf; else call.in = buf;
    return Execute(cmd, call);
  });
}

template <typename Buffer>
int32_t CExtUnitBase::PerByte(const ExtUnitCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf) {
  return Locked(cmd, 1, [&] {
    if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, Buffer* b) { return PerByte(cmd, a, kPieceSize, b); }))
      return r;
    for (uint32_t k = 0; k < len; ++k) {
      CommandCall call{.addr = addr + k, .len = 1, .n = 1};
      if constexpr (std::is_const_v<Buffer>) call.out = buf + k; else call.in = buf + k;
      if (int32_t r = Execute(cmd, call)) return r;
    }
    return 0;
  });
}

int32_t CExtUnitBase::EepromErase(const ExtUnitCommand& cmd, uint32_t len) {
  return Locked(cmd, 1, [&] {
    std::vector<uint8_t> blank(len, 0xFF);
    for (uint32_t addr = 0; addr < len;) {
      uint32_t piece = len - addr >= kPieceThreshold ? kPieceSize : len - addr;
      if (int32_t r = Execute(cmd, {.addr = addr, .len = piece, .out = blank.data() + addr, .n = piece})) return r;
      addr += piece;
    }
    return 0;
  });
}

// The chip takes the address of a short or closing write piece with bit 15
// clear.
template <typename Buffer>
int32_t CExtUnitBase::I2CLong(const ExtUnitCommand& cmd, uint16_t word, uint32_t addr, uint32_t len, Buffer* buf,
                              ProgressCallback cb, void* ud) {
  return Locked(cmd, 1, [&] {
    const bool split = len > kI2CLongPiece;
    for (uint32_t done = 0; done < len; done += kI2CLongPiece) {
      uint32_t piece = std::min(kI2CLongPiece, len - done);
      CommandCall call{.addr = addr + done, .len = piece, .word = word, .n = piece};
      if constexpr (std::is_const_v<Buffer>) {
        if (piece < kI2CLongPiece || (split && done + piece >= len)) call.addr &= 0x7FFF;
        call.out = buf + done;
      } else {
        call.in = buf + done;
      }
      if (int32_t r = Execute(cmd, call)) return r;
      if (cb) cb(ud, piece);
    }
    return 0;
  });
}

// ------------------------------------------------------------ status, reset

int32_t CExtUnitBase::GetDevStatus(uint32_t startPage, uint8_t* out, uint32_t len) {
  return Locked(kGetDevStatus, 1, [&] {
    uint32_t page = startPage;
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
    if (Execute(kDevQualify, {.in = answer.data(), .n = 8}) != 0) return 0;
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

// --------------------------------------------------------------- NOR flash

int32_t CExtUnitBase::NorFlash_Erase() {
  return Run(kNorFlashErase, {});
}
int32_t CExtUnitBase::NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kNorFlashRead, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kNorFlashWrite, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::NorFlash_WriteTag() {
  return Run(kNorFlashWriteTag, {});
}

// ------------------------------------------------------------ serial flash

int32_t CExtUnitBase::SPI_SF_ReadID(uint8_t* out) {
  return Run(kSfReadId, {.in = out, .n = 8});
}

// The mode selects the read command of the vendor-request transport only.
int32_t CExtUnitBase::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t, ProgressCallback cb,
                                  void* ud) {
  return Ranged(kSfRead, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kSfWrite, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::SPI_SF_ReadSr(uint8_t* out) {
  return Run(kSfReadSr, {.in = out, .n = 1});
}
int32_t CExtUnitBase::SPI_SF_WriteSr(uint8_t value) {
  return Run(kSfWriteSr, {.out = &value, .n = 1});
}

// The time-out is carried by the vendor-request transport only.
int32_t CExtUnitBase::SPI_SF_EraseChip(uint32_t) {
  return Run(kSfEraseChip, {});
}

int32_t CExtUnitBase::SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) {
  if (sectorSize == 0 || addr % sectorSize != 0) return static_cast<int32_t>(platform::E_INVALIDARG);
  return Run(kSfEraseSector, {.addr = addr, .len = 0});
}

int32_t CExtUnitBase::SPI_SF_WriteTag() {
  return Run(kSfWriteTag, {});
}

// ------------------------------------------------------------- I2C EEPROM

int32_t CExtUnitBase::I2C_EEP8_Erase(uint32_t len) { return EepromErase(kEep8Erase, len); }
int32_t CExtUnitBase::I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kEep8Read, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kEep8Write, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::I2C_EEP8_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEP8_Write(1, 1, &tag, nullptr, nullptr);
}

int32_t CExtUnitBase::I2C_EEP16_Erase(uint32_t len) { return EepromErase(kEep16Erase, len); }
int32_t CExtUnitBase::I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kEep16Read, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb,
                                      void* ud) {
  return Ranged(kEep16Write, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::I2C_EEP16_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

// --------------------------------------------------------------------- I2C

int32_t CExtUnitBase::I2CRead(uint8_t slave, uint32_t len, uint8_t* out) {
  return Run(kI2CReadSlave, {.addr = slave, .len = len, .in = out, .n = len});
}

int32_t CExtUnitBase::I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) {
  return Locked(kI2CReadRegister, 1, [&] {
    uint8_t bytes[2] = {0, 0};
    if (int32_t r = Execute(kI2CReadRegister, {.addr = reg, .len = 2, .in = bytes, .n = 2})) return r;
    if (out16) *out16 = width == 1 ? bytes[0] : static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return 0;
  });
}

int32_t CExtUnitBase::I2CWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return Run(kI2CWriteSlave, {.addr = slave, .len = len, .out = data, .n = len});
}

// Width 1 sends the low byte and 0.
int32_t CExtUnitBase::I2CWrite(uint32_t width, uint32_t reg, uint16_t value) {
  return Locked(kI2CWriteRegister, 1, [&] {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), width == 1 ? uint8_t{0} : static_cast<uint8_t>(value >> 8)};
    return Execute(kI2CWriteRegister, {.addr = reg, .len = 2, .out = bytes, .n = 2});
  });
}

int32_t CExtUnitBase::I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Run(kI2CGenRead, {.addr = addr & 0xFF, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::I2CGenWrite(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Run(kI2CGenWrite, {.addr = addr & 0xFF, .len = len, .out = buf, .n = len});
}
int32_t CExtUnitBase::I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* out) {
  return Run(kI2CRandomRead, {.addr = slave, .len = len, .in = out, .n = len});
}
int32_t CExtUnitBase::I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return Run(kI2CRandomWrite, {.addr = slave, .len = len, .out = data, .n = len});
}
int32_t CExtUnitBase::I2CSuperRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  return Run(kI2CSuperRead, {.addr = slave, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::I2CSuperWrite(uint8_t slave, uint32_t len, const uint8_t* buf) {
  return Run(kI2CSuperWrite, {.addr = slave, .len = len, .out = buf, .n = len});
}
int32_t CExtUnitBase::I2CLongRead(uint16_t word, uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb,
                                  void* ud) {
  return I2CLong(kI2CLongRead, word, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::I2CLongWrite(uint16_t word, uint32_t addr, uint32_t, uint32_t len, const uint8_t* buf,
                                   ProgressCallback cb, void* ud) {
  return I2CLong(kI2CLongWrite, word, addr, len, buf, cb, ud);
}

// --------------------------------------------------------------------- OTP

int32_t CExtUnitBase::OTP_Write(uint32_t addr, uint32_t len, uint16_t word, const uint8_t* buf) {
  return Run(kOtpWrite, {.addr = addr, .len = len, .word = word, .out = buf, .n = len});
}
int32_t CExtUnitBase::OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Run(kOtpRead, {.addr = addr, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::OTP_BlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Run(kOtpBlankCheck, {.addr = addr, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::OTP_AllBlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Run(kOtpAllBlankCheck, {.addr = addr, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf) {
  return Run(kOtpReadProgramFailAdr, {.in = buf, .n = len});
}
int32_t CExtUnitBase::OTPTestDec(uint32_t addr, uint32_t len, uint8_t* buf) {
  return NegativeResult(Run(kOtpTestDec, {.addr = addr, .len = len, .in = buf, .n = len}));
}
int32_t CExtUnitBase::OTPWriteTest(uint32_t addr, uint16_t word, uint32_t len, const uint8_t* buf) {
  return NegativeResult(Run(kOtpWriteTest, {.addr = addr, .len = len, .word = word, .out = buf, .n = len}));
}

}  // namespace protocol
