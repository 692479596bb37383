/*
 * Builds 8-byte command blocks by writing parameters into a copy of a constant template. It also
 * maps command status codes to their enumerator names for traces.
 */
#include "protocol/command_block.h"

#include "driver/le_bytes.h"

namespace protocol {

// Parameters are written in order. With count 2 and p1=0x1234, bytes 2-3 become 0x34, 0x12, p2
// fills bytes 4-5, and bytes 6-7 keep the template's values. A count of 0 or less returns the
// template unchanged.
CommandBlock MakeCommand(const CommandBlock& tmpl, int count, uint16_t p1, uint16_t p2, uint16_t p3) {
  CommandBlock b = tmpl;
  if (count >= 1) driver::Put16(b.data(), kCmdParam1Offset, p1);
  if (count >= 2) driver::Put16(b.data(), kCmdParam2Offset, p2);
  if (count >= 3) driver::Put16(b.data(), kCmdParam3Offset, p3);
  return b;
}

const char* CommandStatusName(uint8_t code) {
  switch (code) {
    case VCMD_STS_CMD: return "VCMD_STS_CMD";
    case VCMD_STS_DATA_IN: return "VCMD_STS_DATA_IN";
    case VCMD_STS_DATA_OUT: return "VCMD_STS_DATA_OUT";
    case VCMD_STS_ERR_DIR: return "VCMD_STS_ERR_DIR";
    case VCMD_STS_NOT_FINISH: return "VCMD_STS_NOT_FINISH";
    case VCMD_STS_ERR_LEN: return "VCMD_STS_ERR_LEN";
    case VCMD_STS_UNKNOWN_SCMD: return "VCMD_STS_UNKNOWN_SCMD";
    case VCMD_STS_ERR_OUTRANGE: return "VCMD_STS_ERR_OUTRANGE";
    case VCMD_STS_UNKNOWN_CMD: return "VCMD_STS_UNKNOWN_CMD";
    case VCMD_STS_HW_ERR: return "VCMD_STS_HW_ERR";
    case VCMD_STS_RET_NO_ERR: return "VCMD_STS_RET_NO_ERR";
    default: return "Undefined ExtUnit error code\n";
  }
}

}  // namespace protocol
