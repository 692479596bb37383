// The extension-unit command table: one row per command of CExtUnitBase
// with everything that tells the commands apart. The block goes to selector
// 10; a data phase moves blocks of the data-control size on selector 11.
// The runner (ExtUnitBase::Execute) reads a row and the call's arguments;
// the operations only pick a row and pass their arguments on.
#pragma once

#include <cstdint>

#include "protocol/command_block.h"

namespace protocol {

// Which parameters of the block the call writes, from which argument; a
// parameter not written keeps the template value (fixedParam2).
enum class BlockLayout : uint8_t {
  NoParams,     // nothing written
  Arg,          // p1 = addr (the reset argument)
  AddrLen,      // p1 = addr low 16 bits, p2 = len
  AddrLenZero,  // p1 = addr low 16 bits, p2 = len, p3 = 0
  AddrLenHigh,  // p1 = addr low 16 bits, p2 = len, p3 = addr high 16 bits
  AddrLenWord,  // p1 = addr low 16 bits, p2 = len, p3 = word
  AddrEightLen, // p1 = addr low 16 bits, p2 = 8, p3 = len
};

// The data phase after the block, and its direction.
enum class DataPhase : uint8_t {
  NoData,
  InProgress,   // GetDataCb: n bytes in, the progress callback after each block
  In,           // GetDataN: n bytes in
  OutProgress,  // SetDataCb
  Out,          // SetDataN
  InBlock,      // GetData: one block; its first n bytes go to the caller
  OutBlock,     // SetData: n bytes zero-padded to one block
};

// The number the data text of a failed data phase is formatted with.
enum class DataTextValue : uint8_t {
  Addr,           // the call's address (or slave, page, register)
  AddrPlusMoved,  // the address plus the bytes already moved
  Moved,          // the bytes already moved
};

struct ExtUnitCommand {
  const char* name;        // qualified name, as the lock traces print it
  uint8_t commandClass;    // byte 0 of the block
  uint8_t opcode;          // byte 1
  BlockLayout layout;
  uint16_t fixedParam2;    // parameter 2 of the template (a fixed length)
  DataPhase phase;
  const char* commandText;  // ReportError text of a failed block
  const char* dataText;     // ReportError text of a failed data phase (printf, one unsigned)
  DataTextValue dataTextValue;

