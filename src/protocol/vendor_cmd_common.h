// The device command interface, one slot order for both transports: the
// extension-unit commands (CExtUnit) and the vendor requests
// (CVendorRequestV2). Slots 0 to 65 are declared here in that order; an
// operation a transport does not carry, and every reserved slot, answers
// 0x80004001.
//
// Results: 0 for success; a failed transfer gives the HRESULT form of its
// Win32 error (0x8007xxxx); a command that cannot take the command lock
// gives 1.
#pragma once

#include <cstdint>

#include "platform/win32_error.h"

namespace protocol {

// Called after every block or request of a transfer with the bytes it moved.
using ProgressCallback = void (*)(void* userData, uint32_t bytes);

// Base of both transports. Each slot is a virtual method whose default body ignores its arguments
// and answers kNotImplemented, so a transport overrides only the commands it carries, and callers
// reach any slot through a CVendorCmdCommon pointer or reference. I2CRead and I2CWrite each have
// two overloads told apart only by parameter types. A derived class that overrides one of a pair
// hides the other for calls made through the derived type, unless it adds a using-declaration for
// the base name. Calls made through the base still dispatch to both.
class CVendorCmdCommon {
 public:
  // The class has no data members, so construction does nothing; any state belongs to the derived
  // transport.
  CVendorCmdCommon() = default;
  // Copying is disabled, so transports are handled only by pointer or reference. This also
  // prevents slicing a transport into a bare base copy that would answer kNotImplemented to every
  // slot.
  CVendorCmdCommon(const CVendorCmdCommon&) = delete;
  CVendorCmdCommon& operator=(const CVendorCmdCommon&) = delete;

  // Holds the bit pattern 0x80004001 as a signed 32-bit value, so it is negative. A caller that
  // treats negative results as failures counts it with the 0x8007xxxx transfer errors, while the
  // lock failure 1 stays positive and must be checked separately.
  static constexpr int32_t kNotImplemented = static_cast<int32_t>(platform::E_NOTIMPL);

