// The command set as plain vendor requests to the device (request type 0x40
// out, 0xC0 in): each operation is one transfer with the address and length
// in the setup packet. Also the legacy path: the one-byte probe (0x40 0x06)
// and the legacy reset (0x40 0x01, value = argument, index = opcode).
#pragma once

#include <cstdint>

#include "sim/chip.h"
#include "sim/commands.h"
#include "sim/transfer.h"

namespace sim {

struct VendorOptions {
  bool vendor = true;   // the vendor-request command set
  bool legacy = false;  // the legacy probe and reset
};

// Decodes a vendor setup packet; false for a request the chip does not know.
bool DecodeVendorRequest(const Setup& setup, ChipCommand& out);

// Answers one vendor request. `status` is the chip's command status, shared
// with the extension unit: an unknown request leaves VCMD_STS_UNKNOWN_CMD.
Answer VendorRequest(Chip& chip, const VendorOptions& options, const Setup& setup, uint8_t* buffer,
                     uint8_t& status);

}  // namespace sim
