// The chip's command set as the firmware sees it once a transport (the
// extension unit or a vendor request) has decoded it: one operation with an
// address, a length and a command-specific word. Both transports feed the
// same chip, so a command behaves the same whichever path carried it.
#pragma once

#include <cstdint>

namespace sim {

// Command status codes of the 8-byte status block (byte 0).
enum : uint8_t {
  VCMD_STS_CMD = 0,
  VCMD_STS_DATA_IN = 1,
  VCMD_STS_DATA_OUT = 2,
  VCMD_STS_ERR_DIR = 3,
  VCMD_STS_NOT_FINISH = 4,
  VCMD_STS_ERR_LEN = 5,
  VCMD_STS_UNKNOWN_SCMD = 6,
  VCMD_STS_ERR_OUTRANGE = 7,
  VCMD_STS_UNKNOWN_CMD = 8,
  VCMD_STS_HW_ERR = 9,
  VCMD_STS_RET_NO_ERR = 0xFE,
};

enum class Op {
  GetDevStatus,      // addr = first page
  ResetToUpdateFW,   // word = argument
  ResetToNewCode,
  ResetToRom,
  Qualify,
  ChangeDataControlSize,  // len = requested size
  ReadIMem, ReadMem, WriteMem, ReadCode, ReadPhy, WritePhy,
  NorErase, NorRead, NorWrite, NorWriteTag,
  SfReadId, SfRead, SfWrite, SfReadSr, SfWriteSr, SfEraseChip, SfEraseSector, SfEraseDone, SfWriteTag,
  Eep8Read, Eep8Write, Eep16Read, Eep16Write, EepxRead, EepxWrite,
  I2CReadBlock, I2CWriteBlock,   // slave in addr
  I2CReadReg, I2CWriteReg,       // register address in addr
  I2CRandomRead, I2CRandomWrite, I2CSuperRead, I2CSuperWrite,
  I2CLongRead, I2CLongWrite,     // word = device word
  OtpWrite, OtpRead, OtpBlankCheck, OtpAllBlankCheck, OtpReadFailAdr, OtpTestDec, OtpWriteTest,
  Reg6AWrite, Reg6ARead,         // addr = a | b << 8 | c << 16
  Req70Set, Req70Read, Req06Read, Req10Set,
  LegacyProbe,
};

enum class Direction { None, In, Out };

struct ChipCommand {
  Op op = Op::GetDevStatus;
  uint32_t addr = 0;
  uint32_t len = 0;
  uint32_t word = 0;
};

// Which way a command's data moves.
Direction DirectionOf(Op op);
const char* OpName(Op op);

}  // namespace sim
