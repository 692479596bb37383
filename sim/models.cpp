// The chip model table. The identification registers are chosen so that the
// tool's identification (register 0xFE21, and 0x00FE for the swapped-ID
// chips) yields the catalogue pair of each model.
#include "sim/models.h"

#include <strings.h>

namespace sim {

namespace {

const std::vector<ChipModel> kModels = {
      // name     id0   id1   fe0   fe1   subId   pair        kind  config   tag     flash boot            fmt
    {"QM820",  0x08, 0x00, 0x00, 0x00, 0x0000, 0x00, 0x00, 17, 0xAE00, 0xEFFE, BootRule::Tag,        1},
    {"QM840",  0x10, 0xB0, 0x00, 0x00, 0x0000, 0x10, 0xB0, 21, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM842",  0x10, 0xF0, 0x00, 0x00, 0x0000, 0x10, 0xF0, 24, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM850",  0x10, 0xD0, 0x00, 0x00, 0x0000, 0x10, 0xD0, 25, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM832",  0x10, 0xE0, 0x00, 0x00, 0x0000, 0x10, 0xE0, 23, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM81",   0x12, 0xE0, 0x00, 0x00, 0x0104, 0x10, 0xE0, 23, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM880",  0x10, 0x10, 0x00, 0x00, 0x0000, 0x10, 0x10, 26, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM683",  0x56, 0xFF, 0x00, 0x00, 0x0000, 0x56, 0xFF, 28, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM685",  0x06, 0x83, 0x66, 0x31, 0x0000, 0x50, 0x80, 29, 0xF000, 0xEFFE, BootRule::Tag,        3},
    {"QM685d", 0x06, 0x87, 0x50, 0x00, 0x0000, 0x56, 0x87, 30, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
    {"QM71",   0x10, 0x71, 0x00, 0x00, 0x0000, 0x10, 0x70, 27, 0xF000, 0xEFFE, BootRule::ConfigArea, 3},
};

}  // namespace

const std::vector<ChipModel>& ChipModels() { return kModels; }

const ChipModel* FindChipModel(const std::string& name) {
  for (const ChipModel& m : ChipModels()) {
    if (strcasecmp(m.name, name.c_str()) == 0) return &m;
  }
  return nullptr;
}

bool IsStatusBased(uint16_t chipId) { return (chipId & 0xF0F0) == 0 || (chipId & 0xF0FF) == 0x7011; }

bool IsRegisterFamily(uint8_t id0, uint8_t id1) {
  uint16_t pattern = static_cast<uint16_t>((id1 & 0xF0) << 8 | (id0 & 0xF0));
  uint16_t raw = static_cast<uint16_t>(id0 << 8 | id1);
  if (raw == 0x56FF) return true;
  switch (pattern) {
    case 0xB010: case 0xC010: case 0xD010: case 0xE010: case 0xF010: case 0x1010: case 0x8050:
      return true;
    case 0x7010:
      return id0 != 0x11;
    default:
      return false;
  }
}

}  // namespace sim
