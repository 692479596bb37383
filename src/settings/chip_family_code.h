// The chip's family, from the two identification register bytes at 0xFE21:
// the family decides how a chip resets to its ROM code and whether a boot
// tag is written. The programmer (flows) and the bench (sim) both decide by
// these predicates.
#pragma once

#include <cstdint>

namespace settings {

// The two bytes read at 0xFE21.
struct ChipFamilyCode {
  uint8_t b0 = 0;
  uint8_t b1 = 0;

  // r1 * 256 + r0.
  uint16_t chip() const { return static_cast<uint16_t>(b1 << 8 | b0); }
  // chip & 0xF0F0 (the pattern of the family table).
  uint16_t family() const { return static_cast<uint16_t>(chip() & 0xF0F0); }
  // r0 * 256 + r1 (the raw value).
  uint16_t swapped() const { return static_cast<uint16_t>(b0 << 8 | b1); }
};

// Family flag B, the group A of the ROM reset: patterns 0xB010, 0xF010,
// 0xC010, 0xD010, 0xE010, 0x1010, 0x7010 unless b0 is 0x11, 0x8050, or raw
// 0x56FF. These chips reset by opcode 7 or 9, write no boot tag, and with
// no code in flash run their ROM code with an area found at offset 0.
bool IsFamilyB(ChipFamilyCode c);

}  // namespace settings
