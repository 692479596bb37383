// Descriptors of the emulated functions against golden bytes written from
// the USB audio 1.0 and video 1.1 class layouts, and the model table against
// the identification pairs of the IC catalogue.
#include <gtest/gtest.h>

#include <vector>

#include "sim/descriptors.h"
#include "sim/models.h"
#include "sim_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

sim::DescriptorSetup Audio() {
  sim::DescriptorSetup d;
  d.vid = 0x1234;
  d.pid = 0x5678;
  d.rev = 0x0100;
  d.makerVid = 0xFFFF;
  d.manufacturer = "M";
  d.product = "P";
  return d;
}

TEST(DescriptorsTest, AudioDeviceAndConfigurationMatchGoldenBytes) {
  const Bytes device = {0x12, 0x01, 0x00, 0x02,  // bcdUSB 2.00
                        0x00, 0x00, 0x00, 0x40,  // class per interface, EP0 64 bytes
                        0x34, 0x12, 0x78, 0x56, 0x00, 0x01,  // VID, PID, bcdDevice
                        0x01, 0x02, 0x00, 0x01};             // strings (no serial), 1 configuration
  EXPECT_EQ(sim::DeviceDescriptor(Audio()), device);

  const Bytes config = {
      0x09, 0x02, 0x48, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA,  // configuration, 72 bytes, 2 interfaces
      0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,  // interface 0: audio control
      0x09, 0x24, 0x01, 0x00, 0x01, 0x2D, 0x00, 0x01, 0x01,  // AC header 1.00, 45 bytes, streaming interface 1
      0x0C, 0x24, 0x02, 0x01, 0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,  // input terminal 1
      0x0F, 0x24, 0x08, 0x02, 0xFF, 0xFF,              // extension unit 2, code = maker VID 0xFFFF
      0x01, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00,
      0x09, 0x24, 0x03, 0x03, 0x01, 0x03, 0x00, 0x02, 0x00,  // output terminal 3 from unit 2
      0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,  // interface 1: audio streaming
  };
  EXPECT_EQ(sim::ConfigurationDescriptor(Audio()), config);

  sim::DescriptorSetup other = Audio();
  other.makerVid = 0x0BDA;
  Bytes withVid = sim::ConfigurationDescriptor(other);
  EXPECT_EQ(withVid[43], 0xDA);  // wExtensionCode, little-endian, at offset 4 of the unit
  EXPECT_EQ(withVid[44], 0x0B);
}

TEST(DescriptorsTest, VideoConfigurationMatchesGoldenBytes) {
  sim::DescriptorSetup d = Audio();
  d.video = true;
  Bytes device = sim::DeviceDescriptor(d);
  EXPECT_EQ(Bytes(device.begin() + 4, device.begin() + 7), (Bytes{0xEF, 0x02, 0x01}));  // IAD composite

  const Bytes config = {
      0x09, 0x02, 0x8B, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA,  // 139 bytes
      0x08, 0x0B, 0x00, 0x02, 0x0E, 0x03, 0x00, 0x02,        // IAD: interfaces 0..1, video collection
      0x09, 0x04, 0x00, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x02,  // video control, 1 endpoint
      0x0D, 0x24, 0x01, 0x10, 0x01, 0x4F, 0x00, 0x80, 0x8D, 0x5B, 0x00, 0x01, 0x01,  // VC header 1.10, 79 bytes
      0x12, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
      0x0C, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // processing unit 2
      0x1B, 0x24, 0x06, 0x03,                                                  // extension unit 3
      0x8C, 0xA7, 0x29, 0x12, 0xB4, 0x47, 0x94, 0x40, 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38,
      0x02, 0x01, 0x02, 0x02, 0x00, 0x06, 0x00,  // 2 controls, source 2, bmControls 00 06: controls 10 and 11
      0x09, 0x24, 0x03, 0x05, 0x01, 0x01, 0x00, 0x03, 0x00,  // output terminal 5 from unit 3
      0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x08,              // interrupt endpoint
      0x05, 0x25, 0x03, 0x10, 0x00,
      0x09, 0x04, 0x01, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00,  // video streaming
      0x0D, 0x24, 0x01, 0x00, 0x0D, 0x00, 0x82, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01,
  };
  EXPECT_EQ(sim::ConfigurationDescriptor(d), config);

  d.secondUnit = true;
  Bytes two = sim::ConfigurationDescriptor(d);
  ASSERT_EQ(two.size(), config.size() + 27);
  const Bytes second = {0x1B, 0x24, 0x06, 0x04, 0x73, 0xDA, 0xB5, 0x45, 0xC1, 0x23, 0x3D, 0x4A,
                        0xA3, 0x68, 0x61, 0x0F, 0x07, 0x8C, 0x43, 0x97};
  EXPECT_EQ(Bytes(two.begin() + 96, two.begin() + 116), second);  // right behind unit 3
  EXPECT_EQ(two[31], 0x6A);  // VC header total 106
}

