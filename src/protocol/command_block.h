// The 8-byte command block of the extension-unit protocol, its status codes,
// the abort block and the qualification magic.
//
//   byte 0     command class (0x00 core commands, 0x02 serial flash / I2C
//              EEPROM / OTP, 0xFF abort)
//   byte 1     opcode
//   bytes 2-3  parameter 1 (little-endian)
//   bytes 4-5  parameter 2
//   bytes 6-7  parameter 3
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace protocol {

using CommandBlock = std::array<uint8_t, 8>;

inline constexpr size_t kCmdClassOffset = 0;
inline constexpr size_t kCmdOpcodeOffset = 1;
inline constexpr size_t kCmdParam1Offset = 2;
inline constexpr size_t kCmdParam2Offset = 4;
inline constexpr size_t kCmdParam3Offset = 6;

// A command block from its constant template with the first `count`
// parameters overwritten; the others keep their template values.
CommandBlock MakeCommand(const CommandBlock& tmpl, int count, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t p3 = 0);

inline constexpr CommandBlock kAbortBlock{0xFF, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<uint8_t, 8> kQualificationMagic{'Q', 'U', 'I', 'N', 'D', 'A', 'R', 0};

// Status codes in byte 0 of the command status.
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

// "VCMD_STS_..." or "Undefined ExtUnit error code\n".
const char* CommandStatusName(uint8_t code);

// Extension-unit control selectors and class requests.
inline constexpr uint8_t kSelectorCommand = 10;
inline constexpr uint8_t kSelectorData = 11;
inline constexpr uint8_t kRequestSetCur = 0x01;
inline constexpr uint8_t kRequestGetCur = 0x81;
inline constexpr uint8_t kRequestGetLen = 0x85;
inline constexpr uint8_t kRequestTypeClassOut = 0x21;
inline constexpr uint8_t kRequestTypeClassIn = 0xA1;
inline constexpr uint32_t kCommandTimeoutMs = 5000;
inline constexpr uint32_t kCommandLockTimeoutMs = 10000;

}  // namespace protocol
