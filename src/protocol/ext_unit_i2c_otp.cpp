// CExtUnitBase's I2C and OTP commands.
#include <vector>

#include "platform/win32_error.h"
#include "protocol/command_trace.h"
#include "protocol/ext_unit_base.h"
#include "protocol/ext_unit_shapes.h"
#include "protocol/proxy_connection.h"

namespace protocol {

using namespace extunit;

// --------------------------------------------------------------------- I2C

int32_t CExtUnitBase::I2CRead(uint8_t slave, uint32_t len, uint8_t* out) {
  return Run(kI2CReadSlave, {.addr = slave, .len = len, .in = out, .n = len});
}

int32_t CExtUnitBase::I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) {
  // The register read always asks the device for two bytes on the plain In phase and decodes them
  // while the lock is still held; a null out16 still performs the read, and only the value is
  // dropped.
  return Locked(kI2CReadRegister, 1, [&] {
    uint8_t bytes[2] = {0, 0};
    // A failed Execute has already been reported; its result is returned and out16 is left
    // unchanged.
    if (int32_t r = Execute(kI2CReadRegister, {.addr = reg, .len = 2, .in = bytes, .n = 2})) return r;
    // Width 1 keeps bytes[0] alone; any other width reads low byte first, so {0x34, 0x12} gives
    // 0x1234.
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
    // For any width but 1, 0x1234 is sent as {0x34, 0x12}.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), width == 1 ? uint8_t{0} : static_cast<uint8_t>(value >> 8)};
    return Execute(kI2CWriteRegister, {.addr = reg, .len = 2, .out = bytes, .n = 2});
  });
}

int32_t CExtUnitBase::I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) {
  // Same opcode as the slave read, but on the In phase, so the data phase is len bytes rather than
  // one block.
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
// The unnamed third argument is ignored; the write is split into pieces by I2CLong exactly like
// the read.
int32_t CExtUnitBase::I2CLongWrite(uint16_t word, uint32_t addr, uint32_t, uint32_t len, const uint8_t* buf,
                                   ProgressCallback cb, void* ud) {
  return I2CLong(kI2CLongWrite, word, addr, len, buf, cb, ud);
}

// --------------------------------------------------------------------- OTP

int32_t CExtUnitBase::OTP_Write(uint32_t addr, uint32_t len, uint16_t word, const uint8_t* buf) {
  // Under AddrLenWord only the low 16 address bits reach the block, and word goes in parameter 3.
  // A failed data phase is reported with the bytes moved, not the address.
  return Run(kOtpWrite, {.addr = addr, .len = len, .word = word, .out = buf, .n = len});
}
int32_t CExtUnitBase::OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Run(kOtpRead, {.addr = addr, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::OTP_BlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Run(kOtpBlankCheck, {.addr = addr, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::OTP_AllBlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  // AddrEightLen puts a fixed 8 in parameter 2 and len in parameter 3.
  return Run(kOtpAllBlankCheck, {.addr = addr, .len = len, .in = buf, .n = len});
}
int32_t CExtUnitBase::OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf) {
  // With NoParams the block always carries the template's 0x13 in parameter 2, so len only sizes
  // the data phase.
  return Run(kOtpReadProgramFailAdr, {.in = buf, .n = len});
}
int32_t CExtUnitBase::OTPTestDec(uint32_t addr, uint32_t len, uint8_t* buf) {
  // A lock failure's result of 1 also passes through NegativeResult.
  return NegativeResult(Run(kOtpTestDec, {.addr = addr, .len = len, .in = buf, .n = len}));
}
int32_t CExtUnitBase::OTPWriteTest(uint32_t addr, uint16_t word, uint32_t len, const uint8_t* buf) {
  return NegativeResult(Run(kOtpWriteTest, {.addr = addr, .len = len, .word = word, .out = buf, .n = len}));
}

}  // namespace protocol
