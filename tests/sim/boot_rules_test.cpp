// The boot loader's rules, one per way a model finds its code: what a
// reboot would take from a flash holding only the bytes each case writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/chip.h"
#include "sim/models.h"

namespace {

using sim::BootMarker;

struct BootCase {
  const char* what;
  const char* model;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;  // written into a blank flash
  BootMarker marker;
  uint32_t codeBase;
};

std::vector<BootCase> Cases() {
  return {
      {"tag rule: the tag boots", "QM820", {{0xEFFE, 0x55}, {0xEFFF, 0xAA}}, BootMarker::FlashTag, 0},
      {"tag rule: a signed area alone does not", "QM820", {{0xAE01, 0xA5}}, BootMarker::None, 0},
      {"tag rule: half a tag does not", "QM685", {{0xEFFE, 0x55}}, BootMarker::None, 0},
      {"area rule: the head boots", "QM840", {{0xF001, 0xA5}}, BootMarker::AreaHead, 0},
      {"area rule: a tag alone does not", "QM842", {{0xEFFE, 0x55}, {0xEFFF, 0xAA}}, BootMarker::None, 0},
      {"area rule of ChipInfo 30", "QM685d", {{0xF001, 0xA5}}, BootMarker::AreaHead, 0},
      {"code at 0x10000: its head boots", "QM832", {{0x1F001, 0xA5}}, BootMarker::AreaHead, 0x10000},
      {"code at 0x10000: a head below it does not", "QM81", {{0xF001, 0xA5}}, BootMarker::None, 0x10000},
      {"ChipInfo 26 finds its code at 64 KiB", "QM880", {{0x1F001, 0xA5}}, BootMarker::AreaHead, 0x10000},
      {"ChipInfo 26 finds its code at 128 KiB", "QM880", {{0x2F001, 0xA5}}, BootMarker::AreaHead, 0x20000},
      {"area only: the ROM code takes an area at 0", "QM840", {{0x0000, 0x55}, {0x0001, 0xA5}}, BootMarker::AreaOnly, 0},
      {"area only: an unsigned area is not taken", "QM71", {{0x0000, 0x55}, {0x0001, 0x5A}}, BootMarker::None, 0},
      {"area only: code wins over the area at 0", "QM683",
       {{0x0000, 0x55}, {0x0001, 0xA5}, {0xF001, 0xA5}}, BootMarker::AreaHead, 0},
      {"area only: not outside the register-based families", "QM685d", {{0x0000, 0x55}, {0x0001, 0xA5}},
       BootMarker::None, 0},
  };
}

TEST(BootRules, EachModelBootsByItsRule) {
  for (const BootCase& c : Cases()) {
    sim::ChipSetup setup;
    setup.model = sim::FindChipModel(c.model);
    ASSERT_NE(setup.model, nullptr) << c.model;
    setup.storage = sim::StorageKind::Flash;
    sim::Chip chip(setup);
    for (const auto& [addr, value] : c.bytes) chip.Flash()->Bytes()[addr] = value;
    const sim::BootDecision d = chip.WouldBoot();
    EXPECT_EQ(d.marker, c.marker) << c.what;
    if (d.BootsCode()) {
      EXPECT_EQ(d.codeBase, c.codeBase) << c.what;
    }

    // A reboot does what the decision says: code runs only when code boots.
    chip.Reboot(false);
    EXPECT_EQ(chip.RunningCode(), d.BootsCode()) << c.what;
    if (d.BootsCode()) {
      EXPECT_EQ(chip.CodeBase(), c.codeBase) << c.what;
    }
  }
}

// The area-only rule belongs to the chips of family flag B, the tool's
// predicate: in family 0x7010 a chip whose first register byte is 0x11 is
// not of it, though its write protection and flash tag go through
// registers like the rest of that family.
TEST(BootRules, AreaOnlyFollowsFamilyFlagB) {
  const struct {
    uint16_t chipId;
    BootMarker marker;
  } cases[] = {{0x7110, BootMarker::AreaOnly}, {0x7111, BootMarker::None}, {0x7011, BootMarker::None},
               {0x7012, BootMarker::AreaOnly}};
  for (const auto& c : cases) {
    sim::ChipSetup setup;
    setup.model = sim::FindChipModel("QM71");
    setup.chipId = c.chipId;
    sim::Chip chip(setup);
    chip.Flash()->Bytes()[0] = 0x55;
    chip.Flash()->Bytes()[1] = 0xA5;
    EXPECT_EQ(chip.WouldBoot().marker, c.marker) << std::hex << c.chipId;
    EXPECT_EQ(sim::IsFamilyB({static_cast<uint8_t>(c.chipId & 0xFF), static_cast<uint8_t>(c.chipId >> 8)}),
              c.marker == BootMarker::AreaOnly);
  }
}

TEST(BootRules, EepromBootsByItsTagByte) {
  for (sim::StorageKind kind : {sim::StorageKind::Eeprom8, sim::StorageKind::Eeprom16}) {
    sim::ChipSetup setup;
    setup.model = sim::FindChipModel("QM840");
    setup.storage = kind;
    sim::Chip chip(setup);
    EXPECT_EQ(chip.WouldBoot().marker, BootMarker::None);
    chip.EepromStore()->Bytes()[1] = 0xA5;
    EXPECT_EQ(chip.WouldBoot().marker, BootMarker::EepromTag);
  }
}

}  // namespace