  /* 0 */ virtual int32_t GetDevStatus(uint32_t startPage, uint8_t* out, uint32_t len) { return NotImpl(startPage, out, len); }
  /* 1 */ virtual int32_t ResetToUpdateFW(uint16_t arg) { return NotImpl(arg); }
  /* 2 */ virtual int32_t ResetToNewCode(uint16_t arg) { return NotImpl(arg); }
  /* 3 */ virtual int32_t ResetToRom() { return kNotImplemented; }
  /* 4 */ virtual int32_t ReadIMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 5 */ virtual int32_t ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 6 */ virtual int32_t WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 7 */ virtual int32_t ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 8 */ virtual int32_t ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) { return NotImpl(addr, len, buf); }
  /* 9 */ virtual int32_t WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) { return NotImpl(addr, len, buf); }
  /* 10 */ virtual int32_t NorFlash_Erase() { return kNotImplemented; }
  /* 11 */ virtual int32_t NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 12 */ virtual int32_t NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 13 */ virtual int32_t NorFlash_WriteTag() { return kNotImplemented; }
  /* 14 */ virtual int32_t SPI_SF_ReadID(uint8_t* out) { return NotImpl(out); }
  /* 15 */ virtual int32_t SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, mode, cb, ud); }
  /* 16 */ virtual int32_t SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 17 */ virtual int32_t SPI_SF_ReadSr(uint8_t* out) { return NotImpl(out); }
  /* 18 */ virtual int32_t SPI_SF_WriteSr(uint8_t value) { return NotImpl(value); }
  /* 19 */ virtual int32_t SPI_SF_EraseChip(uint32_t timeOut) { return NotImpl(timeOut); }
  /* 20 */ virtual int32_t SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) { return NotImpl(addr, sectorSize); }
  /* 21 */ virtual int32_t SPI_SF_EraseSectorWait(uint32_t addr, uint32_t sectorSize, uint32_t wait) { return NotImpl(addr, sectorSize, wait); }
  /* 22 */ virtual int32_t SPI_SF_WriteTag() { return kNotImplemented; }
  /* 23 */ virtual int32_t I2C_EEP8_Erase(uint32_t len) { return NotImpl(len); }
  /* 24 */ virtual int32_t I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 25 */ virtual int32_t I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 26 */ virtual int32_t I2C_EEP8_WriteTag() { return kNotImplemented; }
  /* 27 */ virtual int32_t I2C_EEP16_Erase(uint32_t len) { return NotImpl(len); }
  /* 28 */ virtual int32_t I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 29 */ virtual int32_t I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, cb, ud); }
  /* 30 */ virtual int32_t I2C_EEP16_WriteTag() { return kNotImplemented; }
  /* 31 */ virtual int32_t I2C_EEPX_Erase(uint32_t len) { return NotImpl(len); }
  /* 32 */ virtual int32_t I2C_EEPX_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t type, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, type, cb, ud); }
  /* 33 */ virtual int32_t I2C_EEPX_Write(uint32_t addr, uint32_t len, const uint8_t* buf, uint8_t type, ProgressCallback cb, void* ud) { return NotImpl(addr, len, buf, type, cb, ud); }
  /* 34 */ virtual int32_t I2C_EEPX_WriteTag() { return kNotImplemented; }
  /* 35 */ virtual int32_t I2CRead(uint8_t slave, uint32_t len, uint8_t* out) { return NotImpl(slave, len, out); }
  /* 36 */ virtual int32_t I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) { return NotImpl(width, reg, out16); }
  /* 37 */ virtual int32_t I2CWrite(uint8_t slave, uint32_t len, const uint8_t* data) { return NotImpl(slave, len, data); }
  /* 38 */ virtual int32_t I2CWrite(uint32_t width, uint32_t reg, uint16_t value) { return NotImpl(width, reg, value); }
  /* 39 */ virtual int32_t Reserved39() { return kNotImplemented; }
  /* 40 */ virtual int32_t Reserved40() { return kNotImplemented; }
  /* 41 */ virtual int32_t Reserved41() { return kNotImplemented; }
  /* 42 */ virtual int32_t Reserved42() { return kNotImplemented; }
  /* 43 */ virtual int32_t Reserved43() { return kNotImplemented; }
  /* 44 */ virtual int32_t Reserved44() { return kNotImplemented; }
  /* 45 */ virtual int32_t Reserved45() { return kNotImplemented; }
  /* 46 */ virtual int32_t Reserved46() { return kNotImplemented; }
  /* 47 */ virtual int32_t Reserved47() { return kNotImplemented; }
  /* 48 */ virtual int32_t Reserved48() { return kNotImplemented; }
  /* 49 */ virtual int32_t I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) { return NotImpl(addr, len, buf); }
  /* 50 */ virtual int32_t I2CGenWrite(uint32_t addr, uint32_t len, const uint8_t* buf) { return NotImpl(addr, len, buf); }
  /* 51 */ virtual int32_t I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* out) { return NotImpl(slave, len, out); }
  /* 52 */ virtual int32_t I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) { return NotImpl(slave, len, data); }
  /* 53 */ virtual int32_t I2CSuperRead(uint8_t slave, uint32_t len, uint8_t* buf) { return NotImpl(slave, len, buf); }
  /* 54 */ virtual int32_t I2CSuperWrite(uint8_t slave, uint32_t len, const uint8_t* buf) { return NotImpl(slave, len, buf); }
  /* 55 */ virtual int32_t I2CLongRead(uint16_t word, uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(word, addr, len, buf, cb, ud); }
  /* 56 */ virtual int32_t I2CLongWrite(uint16_t word, uint32_t addr, uint32_t spare, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { return NotImpl(word, addr, spare, len, buf, cb, ud); }
  /* 57 */ virtual int32_t OTP_Write(uint32_t addr, uint32_t len, uint16_t word, const uint8_t* buf) { return NotImpl(addr, len, word, buf); }
  /* 58 */ virtual int32_t OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf) { return NotImpl(addr, len, buf); }
  /* 59 */ virtual int32_t OTP_BlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) { return NotImpl(addr, len, buf); }
  /* 60 */ virtual int32_t OTP_AllBlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) { return NotImpl(addr, len, buf); }
  /* 61 */ virtual int32_t OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf) { return NotImpl(len, buf); }
  /* 62 */ virtual int32_t Request6AWrite(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) { return NotImpl(a, b, c, n, buf); }
  /* 63 */ virtual int32_t Request6AWriteRead(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) { return NotImpl(a, b, c, n, buf); }
  /* 64 */ virtual int32_t Request70Set(uint8_t a) { return NotImpl(a); }
  /* 65 */ virtual int32_t Request70Read(uint8_t a, uint8_t* buf, uint8_t* inoutLen) { return NotImpl(a, buf, inoutLen); }

  // Virtual, so deleting a transport through a CVendorCmdCommon pointer also runs the derived
  // destructor and frees what the derived class holds.
  virtual ~CVendorCmdCommon() = default;

 private:
  // Accepts any number of arguments of any type by forwarding reference and discards them. This
  // lets each default body pass every one of its parameters in one call, whatever the slot's
  // signature.
  template <typename... Args>
  static int32_t NotImpl(Args&&...) {
    // The same answer for every slot and every argument, including null buffers, zero lengths and
    // null callbacks; nothing is sent to the device.
    return kNotImplemented;
  }
};

}  // namespace protocol
