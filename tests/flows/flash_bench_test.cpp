// The SPI flash driver end to end on the bench, for every catalogue model:
// the bytes a download leaves, verify, erase, read to file, the simulated
// OTP layout.
#include <fstream>
#include <iterator>

#include "core/globals.h"
#include "core/status.h"
#include "flows/chip_family.h"
#include "flows/env.h"
#include "flows_bench.h"
#include "sim/models.h"

namespace flows_test {
namespace {

struct ModelCase {
  const char* model;
  bool familyB;  // family flag B: no boot tag is written
};

// Every model of the chip table; whether it writes a tag follows its
// family, pinned by ChipFamily.FamilyFlagBAndRegisterFamilies.
std::vector<ModelCase> Models() {
  std::vector<ModelCase> out;
  for (const sim::ChipModel& m : sim::ChipModels()) out.push_back({m.name, sim::IsFamilyB({m.id0, m.id1})});
  return out;
}

class FlashModels : public FlowsBench, public ::testing::WithParamInterface<ModelCase> {
 protected:
  image::RfwDescription Describe() {
    const sim::ChipModel* m = sim::FindChipModel(GetParam().model);
    image::RfwDescription d;
    d.storageCode = 0x30;
    d.icType = m->chipInfo;
    d.configAddress = m->configAddress;
    d.tagAddress = m->tagAddress;
    // The chip variant of kind 23 takes images of chip identifier 0x0081.
    if (std::string(m->name) == "QM81") d.chipId = 0x0081;
    // (0x10, 0x70) is identified by the first catalogue entry, kind 17.
    if (std::string(m->name) == "QM71") {
      d.icType = 17;
      d.configAddress = 0xAE00;
    }
    return d;
  }
  uint32_t Base(uint32_t len) {
    const sim::ChipModel* m = sim::FindChipModel(GetParam().model);
    if (m->chipInfo == 23) return 0x10000;
    if (m->chipInfo == 26) return len;
    if (m->chipInfo == 30) return bench_->GetChip(0).CodeBase();
    return 0;
  }
};

TEST_P(FlashModels, DownloadVerifyEraseRead) {
  Add(Device(GetParam().model, sim::StorageKind::Flash));
  Install();
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> img = Image(Describe());
  std::string path = WriteImage("fw.rfw", img);
  const uint32_t tag = 0xEFFE;
  uint8_t chipInfo = sim::FindChipModel(GetParam().model)->chipInfo;
  uint32_t base = Base(static_cast<uint32_t>(img.size()));

  // (0x10, 0x70) takes the first catalogue entry's layout (area at 0xAE00),
  // which this chip's loader does not boot: the unit does not come back in
  // its code, and the download fails though the image is in place.
  const bool bootsNothing = std::string(GetParam().model) == "QM71";
  ASSERT_EQ(p->DEV_SilenceWriteBin(path), bootsNothing ? 0 : 1) << ::testing::PrintToString(Fails());
  if (bootsNothing) {
    EXPECT_EQ(Fails(), std::vector<uint32_t>{41935});
    EXPECT_TRUE(Passes().empty());
  } else {
    EXPECT_EQ(Passes(), std::vector<uint32_t>{41755});
    EXPECT_TRUE(Fails().empty()) << ::testing::PrintToString(Fails());
    EXPECT_EQ(core::LastErrorCode(), 0);
  }
  // The mapped chips ask before the reboot pulse (window mode, no loop test).
  bool asked = std::count(box_->texts.begin(), box_->texts.end(), "Reboot the device to launch new FW?") == 1;
  EXPECT_EQ(asked, flows::IsMappedChip(chipInfo));

  // The flash holds the image at its mapped place; the boot tag is written
  // only outside the register-based families (ChipInfo 30 writes 00 00).
  std::vector<uint8_t> want = img;
  if (GetParam().familyB) {
    want[tag] = want[tag + 1] = 0xFF;
  } else if (chipInfo == 30) {
    want[tag] = want[tag + 1] = 0x00;
  }
  std::vector<uint8_t>& flash = Storage(0);
  ASSERT_GE(flash.size(), base + want.size());
  std::vector<uint8_t> got(flash.begin() + base, flash.begin() + base + want.size());
  EXPECT_TRUE(got == want) << "first difference at "
                           << std::distance(got.begin(), std::mismatch(got.begin(), got.end(), want.begin()).first);
  if (base != 0) {
    EXPECT_EQ(flash[0x100], 0xFF);  // nothing below the mapped area
  }

  // Verify: equal, then one changed byte of the flash is a mismatch reported
  // only through the last error code.
  p = Programmer(core::StorageKind::FLASH);
  p->m_dwAccessFlags = 0x40;
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  // The mapped chips compare at their mapped place, and take the image as
  // it was given: its tag bytes are what their download leaves there.
  std::string expected = WriteImage("expected.rfw", base == 0 ? want : img);
  sink_->Take();
  EXPECT_EQ(p->DEV_SilenceVerifyBin(expected), 1) << ::testing::PrintToString(Fails());
  Storage(0)[base + 0x1234] ^= 0x01;
  p->MP_CloseDevice();
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  sink_->Take();
  EXPECT_EQ(p->DEV_SilenceVerifyBin(expected), 0);
  EXPECT_EQ(core::LastErrorCode(), 41709);
  EXPECT_TRUE(Fails().empty());

  // Read to file: the file holds the flash's first image-size bytes.
  p->MP_CloseDevice();
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  core::SetImageSize(0x10000);
  // A relative path, taken from the current folder; the test's own folder
  // keeps the parameterised runs apart.
  const std::string dump = dir_.substr(cwd_.size()) + "dump/flash.bin";
  ASSERT_EQ(p->DEV_SilenceReadBin(dump), 1) << ::testing::PrintToString(Fails());
  {
    std::ifstream f(cwd_ + dump, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 0x10000u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), Storage(0).begin()));
  }

  // Erase: the whole flash is blank afterwards.
  p->MP_CloseDevice();
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  sink_->Take();
  ASSERT_EQ(p->DEV_EraseEx(1), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(Passes(), std::vector<uint32_t>{41752});
  const std::vector<uint8_t>& after = Storage(0);
  if (chipInfo != 23 && chipInfo != 30) {
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FlashModels, ::testing::ValuesIn(Models()),
                         [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.model); });

}  // namespace
}  // namespace flows_test
