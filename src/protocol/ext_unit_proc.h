// The extension-unit protocol for code that holds no CExtUnit (the device
// session and its re-open): free functions over the two proxy tokens, the
// unit ID and the interface number. They share the command mutex through the
// handle the proxy set-up created, wait for it up to 10000 ms and send their
// command whether or not the wait succeeded. Results: 1 success, 0 failure
// with the Win32 error of the failed transfer left as the last error; after a
// failed transfer they read the command status and send the abort block.
#pragma once

#include <cstdint>

namespace protocol {

int ExtUnit_DevQualify(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber);
// Pages counted from `page`, 8 bytes each, `len` bytes into out.
int ExtUnit_GetDevStatus(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint32_t page,
                         uint32_t len, uint8_t* out);
// Opcodes 7 (to update code) and 8 (to new code) carry arg; 9 (to ROM) none.
int ExtUnit_Reset(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint8_t arg,
                  uint8_t opcode);
int ExtUnit_ReadMem(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint16_t addr,
                    uint16_t len, uint8_t* out);
int ExtUnit_WriteMem(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint16_t addr,
                     uint16_t len, const uint8_t* data);

}  // namespace protocol
