// Chip identification register decoding.
#include "flows/chip_family.h"

namespace flows {

// The mask ignores bits 8..11, so chip 0x7311 matches while 0x7012 does not.
bool UsesStatusBlockRomTest(ChipFamilyCode c) { return c.family() == 0 || (c.chip() & 0xF0FF) == 0x7011; }

bool IsRegisterBasedFamily(ChipFamilyCode c) {
  switch (c.family()) {
    case 0xB010:
    case 0xC010:
    case 0xD010:
    case 0xE010:
    case 0xF010:
    case 0x1010:
    case 0x7010:
    case 0x8050:
      return true;
    default:
      return c.swapped() == 0x56FF;
  }
}

bool NeedsDualWpProbe(ChipFamilyCode c) {
  return !(c.swapped() == 0x56FF || c.family() == 0x8050) && c.family() == 0x1010;
}

// Rows are tried in order; the first match wins.
WpPin WpPinFor(ChipFamilyCode c) {
  if (c.swapped() == 0x56FF || c.family() == 0x8050) return {0x0404, 0x0406, 0x01};
  // Family 0x7010 with b0 0x11 skips this row and the later named ones, falling to the default pin
  // {0xFEA0, 0xFEA6}.
  if (c.family() == 0x7010 && c.b0 != 0x11) return {0x0650, 0x0652, 0x01};
  if (c.family() == 0xE010) return {0x0505, 0x0507, 0x01};
  if (c.family() == 0x1010) return kDualWpPin2;
  switch (c.family()) {
    case 0xB010:
    case 0xC010:
    case 0xD010:
    case 0xF010:
      return {0xFEC0, 0xFEC6, 0x01};
    default:
      return {0xFEA0, 0xFEA6, 0x01};
  }
}

bool PairFromIdText(ChipFamilyCode c) {
  uint16_t s = c.swapped();
  return s == 0x56FF || s == 0x0683 || s == 0x0687;
}

IdentPair IdentPairFromIdText(uint8_t t0, uint8_t t1) {
  if (t0 == 'f' && t1 == '1') return {0x50, 0x80};
  if (t0 == 'P') return {0x56, 0x87};
  return {0x56, 0xFF};
}

// Example: chipInfo 26, len 0x8000, o 0x100 gives 0x8100; chipInfo 23 with o 0x20 gives 0x10020;
// unmapped chips return o unchanged.
uint32_t MapFlashAddress(uint8_t chipInfo, uint32_t len, uint32_t base, uint32_t o) {
  switch (chipInfo) {
    case 23:
      return 0x10000 + o;
    case 26:
      return len + o;
    case 30:
      return base + o;
    default:
      return o;
  }
}

bool CacheModeByStatus(ChipFamilyCode c) {
  // Example: b0 0x11, b1 0x72 gives true by the second clause; b0 0x05, b1 0x0A gives true by the
  // first.
  return (c.b0 < 0x10 && c.b1 < 0x10) || ((c.b1 & 0xF0) == 0x70 && c.b0 == 0x11);
}

}  // namespace flows
