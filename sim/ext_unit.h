// The command extension unit: 8-byte command blocks on control selector 10
// (SET_CUR), the 8-byte command status on selector 10 (GET_CUR), data blocks
// on selector 11 (GET_CUR/SET_CUR, at most the data-control size each),
// GET_LEN on selector 11, the abort block and the qualification command.
//
// Command status (8 bytes, GET_CUR selector 10): byte 0 the VCMD_STS_* code,
// byte 1 the opcode of the last command block, bytes 2..3 the data bytes
// still expected in the current data phase (little-endian), bytes 4..7 zero.
// Byte 0 is VCMD_STS_DATA_IN / VCMD_STS_DATA_OUT while a data phase is open,
// VCMD_STS_RET_NO_ERR after a command completed, the error code after a
// failed one (kept until the next command block) and VCMD_STS_CMD after an
// abort block.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/chip.h"
#include "sim/commands.h"
#include "sim/transfer.h"

namespace sim {

struct ExtUnitOptions {
  uint8_t unitId = 0;
  uint8_t interfaceNumber = 0;
  uint16_t maxDataControlSize = 64;  // largest size ChangeDataControlSize accepts
  int getLenAnswer = -1;             // fault: GET_LEN answers this instead of the size in force
};

// Decodes an 8-byte command block; false for an unknown command.
bool DecodeCommandBlock(const uint8_t block[8], ChipCommand& out);

class ExtUnit {
 public:
  ExtUnit(Chip& chip, ExtUnitOptions options) : chip_(chip), options_(options) {}

  // True when the setup packet addresses this unit (class request, interface recipient).
  bool Addresses(const Setup& setup) const;
  Answer Transfer(const Setup& setup, uint8_t* buffer);

  uint8_t StatusCode() const { return status_; }
  // The vendor-request path shares the command status.
  void SetStatusCode(uint8_t status) { status_ = status; }
  // After a reboot the unit forgets any open data phase.
  void Reset();

 private:
  Answer CommandBlock(const uint8_t* block);
  Answer ReadData(const Setup& setup, uint8_t* buffer);
  Answer WriteData(const Setup& setup, const uint8_t* buffer);
  Answer Fail(uint8_t status);

  Chip& chip_;
  ExtUnitOptions options_;
  uint8_t status_ = 0;  // VCMD_STS_CMD
  uint8_t lastOpcode_ = 0;
  Direction phase_ = Direction::None;
  ChipCommand pending_;
  std::vector<uint8_t> data_;
  uint32_t moved_ = 0;
};

}  // namespace sim
