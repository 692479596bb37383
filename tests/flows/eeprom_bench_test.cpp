// The EEPROM drivers end to end on the bench, for every catalogue model with
// 8-bit and 16-bit addressing: the bytes a download leaves, verify, erase,
// read to file.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/globals.h"
#include "core/status.h"
#include "flows/env.h"
#include "flows_bench.h"
#include "sim/models.h"

namespace flows_test {
namespace {

struct EepromCase {
  const char* model;
  bool sixteen;
};

std::vector<EepromCase> Cases() {
  std::vector<EepromCase> out;
  for (const sim::ChipModel& m : sim::ChipModels()) {
    out.push_back({m.name, true});
    out.push_back({m.name, false});
  }
  return out;
}

class EepromModels : public FlowsBench, public ::testing::WithParamInterface<EepromCase> {
 protected:
  std::vector<uint8_t> MakeImage() {
    const sim::ChipModel* m = sim::FindChipModel(GetParam().model);
    image::RfwDescription d;
    d.storageCode = GetParam().sixteen ? 0x12 : 0x11;
    d.icType = std::string(m->name) == "QM71" ? 17 : m->chipInfo;
    if (std::string(m->name) == "QM81") d.chipId = 0x0081;
    d.areaOnly = true;
    d.imageSize = 0x400;
    d.tagged = false;
    std::vector<uint8_t> img = Image(d);
    img[1] = 0xA5;  // the tag byte of an EEPROM image is written last, by the tag write
    return img;
  }
  uint32_t Kind() const { return GetParam().sixteen ? core::StorageKind::EEPROM16 : core::StorageKind::EEPROM8; }
};

TEST_P(EepromModels, DownloadVerifyEraseRead) {
  Add(Device(GetParam().model, GetParam().sixteen ? sim::StorageKind::Eeprom16 : sim::StorageKind::Eeprom8));
  Install();
  flows::CDevFlow* p = OpenProgrammer(Kind());
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> img = MakeImage();
  std::string path = WriteImage("fw.rfw", img);

  ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(Passes(), std::vector<uint32_t>{41854});
  EXPECT_TRUE(Fails().empty()) << ::testing::PrintToString(Fails());
  std::vector<uint8_t>& eeprom = Storage(0);
  ASSERT_GE(eeprom.size(), img.size());
  // Byte 1 carries the tag 0xA5 written after the read-back matched.
  EXPECT_TRUE(std::equal(img.begin(), img.end(), eeprom.begin()));
  EXPECT_EQ(eeprom[1], 0xA5);
  EXPECT_EQ(eeprom[img.size()], 0xFF);

  // Verify, then one changed byte is a mismatch reported through the code only.
  p->MP_CloseDevice();
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  sink_->Take();
  EXPECT_EQ(p->DEV_SilenceVerifyBin(path), 1) << ::testing::PrintToString(Fails());
  eeprom[img.size() - 1] ^= 0x40;
  p->MP_CloseDevice();
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  sink_->Take();
  EXPECT_EQ(p->DEV_SilenceVerifyBin(path), 0);
  EXPECT_EQ(core::LastErrorCode(), 41709);
  EXPECT_TRUE(Fails().empty());

  // Read to file: the image-size value of bytes, as stored.
  p->MP_CloseDevice();
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  core::SetImageSize(0x200);
  ASSERT_EQ(p->DEV_SilenceReadBin(dir_ + "out/eeprom.bin"), 1) << ::testing::PrintToString(Fails());
  {
    std::ifstream f(dir_ + "out/eeprom.bin", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 0x200u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), Storage(0).begin()));
  }

  // Erase: the whole part becomes 0xFF, whatever image length was named.
  p->MP_CloseDevice();
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  core::SetImageSize(0x400);
  sink_->Take();
  ASSERT_EQ(p->DEV_EraseEx(0), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(Passes(), std::vector<uint32_t>{41852});
  EXPECT_TRUE(std::all_of(Storage(0).begin(), Storage(0).end(), [](uint8_t b) { return b == 0xFF; }));
}

// Parts smaller than their addressing reaches: the erase finds the part's
// size and empties all of it, with or without an image named.
class EepromSizes : public FlowsBench {};

TEST_F(EepromSizes, EraseEmptiesPartsOfEverySize) {
  struct Case {
    sim::StorageKind kind;
    uint32_t size;
    uint32_t imageSize;  // the image-size value: the named image's length, or the start-up value
  };
  const Case cases[] = {{sim::StorageKind::Eeprom16, 0x2000, 0x200000}, {sim::StorageKind::Eeprom16, 0x800, 0x400},
                        {sim::StorageKind::Eeprom8, 0x100, 0x200000},   {sim::StorageKind::Eeprom8, 0x800, 0x40},
                        {sim::StorageKind::Eeprom16, 0x10000, 0x400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << sim::StorageKindName(c.kind) << " of " << c.size << " bytes");
    TearDown();
    SetUp();
    sim::DeviceConfig d = Device("QM820", c.kind);
    d.chip.eepromSize = c.size;
    Add(d);
    Install();
    const bool sixteen = c.kind == sim::StorageKind::Eeprom16;
    flows::CDevFlow* p = OpenProgrammer(sixteen ? core::StorageKind::EEPROM16 : core::StorageKind::EEPROM8);
    ASSERT_NE(p, nullptr);
    std::fill(Storage(0).begin(), Storage(0).end(), 0x3C);
    Storage(0)[1] = 0xA5;  // a tagged part: it boots
    core::SetImageSize(c.imageSize);
    EXPECT_EQ(p->DEV_EraseEx(0), 1) << ::testing::PrintToString(Fails());
    EXPECT_EQ(Passes(), std::vector<uint32_t>{41852});
    EXPECT_TRUE(std::all_of(Storage(0).begin(), Storage(0).end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_FALSE(bench_->GetChip(0).WouldBoot().TakesStorage());
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EepromModels, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<EepromCase>& i) {
                           return std::string(i.param.model) + (i.param.sixteen ? "_EEPROM16" : "_EEPROM8");
                         });

}  // namespace
}  // namespace flows_test
