// The extension-unit command set over eleven transport primitives: every
// command of the command interface as a command block on selector 10, an
// optional data phase on selector 11 in blocks of the data-control size, and
// after a failure the status read and the abort block (ReportError). Each
// command holds the system-wide command lock for its whole run, including
// every 0x8000-byte piece of a long transfer (the lock is recursive).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/named_mutex.h"
#include "protocol/command_block.h"
#include "protocol/ext_unit_commands.h"
#include "protocol/sync_operate.h"
#include "protocol/vendor_cmd_common.h"

namespace protocol {

class CExtUnitBase : public CVendorCmdCommon {
 public:
  static constexpr uint32_t kBlockBufferSize = 1024;

  CExtUnitBase();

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
  /* 22 */ int32_t SPI_SF_WriteTag() override;
  /* 23 */ int32_t I2C_EEP8_Erase(uint32_t len) override;
  /* 24 */ int32_t I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 25 */ int32_t I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 26 */ int32_t I2C_EEP8_WriteTag() override;
  /* 27 */ int32_t I2C_EEP16_Erase(uint32_t len) override;
  /* 28 */ int32_t I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 29 */ int32_t I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 30 */ int32_t I2C_EEP16_WriteTag() override;
  /* 35 */ int32_t I2CRead(uint8_t slave, uint32_t len, uint8_t* out) override;
  /* 36 */ int32_t I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) override;
  /* 37 */ int32_t I2CWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  /* 38 */ int32_t I2CWrite(uint32_t width, uint32_t reg, uint16_t value) override;
  /* 49 */ int32_t I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) override;
  /* 50 */ int32_t I2CGenWrite(uint32_t addr, uint32_t len, const uint8_t* buf) override;
  /* 51 */ int32_t I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* out) override;
  /* 52 */ int32_t I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  /* 53 */ int32_t I2CSuperRead(uint8_t slave, uint32_t len, uint8_t* buf) override;
  /* 54 */ int32_t I2CSuperWrite(uint8_t slave, uint32_t len, const uint8_t* buf) override;
  /* 55 */ int32_t I2CLongRead(uint16_t word, uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 56 */ int32_t I2CLongWrite(uint16_t word, uint32_t addr, uint32_t spare, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) override;
  /* 57 */ int32_t OTP_Write(uint32_t addr, uint32_t len, uint16_t word, const uint8_t* buf) override;
  /* 58 */ int32_t OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf) override;
  /* 59 */ int32_t OTP_BlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) override;
  /* 60 */ int32_t OTP_AllBlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) override;
  /* 61 */ int32_t OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf) override;

  /* 66 */ ~CExtUnitBase() override;
  /* 67 */ virtual void ReportError(const char* text, int32_t error);
  /* 68 */ virtual int32_t DevQualify();
  /* 69 */ virtual int32_t Reserved69() { return kNotImplemented; }
  /* 70 */ virtual int32_t Reserved70() { return kNotImplemented; }
  /* 71 */ virtual int32_t ChangeDataControlSize(uint32_t* size) = 0;
  /* 72 */ virtual int32_t OTPTestDec(uint32_t addr, uint32_t len, uint8_t* buf);
  /* 73 */ virtual int32_t OTPWriteTest(uint32_t addr, uint16_t word, uint32_t len, const uint8_t* buf);
  // Transport primitives (74 to 84). Each returns 0 or the HRESULT form of
  // the failed transfer's Win32 error; the block phases store the bytes
  // already moved on failure.
  /* 74 */ virtual int32_t SetCmd(const CommandBlock& tmpl, uint16_t p1, uint16_t p2, uint16_t p3) = 0;
  /* 75 */ virtual int32_t SetCmd(const CommandBlock& tmpl, uint16_t p1, uint16_t p2) = 0;
  /* 76 */ virtual int32_t SetCmd(const CommandBlock& tmpl, uint16_t p1) = 0;
  /* 77 */ virtual int32_t SetCmd(const CommandBlock& tmpl) = 0;
  /* 78 */ virtual int32_t GetCmdStatus(uint8_t* status8) = 0;
  /* 79 */ virtual int32_t GetDataCb(uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) = 0;
  /* 80 */ virtual int32_t GetDataN(uint8_t* buf, uint32_t n, uint32_t* moved) = 0;
  /* 81 */ virtual int32_t GetData(uint8_t* block) = 0;
  /* 82 */ virtual int32_t SetDataCb(const uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) = 0;
  /* 83 */ virtual int32_t SetDataN(const uint8_t* buf, uint32_t n, uint32_t* moved) = 0;
  /* 84 */ virtual int32_t SetData(const uint8_t* block) = 0;

  uint32_t DataControlSize() const { return m_dataControlSize; }

 protected:
  // The arguments of one command block and its data phase.
  struct CommandCall {
    uint32_t addr = 0;              // address, slave, page, register or reset argument
    uint32_t len = 0;               // the length the block carries
    uint16_t word = 0;              // parameter 3 of the AddrLenWord layout
    uint8_t* in = nullptr;          // where a read's bytes go
    const uint8_t* out = nullptr;   // what a write sends
    uint32_t n = 0;                 // bytes of the data phase
    ProgressCallback cb = nullptr;  // progress of the InProgress / OutProgress phases
    void* ud = nullptr;
  };

  // Steps 3 and 4 of a command, its lock already held: the block of `cmd`
  // filled from `call`, then the data phase; a failure is reported with the
  // row's texts and returned.
  int32_t Execute(const ExtUnitCommand& cmd, const CommandCall& call);

  // Step 1 of every command: the command lock, traced with the row's name.
  // `lockFailed` is the result when it cannot be had; otherwise `body` runs
  // under the lock and its result is returned.
  template <typename Body>
  int32_t Locked(const ExtUnitCommand& cmd, int32_t lockFailed, Body body) {
    CSyncOperate lock(Lock(), cmd.name);
    if (lock.Status() != 0) return lockFailed;
    return body();
  }
  // A command of one block: Execute under the lock, 1 when the lock cannot be had.
  int32_t Run(const ExtUnitCommand& cmd, const CommandCall& call) {
    return Locked(cmd, 1, [&] { return Execute(cmd, call); });
  }

 private:
  // A command over an address range: 0x8000-byte pieces while 0x10000 or
  // more bytes remain, each taking the lock again, then the rest.
  template <typename Buffer>
  int32_t Ranged(const ExtUnitCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf, ProgressCallback cb, void* ud);
  // As Ranged, with one command per byte.
  template <typename Buffer>
  int32_t PerByte(const ExtUnitCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf);
  // 0xFF bytes from address 0, in 0x8000-byte pieces while 0x10000 or more remain.
  int32_t EepromErase(const ExtUnitCommand& cmd, uint32_t len);
  // 64-byte pieces; a write masks the address of a short or closing piece.
  template <typename Buffer>
  int32_t I2CLong(const ExtUnitCommand& cmd, uint16_t word, uint32_t addr, uint32_t len, Buffer* buf,
                  ProgressCallback cb, void* ud);

 protected:
  platform::NamedMutex* Lock() const { return m_lock.get(); }

  std::array<uint8_t, kBlockBufferSize> m_blockBuffer{};
  uint32_t m_dataControlSize = 8;
  std::unique_ptr<platform::NamedMutex> m_lock;
};

}  // namespace protocol