  constexpr CommandBlock Template() const {
    return {commandClass, opcode, 0, 0, static_cast<uint8_t>(fixedParam2), static_cast<uint8_t>(fixedParam2 >> 8), 0, 0};
  }
};

namespace extunit {

inline constexpr uint8_t kCore = 0x00;     // reset, status, memory, NOR flash, I2C
inline constexpr uint8_t kStorage = 0x02;  // serial flash, I2C EEPROM, OTP

using enum BlockLayout;
using enum DataPhase;
using enum DataTextValue;

// ------------------------------------------------------------ status, reset
inline constexpr ExtUnitCommand kGetDevStatus{
    .name = "CExtUnitBase::GetDevStatus", .commandClass = kCore, .opcode = 0xCD, .layout = AddrLen,
    .fixedParam2 = 8, .phase = InBlock, .commandText = "GetDevStatus SetCmd",
    .dataText = "GetDevStatus GetData 0x%X", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kResetToUpdateFW{
    .name = "CExtUnitBase::ResetToUpdateFW", .commandClass = kCore, .opcode = 0x07, .layout = Arg,
    .fixedParam2 = 0, .phase = NoData, .commandText = "ResetToUpdateFW SetCmd", .dataText = nullptr,
    .dataTextValue = Addr};
// Reports with the text of ResetToUpdateFW.
inline constexpr ExtUnitCommand kResetToNewCode{
    .name = "CExtUnitBase::ResetToNewCode", .commandClass = kCore, .opcode = 0x08, .layout = Arg,
    .fixedParam2 = 0, .phase = NoData, .commandText = "ResetToUpdateFW SetCmd", .dataText = nullptr,
    .dataTextValue = Addr};
inline constexpr ExtUnitCommand kResetToRom{
    .name = "CExtUnitBase::ResetToRom", .commandClass = kCore, .opcode = 0x09, .layout = NoParams, .fixedParam2 = 0,
    .phase = NoData, .commandText = "ResetToRom SetCmd", .dataText = nullptr, .dataTextValue = Addr};
inline constexpr ExtUnitCommand kDevQualify{
    .name = "CExtUnitBase::DevQualify", .commandClass = kCore, .opcode = 0xD0, .layout = NoParams, .fixedParam2 = 8,
    .phase = InBlock, .commandText = "DevQualify SetCmd", .dataText = "DevQualify GetData", .dataTextValue = Addr};
// Sent by CExtUnit, which follows it with the length query of selector 11.
inline constexpr ExtUnitCommand kChangeDataControlSize{
    .name = "CExtUnit::ChangeDataControlSize", .commandClass = kCore, .opcode = 0x16, .layout = AddrLen,
    .fixedParam2 = 0, .phase = NoData, .commandText = "ChangeDataControlSize SetCmd", .dataText = nullptr,
    .dataTextValue = Addr};

// ------------------------------------------------------------------ memory
inline constexpr ExtUnitCommand kReadIMem{
    .name = "CExtUnitBase::ReadIMem", .commandClass = kCore, .opcode = 0xC1, .layout = AddrLen, .fixedParam2 = 0,
    .phase = InProgress, .commandText = "ReadIMem SetCmd", .dataText = "ReadIMem GetData 0x%X",
    .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kReadMem{
    .name = "CExtUnitBase::ReadMem", .commandClass = kCore, .opcode = 0xC2, .layout = AddrLen, .fixedParam2 = 0,
    .phase = InProgress, .commandText = "ReadMem SetCmd", .dataText = "ReadMem GetData 0x%X",
    .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kWriteMem{
    .name = "CExtUnitBase::WriteMem", .commandClass = kCore, .opcode = 0x82, .layout = AddrLen, .fixedParam2 = 0,
    .phase = OutProgress, .commandText = "WriteMem SetCmd", .dataText = "WriteMem SetData 0x%X",
    .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kReadCode{
    .name = "CExtUnitBase::ReadCode", .commandClass = kCore, .opcode = 0xC3, .layout = AddrLen, .fixedParam2 = 0,
    .phase = InProgress, .commandText = "ReadCode SetCmd", .dataText = "ReadCode GetData 0x%X",
    .dataTextValue = AddrPlusMoved};
// One command per byte.
inline constexpr ExtUnitCommand kReadPhy{
    .name = "CExtUnitBase::ReadPhy", .commandClass = kCore, .opcode = 0xCC, .layout = AddrLen, .fixedParam2 = 0,
    .phase = InBlock, .commandText = "ReadPhy SetCmd", .dataText = "ReadPhy GetData 0x%X", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kWritePhy{
    .name = "CExtUnitBase::WritePhy", .commandClass = kCore, .opcode = 0x8C, .layout = AddrLen, .fixedParam2 = 0,
    .phase = OutBlock, .commandText = "WritePhy SetCmd", .dataText = "WritePhy SetData 0x%X", .dataTextValue = Addr};

// --------------------------------------------------------------- NOR flash
inline constexpr ExtUnitCommand kNorFlashErase{
    .name = "CExtUnitBase::NorFlash_Erase", .commandClass = kCore, .opcode = 0x04, .layout = NoParams,
    .fixedParam2 = 0, .phase = NoData, .commandText = "EraseFlash SetCmd", .dataText = nullptr, .dataTextValue = Addr};
inline constexpr ExtUnitCommand kNorFlashRead{
    .name = "CExtUnitBase::NorFlash_Read", .commandClass = kCore, .opcode = 0xC5, .layout = AddrLen,
    .fixedParam2 = 0, .phase = InProgress, .commandText = "NorFlash_Read SetCmd",
    .dataText = "NorFlash_Read GetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kNorFlashWrite{
    .name = "CExtUnitBase::NorFlash_Write", .commandClass = kCore, .opcode = 0x85, .layout = AddrLen,
    .fixedParam2 = 0, .phase = OutProgress, .commandText = "WriteFlash SetCmd",
    .dataText = "NorFlash_Read SetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kNorFlashWriteTag{
    .name = "CExtUnitBase::NorFlash_WriteTag", .commandClass = kCore, .opcode = 0x06, .layout = NoParams,
    .fixedParam2 = 0, .phase = NoData, .commandText = "NorFlash_WriteTag SetCmd", .dataText = nullptr,
    .dataTextValue = Addr};

// ------------------------------------------------------------ serial flash
inline constexpr ExtUnitCommand kSfReadId{
    .name = "CExtUnitBase::SPI_SF_ReadID", .commandClass = kStorage, .opcode = 0xC1, .layout = NoParams,
    .fixedParam2 = 8, .phase = InBlock, .commandText = "SPI_SF_ReadID SetCmd",
    .dataText = "SPI_SF_ReadID GetData 0x%X", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kSfRead{
    .name = "CExtUnitBase::SPI_SF_Read", .commandClass = kStorage, .opcode = 0xC2, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = InProgress, .commandText = "SPI_SF_Read SetCmd",
    .dataText = "SPI_SF_Read GetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kSfWrite{
    .name = "CExtUnitBase::SPI_SF_Write", .commandClass = kStorage, .opcode = 0x82, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = OutProgress, .commandText = "SPI_SF_Write SetCmd",
    .dataText = "SPI_SF_Read SetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kSfReadSr{
    .name = "CExtUnitBase::SPI_SF_ReadSr", .commandClass = kStorage, .opcode = 0xC3, .layout = NoParams,
    .fixedParam2 = 1, .phase = InBlock, .commandText = "SPI_SF_ReadSr SetCmd",
    .dataText = "SPI_SF_ReadSr GetData 0x%X", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kSfWriteSr{
    .name = "CExtUnitBase::SPI_SF_WriteSr", .commandClass = kStorage, .opcode = 0x83, .layout = NoParams,
    .fixedParam2 = 1, .phase = OutBlock, .commandText = "SPI_SF_WriteSr SetCmd",
    .dataText = "SPI_SF_WriteSr GetData", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kSfEraseChip{
    .name = "CExtUnitBase::SPI_SF_EraseChip", .commandClass = kStorage, .opcode = 0x04, .layout = NoParams,
    .fixedParam2 = 0, .phase = NoData, .commandText = "SPI_SF_EraseChip SetCmd", .dataText = nullptr,
    .dataTextValue = Addr};
// Sent with len 0.
inline constexpr ExtUnitCommand kSfEraseSector{
    .name = "CExtUnitBase::SPI_SF_EraseSector", .commandClass = kStorage, .opcode = 0x05, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = NoData, .commandText = "SPI_SF_EraseSector SetCmd", .dataText = nullptr,
    .dataTextValue = Addr};
inline constexpr ExtUnitCommand kSfWriteTag{
    .name = "CExtUnitBase::SPI_SF_WriteTag", .commandClass = kStorage, .opcode = 0x13, .layout = NoParams,
    .fixedParam2 = 0, .phase = NoData, .commandText = "SPI_SF_WriteTag SetCmd", .dataText = nullptr,
    .dataTextValue = Addr};

// ------------------------------------------------------------- I2C EEPROM
// The erases write 0xFF bytes with the write opcode; both report with the
// texts of the 8-bit write.
inline constexpr ExtUnitCommand kEep8Erase{
    .name = "CExtUnitBase::I2C_EEP8_Erase", .commandClass = kStorage, .opcode = 0x8B, .layout = AddrLenZero,
    .fixedParam2 = 0, .phase = Out, .commandText = "I2C_EEP8_Write SetCmd",
    .dataText = "I2C_EEP8_Write SetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kEep8Read{
    .name = "CExtUnitBase::I2C_EEP8_Read", .commandClass = kStorage, .opcode = 0xCB, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = InProgress, .commandText = "I2C_EEP8_Read SetCmd",
    .dataText = "I2C_EEP8_Read GetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kEep8Write{
    .name = "CExtUnitBase::I2C_EEP8_Write", .commandClass = kStorage, .opcode = 0x8B, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = OutProgress, .commandText = "I2C_EEP8_Write SetCmd",
    .dataText = "I2C_EEP8_Write SetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kEep16Erase{
    .name = "CExtUnitBase::I2C_EEP16_Erase", .commandClass = kStorage, .opcode = 0x91, .layout = AddrLenZero,
    .fixedParam2 = 0, .phase = Out, .commandText = "I2C_EEP8_Write SetCmd",
    .dataText = "I2C_EEP8_Write SetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kEep16Read{
    .name = "CExtUnitBase::I2C_EEP16_Read", .commandClass = kStorage, .opcode = 0xD1, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = InProgress, .commandText = "I2C_EEP16_Read SetCmd",
    .dataText = "I2C_EEP16_Read GetData 0x%X", .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kEep16Write{
    .name = "CExtUnitBase::I2C_EEP16_Write", .commandClass = kStorage, .opcode = 0x91, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = OutProgress, .commandText = "I2C_EEP16_Write SetCmd",
    .dataText = "I2C_EEP16_Write SetData 0x%X", .dataTextValue = AddrPlusMoved};

// --------------------------------------------------------------------- I2C
// addr is the slave address for the slave forms, the register for the
// register forms (2 bytes each way).
inline constexpr ExtUnitCommand kI2CReadSlave{
    .name = "CExtUnitBase::I2CRead", .commandClass = kCore, .opcode = 0xEA, .layout = AddrLen, .fixedParam2 = 0,
    .phase = InBlock, .commandText = "I2CRead SetCmd", .dataText = "I2CRead GetData SlaveAddr=0x%02X",
    .dataTextValue = Addr};
inline constexpr ExtUnitCommand kI2CReadRegister{
    .name = "CExtUnitBase::I2CRead", .commandClass = kCore, .opcode = 0xCA, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = In, .commandText = "I2CRead SetCmd", .dataText = "I2CRead GetData 0x%X",
    .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kI2CWriteSlave{
    .name = "CExtUnitBase::I2CWrite", .commandClass = kCore, .opcode = 0xAA, .layout = AddrLen, .fixedParam2 = 0,
    .phase = OutBlock, .commandText = "I2CWrite SetCmd", .dataText = "I2CWrite SetData SlaveAddr=0x%02X",
    .dataTextValue = Addr};
inline constexpr ExtUnitCommand kI2CWriteRegister{
    .name = "CExtUnitBase::I2CWrite", .commandClass = kCore, .opcode = 0x8A, .layout = AddrLenHigh,
    .fixedParam2 = 0, .phase = Out, .commandText = "I2CWrite SetCmd", .dataText = "I2CWrite SetData 0x%X",
    .dataTextValue = AddrPlusMoved};
// addr is cut to 8 bits.
inline constexpr ExtUnitCommand kI2CGenRead{
    .name = "CExtUnitBase::I2CGenRead", .commandClass = kCore, .opcode = 0xEA, .layout = AddrLen, .fixedParam2 = 0,
    .phase = In, .commandText = "I2CGenRead SetCmd", .dataText = "I2CGenRead GetData 0x%X",
    .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kI2CGenWrite{
    .name = "CExtUnitBase::I2CGenWrite", .commandClass = kCore, .opcode = 0xAA, .layout = AddrLen,
    .fixedParam2 = 0, .phase = Out, .commandText = "I2CGenWrite", .dataText = "I2CGenWrite SetData 0x%X",
    .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kI2CRandomRead{
    .name = "CExtUnitBase::I2CRandomRead", .commandClass = kCore, .opcode = 0xF1, .layout = AddrLen,
    .fixedParam2 = 0, .phase = InBlock, .commandText = "I2CRandomRead SetCmd",
    .dataText = "I2CRandomRead GetData SlaveAddr=0x%02X", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kI2CRandomWrite{
    .name = "CExtUnitBase::I2CRandomWrite", .commandClass = kCore, .opcode = 0xB1, .layout = AddrLen,
    .fixedParam2 = 0, .phase = OutBlock, .commandText = "I2CRandomWrite",
    .dataText = "I2CRandomWrite SetData SlaveAddr=0x%02X", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kI2CSuperRead{
    .name = "CExtUnitBase::I2CSuperRead", .commandClass = kCore, .opcode = 0xF2, .layout = AddrLen,
    .fixedParam2 = 0, .phase = In, .commandText = "I2CSuperRead SetCmd",
    .dataText = "I2CSuperRead GetData SlaveAddr=0x%02X", .dataTextValue = Addr};
inline constexpr ExtUnitCommand kI2CSuperWrite{
    .name = "CExtUnitBase::I2CSuperWrite", .commandClass = kCore, .opcode = 0xB2, .layout = AddrLen,
    .fixedParam2 = 0, .phase = Out, .commandText = "I2CSuperWrite",
    .dataText = "I2CSuperWrite SetData SlaveAddr=0x%02X", .dataTextValue = Addr};
// Pieces of 64 bytes.
inline constexpr ExtUnitCommand kI2CLongRead{
    .name = "CExtUnitBase::I2CLongRead", .commandClass = kCore, .opcode = 0xF0, .layout = AddrLenWord,
    .fixedParam2 = 0, .phase = In, .commandText = "I2CLongRead SetCmd", .dataText = "I2CLongRead GetData 0x%X",
    .dataTextValue = AddrPlusMoved};
inline constexpr ExtUnitCommand kI2CLongWrite{
    .name = "CExtUnitBase::I2CLongWrite", .commandClass = kCore, .opcode = 0xB0, .layout = AddrLenWord,
    .fixedParam2 = 0, .phase = Out, .commandText = "I2CLongWrite SetCmd", .dataText = "I2CLongWrite SetData 0x%X",
    .dataTextValue = AddrPlusMoved};

// --------------------------------------------------------------------- OTP
inline constexpr ExtUnitCommand kOtpWrite{
    .name = "CExtUnitBase::OTP_Write", .commandClass = kStorage, .opcode = 0x97, .layout = AddrLenWord,
    .fixedParam2 = 0, .phase = Out, .commandText = "OTPWrite SetCmd", .dataText = "OTPWrite SetData 0x%X",
    .dataTextValue = Moved};
inline constexpr ExtUnitCommand kOtpRead{
    .name = "CExtUnitBase::OTP_Read", .commandClass = kStorage, .opcode = 0xD7, .layout = AddrLen, .fixedParam2 = 0,
    .phase = In, .commandText = "OTPRead SetCmd", .dataText = "OTPRead GetData 0x%X", .dataTextValue = Moved};
inline constexpr ExtUnitCommand kOtpBlankCheck{
    .name = "CExtUnitBase::OTP_BlankCheck", .commandClass = kStorage, .opcode = 0xD8, .layout = AddrLen,
    .fixedParam2 = 0, .phase = In, .commandText = "OTPBlankCheck SetCmd", .dataText = "OTPBlankCheck GetData 0x%X",
    .dataTextValue = Moved};
inline constexpr ExtUnitCommand kOtpAllBlankCheck{
    .name = "CExtUnitBase::OTP_AllBlankCheck", .commandClass = kStorage, .opcode = 0xDF, .layout = AddrEightLen,
    .fixedParam2 = 0, .phase = In, .commandText = "OTPAllBlankCheck SetCmd",
    .dataText = "OTPAllBlankCheck GetData 0x%X", .dataTextValue = Moved};
inline constexpr ExtUnitCommand kOtpReadProgramFailAdr{
    .name = "CExtUnitBase::OTP_ReadProgramFailAdr", .commandClass = kStorage, .opcode = 0xDC, .layout = NoParams,
    .fixedParam2 = 0x13, .phase = In, .commandText = "OTPPrgmFailAddr SetCmd",
    .dataText = "OTPPrgmFailAddr GetData 0x%X", .dataTextValue = Moved};
// The test commands answer a failure with a negative result only.
inline constexpr ExtUnitCommand kOtpTestDec{
    .name = "CExtUnitBase::OTPTestDec", .commandClass = kStorage, .opcode = 0xD9, .layout = AddrLen,
    .fixedParam2 = 0, .phase = In, .commandText = "OTPTestDec SetCmd", .dataText = "OTPTestDec GetData 0x%X",
    .dataTextValue = Moved};
inline constexpr ExtUnitCommand kOtpWriteTest{
    .name = "CExtUnitBase::OTPWriteTest", .commandClass = kStorage, .opcode = 0x9A, .layout = AddrLenWord,
    .fixedParam2 = 0, .phase = Out, .commandText = "OTPWriteST SetCmd", .dataText = "OTPWriteST SetData 0x%X",
    .dataTextValue = Moved};

}  // namespace extunit

}  // namespace protocol
