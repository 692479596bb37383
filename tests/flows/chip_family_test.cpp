// Chip identification decoding: reset groups, write-protect pins, pairs and
// the flash address mapping.
#include "flows/chip_family.h"

#include <utility>

#include <gtest/gtest.h>

#include "settings/chip_models.h"

namespace flows {
namespace {

TEST(ChipFamily, ValuesFromRegisters) {
  ChipFamilyCode c{0x13, 0xB0};
  EXPECT_EQ(c.chip(), 0xB013);
  EXPECT_EQ(c.family(), 0xB010);
  EXPECT_EQ(c.swapped(), 0x13B0);
}

// Family flag B (the reset's group A, no boot tag) and the register-based
// families (write protection and the flash tag through registers) are one
// set but for family 0x7010 with b0 0x11, which is only the second.
TEST(ChipFamily, FamilyFlagBAndRegisterFamilies) {
  struct Case {
    uint8_t b0, b1;
    bool familyB, registerBased;
  } cases[] = {
      {0x13, 0xB0, true, true},  {0x10, 0xF0, true, true},  {0x10, 0xC0, true, true},
      {0x10, 0xD0, true, true},  {0x10, 0xE0, true, true},  {0x10, 0x10, true, true},
      {0x10, 0x70, true, true},  {0x11, 0x70, false, true},  // 0x7010 with b0 0x11
      {0x56, 0xFF, true, true},  {0x50, 0x80, true, true},  {0x00, 0x00, false, false},
      {0x10, 0x00, false, false}, {0x06, 0x83, false, false},
  };
  for (const Case& c : cases) {
    ChipFamilyCode f{c.b0, c.b1};
    EXPECT_EQ(IsFamilyB(f), c.familyB) << std::hex << f.chip();
    EXPECT_EQ(IsRegisterBasedFamily(f), c.registerBased) << std::hex << f.chip();
  }
}

TEST(ChipFamily, WriteProtectRegisterTable) {
  struct Case {
    uint8_t b0, b1;
    uint16_t a, b;
    uint8_t mask;
  } cases[] = {
      {0x56, 0xFF, 0x0404, 0x0406, 0x01}, {0x50, 0x80, 0x0404, 0x0406, 0x01},
      {0x10, 0x70, 0x0650, 0x0652, 0x01}, {0x11, 0x70, 0xFEA0, 0xFEA6, 0x01},  // b0 0x11: default pair
      {0x10, 0xE0, 0x0505, 0x0507, 0x01}, {0x10, 0x10, 0x050C, 0x0512, 0x10},
      {0x13, 0xB0, 0xFEC0, 0xFEC6, 0x01}, {0x10, 0xC0, 0xFEC0, 0xFEC6, 0x01},
      {0x10, 0xD0, 0xFEC0, 0xFEC6, 0x01}, {0x10, 0xF0, 0xFEC0, 0xFEC6, 0x01},
      {0x00, 0x00, 0xFEA0, 0xFEA6, 0x01},
  };
  for (const Case& c : cases) {
    WpPin p = WpPinFor({c.b0, c.b1});
    EXPECT_EQ(p.regA, c.a) << std::hex << int(c.b0) << " " << int(c.b1);
    EXPECT_EQ(p.regB, c.b);
    EXPECT_EQ(p.mask, c.mask);
  }
  EXPECT_TRUE(NeedsDualWpProbe({0x10, 0x10}));
  EXPECT_FALSE(NeedsDualWpProbe({0x10, 0xE0}));
  EXPECT_TRUE(IsDualWpProbeValue(0x20));
  EXPECT_TRUE(IsDualWpProbeValue(0xA5 & 0x3F));  // bits 6..5 = 01
  EXPECT_FALSE(IsDualWpProbeValue(0x40));
  EXPECT_FALSE(IsDualWpProbeValue(0x60));
}

TEST(ChipFamily, IdentificationPair) {
  EXPECT_TRUE(PairFromIdText({0x56, 0xFF}));
  EXPECT_TRUE(PairFromIdText({0x06, 0x83}));
  EXPECT_TRUE(PairFromIdText({0x06, 0x87}));
  EXPECT_FALSE(PairFromIdText({0x10, 0xE0}));
  EXPECT_EQ(IdentPairFromIdText('f', '1').id1, 0x50);
  EXPECT_EQ(IdentPairFromIdText('f', '1').id2, 0x80);
  EXPECT_EQ(IdentPairFromIdText('P', 'x').id2, 0x87);
  EXPECT_EQ(IdentPairFromIdText('f', '2').id2, 0xFF);
  IdentPair p = IdentPairFromChip({0x13, 0xE4});
  EXPECT_EQ(p.id1, 0x10);
  EXPECT_EQ(p.id2, 0xE0);
  EXPECT_TRUE(HasSubType(p));
}

// Every model of the chip table: the pair the programmer derives from the
// registers its chip answers with is one of the model's register sections,
// and two models of one pair are told apart by the sub-type register.
TEST(ChipFamily, EveryModelsRegistersGiveOneOfItsPairs) {
  auto derived = [](const settings::ChipModel& m) {
    ChipFamilyCode c{m.id0, m.id1};
    IdentPair p = PairFromIdText(c) ? IdentPairFromIdText(m.fe0, m.fe1) : IdentPairFromChip(c);
    return std::make_pair(p.id1, p.id2);
  };
  for (const settings::ChipModel& m : settings::kBuiltInCatalogue) {
    bool own = false;
    for (const settings::RegisterPair& r : m.registers) own |= derived(m) == std::make_pair(r.icRegister1, r.icRegister2);
    EXPECT_TRUE(own) << m.name;
    for (const settings::ChipModel& other : settings::kBuiltInCatalogue) {
      if (&other == &m || derived(other) != derived(m)) continue;
      EXPECT_TRUE(HasSubType({derived(m).first, derived(m).second})) << m.name << " and " << other.name;
      EXPECT_NE(m.subId == 0x0104, other.subId == 0x0104) << m.name << " and " << other.name;
    }
  }
}

TEST(ChipFamily, FlashAddressMapping) {
  EXPECT_EQ(MapFlashAddress(23, 0x10000, 0, 0x1234), 0x11234u);
  EXPECT_EQ(MapFlashAddress(26, 0x10000, 0, 0x1234), 0x11234u);
  EXPECT_EQ(MapFlashAddress(26, 0x20000, 0, 0x10), 0x20010u);
  EXPECT_EQ(MapFlashAddress(30, 0x10000, 0x40000, 0x10), 0x40010u);
  EXPECT_EQ(MapFlashAddress(21, 0x10000, 0x40000, 0x10), 0x10u);
}

TEST(ChipFamily, CacheModeSource) {
  EXPECT_TRUE(CacheModeByStatus({0x01, 0x02}));
  EXPECT_TRUE(CacheModeByStatus({0x11, 0x75}));
  EXPECT_FALSE(CacheModeByStatus({0x10, 0x70}));
  EXPECT_FALSE(CacheModeByStatus({0x10, 0xE0}));
}

}  // namespace
}  // namespace flows
