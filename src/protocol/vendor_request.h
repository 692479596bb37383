// The command interface over plain USB vendor requests to the device: each
// operation is one vendor control transfer (or a short sequence) with address
// and length carried in the setup packet. No command lock: the command mutex
// guards only the extension-unit path.
#pragma once

#include <cstdint>

#include "protocol/command_device.h"
#include "protocol/vendor_commands.h"
#include "protocol/vendor_cmd_common.h"

namespace protocol {

// The setup-packet fields one request carries.
struct VendorSetup {
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};

// The encodings of the vendor requests (address addr, length n, byte x).
VendorSetup EncodeAddressed(uint32_t addr, uint32_t n);
VendorSetup EncodeAddressedWithByte(uint32_t addr, uint32_t n, uint8_t x);
VendorSetup EncodeLengthOnly(uint32_t n);
VendorSetup EncodeValueOnly(uint8_t x);
VendorSetup EncodeFlashWrite(uint32_t addr, uint32_t n);
VendorSetup EncodeFlashRead(uint32_t addr, uint32_t n, uint8_t x);
VendorSetup EncodeRegister(uint8_t x, uint8_t b, uint8_t c, uint32_t n);

// The arguments a request carries in its setup packet.
struct VendorArgs {
  uint32_t addr = 0;
  uint32_t n = 0;
  uint8_t x = 0;
  uint8_t b = 0;
  uint8_t c = 0;
};
// The setup packet of `encoding` for `args`.
VendorSetup EncodeSetup(SetupEncoding encoding, const VendorArgs& args);

class CVendorRequestV2 : public CVendorCmdCommon {
 public:
  static constexpr uint32_t kPiece = 4096;
  static constexpr uint32_t kRequestTimeoutMs = 5000;

  // `device` belongs to the session and outlives this object.
  explicit CVendorRequestV2(const CommandDevice* device);

  /* 0 */ int32_t GetDevStatus(uint32_t startPage, uint8_t* out, uint32_t len) override;
  /* 1 */ int32_t ResetToUpdateFW(uint16_t arg) override;
  /* 2 */ int32_t ResetToNewCode(uint16_t arg) override;
  /* 3 */ int32_t ResetToRom() override;
  /* 4 */ int32_t ReadIMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 5 */ int32_t ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 6 */ int32_t WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 7 */ int32_t ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 8 */ int32_t ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) override;
  /* 9 */ int32_t WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) override;
  /* 10 */ int32_t NorFlash_Erase() override;
  /* 11 */ int32_t NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 12 */ int32_t NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 13 */ int32_t NorFlash_WriteTag() override;
  /* 14 */ int32_t SPI_SF_ReadID(uint8_t* out) override;
  /* 15 */ int32_t SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, ProgressCallback cb, void* ud) override;
  /* 16 */ int32_t SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 17 */ int32_t SPI_SF_ReadSr(uint8_t* out) override;
  /* 18 */ int32_t SPI_SF_WriteSr(uint8_t value) override;
  /* 19 */ int32_t SPI_SF_EraseChip(uint32_t timeOut) override;
  /* 20 */ int32_t SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) override;
  /* 21 */ int32_t SPI_SF_EraseSectorWait(uint32_t addr, uint32_t sectorSize, uint32_t wait) override;
  /* 22 */ int32_t SPI_SF_WriteTag() override;
  /* 23 */ int32_t I2C_EEP8_Erase(uint32_t len) override;
  /* 24 */ int32_t I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 25 */ int32_t I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 26 */ int32_t I2C_EEP8_WriteTag() override;
  /* 27 */ int32_t I2C_EEP16_Erase(uint32_t len) override;
  /* 28 */ int32_t I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 29 */ int32_t I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 30 */ int32_t I2C_EEP16_WriteTag() override;
  /* 31 */ int32_t I2C_EEPX_Erase(uint32_t len) override;
  /* 32 */ int32_t I2C_EEPX_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t type, ProgressCallback cb, void* ud) override;
  /* 33 */ int32_t I2C_EEPX_Write(uint32_t addr, uint32_t len, const uint8_t* buf, uint8_t type, ProgressCallback cb, void* ud) override;
  /* 34 */ int32_t I2C_EEPX_WriteTag() override;
  /* 36 */ int32_t I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) override;
  /* 38 */ int32_t I2CWrite(uint32_t width, uint32_t reg, uint16_t value) override;
  /* 49 */ int32_t I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) override;
  /* 50 */ int32_t I2CGenWrite(uint32_t addr, uint32_t len, const uint8_t* buf) override;
  /* 51 */ int32_t I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* out) override;
  /* 52 */ int32_t I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  /* 62 */ int32_t Request6AWrite(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) override;
  /* 63 */ int32_t Request6AWriteRead(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) override;
  /* 64 */ int32_t Request70Set(uint8_t a) override;
  /* 65 */ int32_t Request70Read(uint8_t a, uint8_t* buf, uint8_t* inoutLen) override;
  /* 66 */ virtual int32_t Request06Read(uint8_t* buf);
  /* 67 */ virtual int32_t Request10Set(uint8_t a);

  using CVendorCmdCommon::I2CRead;
  using CVendorCmdCommon::I2CWrite;

  // The time-out of the erase-chip request: 5000 ms until an erase-chip call
  // sets another, which later calls keep.
  uint32_t EraseChipTimeout() const { return m_eraseChipTimeout; }

 private:
  // One request of the table; the direction is bit 7 of its request type.
  int32_t Send(const VendorCommand& cmd, const VendorArgs& args, uint8_t* buffer,
               uint32_t timeoutMs = kRequestTimeoutMs, uint32_t* transferred = nullptr);
  // A request over an address range: 4096-byte pieces while more remain,
  // then the rest; the progress callback after each successful request.
  template <typename Buffer>
  int32_t Ranged(const VendorCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf, uint8_t x, ProgressCallback cb,
                 void* ud);

  const CommandDevice* m_device;
  uint32_t m_eraseChipTimeout = kRequestTimeoutMs;
};

}  // namespace protocol
