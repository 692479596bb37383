/*
 * Maps each decoded operation to the way its data phase moves and to a printable name, both as
 * stateless switches over Op. DirectionOf decides which operations are data-in, which are data-out
 * and which carry no data, matching the chip's split into Read, Write and Exec. OpName serves logs
 * and error messages. A new Op needs a case in OpName, and one in DirectionOf unless it carries no
 * data, because the default there answers None without any warning.
 */
#include "sim/commands.h"

namespace sim {

// Operations not listed here get Direction::None: the resets, ChangeDataControlSize, the erases,
// the tag writes, Req70Set and Req10Set.
Direction DirectionOf(Op op) {
  switch (op) {
    // Data-in covers every command that returns bytes, including polls such as SfReadSr,
    // SfEraseDone and Req70Read that only report state.
    case Op::GetDevStatus: case Op::Qualify: case Op::ReadIMem: case Op::ReadMem: case Op::ReadCode:
    case Op::ReadPhy: case Op::NorRead: case Op::SfReadId: case Op::SfRead: case Op::SfReadSr:
    case Op::SfEraseDone: case Op::Eep8Read: case Op::Eep16Read: case Op::EepxRead:
    case Op::I2CReadBlock: case Op::I2CReadReg: case Op::I2CRandomRead: case Op::I2CSuperRead:
    case Op::I2CLongRead: case Op::OtpRead: case Op::OtpBlankCheck: case Op::OtpAllBlankCheck:
    case Op::OtpReadFailAdr: case Op::OtpTestDec: case Op::Reg6ARead: case Op::Req70Read: case Op::Req06Read:
      return Direction::In;
    // Data-out covers every command whose payload goes to the chip, including LegacyProbe and
    // Reg6AWrite.
    case Op::WriteMem: case Op::WritePhy: case Op::NorWrite: case Op::SfWrite: case Op::SfWriteSr:
    case Op::Eep8Write: case Op::Eep16Write: case Op::EepxWrite: case Op::I2CWriteBlock:
    case Op::I2CWriteReg: case Op::I2CRandomWrite: case Op::I2CSuperWrite: case Op::I2CLongWrite:
    case Op::OtpWrite: case Op::OtpWriteTest: case Op::Reg6AWrite: case Op::LegacyProbe:
      return Direction::Out;
    default:
      return Direction::None;
  }
}

// Without a default, a compiler can warn about an enumerator that has no case. Operations that
// share a base name are told apart by a suffix, as with I2CRead and I2CRead reg.
const char* OpName(Op op) {
  switch (op) {
    case Op::GetDevStatus: return "GetDevStatus";
    case Op::ResetToUpdateFW: return "ResetToUpdateFW";
    case Op::ResetToNewCode: return "ResetToNewCode";
    case Op::ResetToRom: return "ResetToRom";
    case Op::Qualify: return "DevQualify";
    case Op::ChangeDataControlSize: return "ChangeDataControlSize";
    case Op::ReadIMem: return "ReadIMem";
    case Op::ReadMem: return "ReadMem";
    case Op::WriteMem: return "WriteMem";
    case Op::ReadCode: return "ReadCode";
    case Op::ReadPhy: return "ReadPhy";
    case Op::WritePhy: return "WritePhy";
    case Op::NorErase: return "NorFlash_Erase";
    case Op::NorRead: return "NorFlash_Read";
    case Op::NorWrite: return "NorFlash_Write";
    case Op::NorWriteTag: return "NorFlash_WriteTag";
    case Op::SfReadId: return "SPI_SF_ReadID";
    case Op::SfRead: return "SPI_SF_Read";
    case Op::SfWrite: return "SPI_SF_Write";
    case Op::SfReadSr: return "SPI_SF_ReadSr";
    case Op::SfWriteSr: return "SPI_SF_WriteSr";
    case Op::SfEraseChip: return "SPI_SF_EraseChip";
    case Op::SfEraseSector: return "SPI_SF_EraseSector";
    case Op::SfEraseDone: return "SPI_SF_EraseSectorWait poll";
    case Op::SfWriteTag: return "SPI_SF_WriteTag";
    case Op::Eep8Read: return "I2C_EEP8_Read";
    case Op::Eep8Write: return "I2C_EEP8_Write";
    case Op::Eep16Read: return "I2C_EEP16_Read";
    case Op::Eep16Write: return "I2C_EEP16_Write";
    case Op::EepxRead: return "I2C_EEPX_Read";
    case Op::EepxWrite: return "I2C_EEPX_Write";
    case Op::I2CReadBlock: return "I2CRead";
    case Op::I2CWriteBlock: return "I2CWrite";
    case Op::I2CReadReg: return "I2CRead reg";
    case Op::I2CWriteReg: return "I2CWrite reg";
    case Op::I2CRandomRead: return "I2CRandomRead";
    case Op::I2CRandomWrite: return "I2CRandomWrite";
    case Op::I2CSuperRead: return "I2CSuperRead";
    case Op::I2CSuperWrite: return "I2CSuperWrite";
    case Op::I2CLongRead: return "I2CLongRead";
    case Op::I2CLongWrite: return "I2CLongWrite";
    case Op::OtpWrite: return "OTP_Write";
    case Op::OtpRead: return "OTP_Read";
    case Op::OtpBlankCheck: return "OTP_BlankCheck";
    case Op::OtpAllBlankCheck: return "OTP_AllBlankCheck";
    case Op::OtpReadFailAdr: return "OTP_ReadProgramFailAdr";
    case Op::OtpTestDec: return "OTPTestDec";
    case Op::OtpWriteTest: return "OTPWriteTest";
    case Op::Reg6AWrite: return "Request6AWrite";
    case Op::Reg6ARead: return "Request6AWriteRead";
    case Op::Req70Set: return "Request70Set";
    case Op::Req70Read: return "Request70Read";
    case Op::Req06Read: return "Request06Read";
    case Op::Req10Set: return "Request10Set";
    case Op::LegacyProbe: return "legacy probe";
  }
  // Reached only for a value that matches no enumerator, for example one cast from an out-of-range
  // integer.
  return "?";
}

}  // namespace sim
