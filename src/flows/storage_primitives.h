// The storage primitives of the programmer chain: SPI flash (CMpFlow2) and
// I2C EEPROM (CMpFlow3). Each returns non-zero on success, posts its phase
// once and its progress after every chunk, and never posts a failure: the
// calling flow chooses the code.
#pragma once

#include "flows/mp_flow.h"

namespace flows {

inline constexpr uint8_t kSrUnprotect = 0x00;
inline constexpr uint8_t kSrProtect = 0x8C;
inline constexpr uint32_t kSrPolls = 20;
inline constexpr uint32_t kSrPollGapMs = 50;
inline constexpr uint32_t kEraseFailWaitMs = 6000;
inline constexpr uint32_t kBlock64K = 0x10000;

class CMpFlow2 : public CMpFlow {
 public:
  int MP_DisableSPIWriteProtect();
  int MP_EnableSPIWriteProtect();
  int MP_EraseSPIFlash(uint8_t mode, uint32_t size);
  int MP_WriteSPIFlashCode(const uint8_t* image, uint32_t len);
  int MP_CheckSPIFlashEmpty(uint8_t* buffer, uint32_t len);
  int MP_ReadSPIFlashCode(uint8_t* buffer, uint32_t len);
  int MP_ReadSPIFlash(uint8_t* buffer, uint32_t len);
  // Reads image offsets 0..len-1 from where the download put them: the flash
  // addresses of the chip kind (ChipInfo 23, 26, 30 keep the image away from
  // flash offset 0). Phase and progress as MP_ReadSPIFlash.
  int MP_ReadSPIFlashMapped(uint8_t* buffer, uint32_t len);

  // Flash base of ChipInfo 30 (4 bytes at 0xC3F3, most significant first).
  uint32_t ReadFlashBase();
  // 1 when the pattern-0x1010 chip has two write-protect pins.
  bool ProbeDualWp();

 protected:
  bool DriveWpPin(const WpPin& pin, bool release);
  // Status-register poll after a release: 0 timed out, 1 ok, -1 read failed.
  int PollSrIdle();
  uint32_t MappedBase(uint8_t chipInfo);
  int ReadSPIFlashChunks(uint8_t* buffer, uint32_t len, bool mapped);
};

class CMpFlow3 : public CMpFlow2 {
 public:
  int MP_DisableEepromWriteProtect();
  int MP_EnableEepromWriteProtect();
  int MP_WriteEeprom16Code(const uint8_t* data, uint32_t len);
  int MP_ReadEeprom16(uint8_t* buffer, uint32_t len);
  int MP_ReadEeprom16Code(uint8_t* buffer, uint32_t len);
  int MP_WriteEeprom16Tag();
  int MP_WriteEeprom8Code(const uint8_t* data, uint32_t len);
  int MP_CheckEeprom8Empty(uint8_t* buffer64);
  int MP_ReadEeprom8(uint8_t* buffer, uint32_t len);
  int MP_WriteEeprom8Tag();

 protected:
  int EepromWritePins(bool release);
};

}  // namespace flows
