// CExtUnitBase's storage commands: NOR flash, serial flash and I2C EEPROM.
#include <vector>

#include "platform/win32_error.h"
#include "protocol/command_trace.h"
#include "protocol/ext_unit_base.h"
#include "protocol/ext_unit_shapes.h"
#include "protocol/proxy_connection.h"

namespace protocol {

using namespace extunit;

// --------------------------------------------------------------- NOR flash

int32_t CExtUnitBase::NorFlash_Erase() {
  // Run with an empty call sends the command block alone, with no data phase.
  return Run(kNorFlashErase, {});
}
int32_t CExtUnitBase::NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  // Ranged returns 0 for len 0 without sending a command. It splits 0x10000 or more bytes into
  // 0x8000-byte pieces, advancing address and buffer each time. For example, len 0x18000 becomes
  // three commands of 0x8000 each.
  return Ranged(kNorFlashRead, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) {
  // The const buffer makes Ranged fill call.out, so the row's outgoing data phase reads from buf.
  return Ranged(kNorFlashWrite, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::NorFlash_WriteTag() {
  return Run(kNorFlashWriteTag, {});
}

// ------------------------------------------------------------ serial flash

int32_t CExtUnitBase::SPI_SF_ReadID(uint8_t* out) {
  // Exactly 8 bytes land in out.
  return Run(kSfReadId, {.in = out, .n = 8});
}

// The mode selects the read command of the vendor-request transport only.
int32_t CExtUnitBase::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t, ProgressCallback cb,
                                  void* ud) {
  // The unnamed mode argument is ignored here.
  return Ranged(kSfRead, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kSfWrite, addr, len, buf, cb, ud);
}
int32_t CExtUnitBase::SPI_SF_ReadSr(uint8_t* out) {
  return Run(kSfReadSr, {.in = out, .n = 1});
}
int32_t CExtUnitBase::SPI_SF_WriteSr(uint8_t value) {
  // The value is sent from this local copy through call.out.
  return Run(kSfWriteSr, {.out = &value, .n = 1});
}

// The time-out is carried by the vendor-request transport only.
int32_t CExtUnitBase::SPI_SF_EraseChip(uint32_t) {
  // The unnamed time-out argument is ignored here.
  return Run(kSfEraseChip, {});
}

int32_t CExtUnitBase::SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) {
  // Checked before any command is sent; both failures return E_INVALIDARG. A zero size would
  // divide by zero. With size 0x1000, addr 0x1800 is rejected and 0x2000 passes.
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
  // Writes the single byte 0xA5 at address 1 through the ordinary write path, with no progress
  // callback.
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
  // Writes the same tag at the same address, through the EEP16 write row.
  return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

}  // namespace protocol