TEST(DescriptorsTest, StringsAreUtf16WithLanguageList) {
  sim::DescriptorSetup d = Audio();
  d.manufacturer = "Ab";
  EXPECT_EQ(sim::StringDescriptor(d, 0), (Bytes{0x04, 0x03, 0x09, 0x04}));
  EXPECT_EQ(sim::StringDescriptor(d, 1), (Bytes{0x06, 0x03, 'A', 0, 'b', 0}));
  EXPECT_TRUE(sim::StringDescriptor(d, 3).empty());  // no serial number
}

// The catalogue's rows: model, register pairs and ChipInfo.
struct CatalogueRow {
  const char* model;
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  uint8_t chipInfo;
};

const std::vector<CatalogueRow> kCatalogue = {
    {"QM820", {{0x00, 0x00}, {0x10, 0x70}}, 17}, {"QM840", {{0x10, 0xB0}}, 21},
    {"QM842", {{0x10, 0xF0}, {0x10, 0xC0}}, 24}, {"QM850", {{0x10, 0xD0}}, 25},
    {"QM832", {{0x10, 0xE0}}, 23},              {"QM81", {{0x10, 0xE0}}, 23},
    {"QM880", {{0x10, 0x10}}, 26},              {"QM683", {{0x56, 0xFF}}, 28},
    {"QM685", {{0x50, 0x80}}, 29},              {"QM685d", {{0x56, 0x87}}, 30},
    {"QM71", {{0x10, 0x70}}, 27},
};

// The pair the tool derives from the chip's registers.
std::pair<uint8_t, uint8_t> IdentificationPair(const sim::ChipModel& m) {
  uint16_t swapped = static_cast<uint16_t>(m.id0 << 8 | m.id1);
  if (swapped == 0x56FF || swapped == 0x0683 || swapped == 0x0687) {
    if (m.fe0 == 0x66 && m.fe1 == 0x31) return {0x50, 0x80};
    if (m.fe0 == 0x50) return {0x56, 0x87};
    return {0x56, 0xFF};
  }
  return {static_cast<uint8_t>(m.id0 & 0xF0), static_cast<uint8_t>(m.id1 & 0xF0)};
}

TEST(ModelTableTest, EveryCatalogueModelIdentifiesAsItsEntry) {
  ASSERT_EQ(sim::ChipModels().size(), kCatalogue.size());
  for (const CatalogueRow& row : kCatalogue) {
    const sim::ChipModel* m = sim::FindChipModel(row.model);
    ASSERT_NE(m, nullptr) << row.model;
    auto pair = IdentificationPair(*m);
    EXPECT_NE(std::find(row.pairs.begin(), row.pairs.end(), pair), row.pairs.end()) << row.model;
    EXPECT_EQ(pair, std::make_pair(m->pair0, m->pair1)) << row.model;
    EXPECT_EQ(m->chipInfo, row.chipInfo) << row.model;
    EXPECT_EQ(m->tagAddress, 0xEFFEu) << row.model;
  }
  EXPECT_EQ(sim::FindChipModel("qm840"), sim::FindChipModel("QM840"));
  EXPECT_EQ(sim::FindChipModel("QM999"), nullptr);
}

TEST(ModelTableTest, SubTypeTellsTheTwoModelsOfOnePairApart) {
  const sim::ChipModel* a = sim::FindChipModel("QM832");
  const sim::ChipModel* b = sim::FindChipModel("QM81");
  EXPECT_NE(a->subId == 0x0104, b->subId == 0x0104);
}

}  // namespace
