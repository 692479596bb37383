// The chip families.
#include "settings/chip_family_code.h"

namespace settings {

bool IsFamilyB(ChipFamilyCode c) {
  switch (c.family()) {
    case 0xB010:
    case 0xF010:
    case 0xC010:
    case 0xD010:
    case 0xE010:
    case 0x1010:
    case 0x8050:
      return true;
    case 0x7010:
      // Example: b0=0x11, b1=0x72 gives family 0x7010 and swapped 0x1172, which masks to 0x1170,
      // so not B.
      return (c.swapped() & 0xFFF0) != 0x1170;
    default:
      // Only b0=0x56 with b1=0xFF qualifies here.
      return c.swapped() == 0x56FF;
  }
}

}  // namespace settings
