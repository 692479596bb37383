// The chip table.
#include "settings/chip_models.h"

#include <strings.h>

#include <iterator>
#include <string>

namespace settings {

namespace {

// One row per model, in search order; the fields are described in
// chip_models.h, and docs/architecture.md gives the steps to add a model.
constexpr ChipModel kRows[] = {
    {.name = "QM820", .resource = 2030, .icName = "QM820", .registers = {{0x00, 0x00}, {0x10, 0x70}}, .chipInfo = 17,
     .defBin = "FFU_820", .configAddress = 0xAE00, .configSize = 512,
     .id0 = 0x08, .id1 = 0x00, .flashBoot = BootRule::Tag, .codeFormat = 1},
    {.name = "QM840", .resource = 2031, .icName = "QM840", .registers = {{0x10, 0xB0}}, .chipInfo = 21,
     .defBin = "FFU_840",
     .id0 = 0x10, .id1 = 0xB0},
    {.name = "QM842", .resource = 2032, .icName = "QM840", .registers = {{0x10, 0xF0}, {0x10, 0xC0}}, .chipInfo = 24,
     .defBin = "FFU_842",
     .id0 = 0x10, .id1 = 0xF0},
    {.name = "QM850", .resource = 3034, .icName = "QM840", .registers = {{0x10, 0xD0}}, .chipInfo = 25,
     .defBin = "FFU_850",
     .id0 = 0x10, .id1 = 0xD0},
    {.name = "QM832", .resource = 3036, .icName = "QM840", .registers = {{0x10, 0xE0}}, .chipInfo = 23,
     .id0 = 0x10, .id1 = 0xE0},
    // Shares the QM832's text and pair; its sub-type register tells it apart.
    {.name = "QM81", .resource = 3036, .icName = "QM840", .registers = {{0x10, 0xE0}}, .chipInfo = 23,
     .id0 = 0x12, .id1 = 0xE0, .subId = 0x0104},
    {.name = "QM880", .resource = 3038, .icName = "QM840", .registers = {{0x10, 0x10}}, .chipInfo = 26,
     .defBin = "FFU_880",
     .id0 = 0x10, .id1 = 0x10},
    {.name = "QM683", .resource = 2033, .icName = "QM840", .registers = {{0x56, 0xFF}}, .chipInfo = 28,
     .id0 = 0x56, .id1 = 0xFF},
    // The pair of the next two comes from the text bytes at 0x00FE.
    {.name = "QM685", .resource = 3040, .icName = "QM840", .registers = {{0x50, 0x80}}, .chipInfo = 29,
     .id0 = 0x06, .id1 = 0x83, .fe0 = 'f', .fe1 = '1', .flashBoot = BootRule::Tag},
    {.name = "QM685d", .resource = 3039, .icName = "QM840", .registers = {{0x56, 0x87}}, .chipInfo = 30,
     .id0 = 0x06, .id1 = 0x87, .fe0 = 'P'},
    // Its pair is also the QM820's, which is searched first.
    {.name = "QM71", .resource = 2034, .icName = "QM840", .registers = {{0x10, 0x70}}, .chipInfo = 27,
     .id0 = 0x10, .id1 = 0x71},
};

}  // namespace

const std::span<const ChipModel> kBuiltInCatalogue{kRows};
const size_t kBuiltInCatalogueCount = std::size(kRows);

const ChipModel* FindChipModel(std::string_view name) {
  const std::string wanted(name);
  for (const ChipModel& m : kBuiltInCatalogue)
    if (strcasecmp(m.name, wanted.c_str()) == 0) return &m;
  return nullptr;
}

}  // namespace settings
