// Whatever makes an image bootable under its chip's boot rule is written
// only after the compare passed, and cleared where the chip looks for it when
// the update fails: a failed download never leaves unverified data bootable.
#include <algorithm>

#include "core/globals.h"
#include "flows/env.h"
#include "flows/type50_carry.h"
#include "flows_bench.h"
#include "image/rfw_models.h"
#include "settings/ic_catalogue.h"
#include "sim/models.h"

namespace flows_test {
namespace {

constexpr uint32_t kStuckOffset = 0x2000;  // image offset of the stuck flash bit

class BootMarkers : public FlowsBench {
 protected:
  flows::CDevFlow* Open(const sim::DeviceConfig& c) {
    Add(c);
    Install();
    return Reopen(c.model);
  }
  // Opens the chip with the catalogue entry of its model loaded. QM71 shares
  // its register pair with QM820, which comes first; a station's command line
  // takes the entry its image fits, entry 10.
  flows::CDevFlow* Reopen(const std::string& model) {
    flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
    if (p != nullptr && model == "QM71") {
      settings::CICTypeIni& ic = settings::ICTypeIni();
      if (!ic.SelectCatalogue(0x10, 0x70, 10)) return nullptr;
      ic.ReadCatalogueBasics();
    }
    return p;
  }
  std::vector<uint8_t> ModelImage(const std::string& model, int forceUpdate = -1, uint8_t versionTail = 1) {
    image::RfwDescription d;
    EXPECT_TRUE(image::DescribeModelImage(model, "FLASH", "full", d)) << model;
    d.forceUpdateInfo = forceUpdate;
    d.version[4] = versionTail;
    return Image(d);
  }
  // Flash address where the download puts image offset o on this model (the
  // bench's ChipInfo 30 keeps its base at 0).
  static uint32_t FlashAddress(const std::string& model, uint32_t o) {
    const uint8_t kind = sim::FindChipModel(model)->chipInfo;
    return kind == 23 || kind == 26 ? 0x10000 + o : o;
  }
  // A good older image where the chip boots it from, as a download leaves it.
  void PresetOlderImage(const std::string& model) {
    const std::vector<uint8_t> old = ModelImage(model, -1, 0);
    std::vector<uint8_t>& flash = Storage(0);
    std::copy(old.begin(), old.end(), flash.begin() + FlashAddress(model, 0));
    bench_->GetChip(0).Reboot(false);
    ASSERT_TRUE(bench_->GetChip(0).WouldBoot().BootsCode()) << model;
  }
  sim::BootDecision Boot() { return bench_->GetChip(0).WouldBoot(); }
  // The chip as the next power-up finds it: the bench reports the loader.
  bool RebootsIntoLoader() {
    bench_->GetChip(0).Reboot(false);
    return !bench_->GetChip(0).RunningCode();
  }
};

// A stuck bit in the code of the chips that keep it at 0x10000 fails the
// compare; the marker cleared is theirs, above 0x10000, over an older image.
TEST_F(BootMarkers, CompareFailureOnChipsWithCodeAt64KiBLeavesNothingBootable) {
  for (const char* model : {"QM832", "QM81", "QM880"}) {
    SCOPED_TRACE(model);
    TearDown();
    SetUp();
    const std::vector<uint8_t> img = ModelImage(model);
    sim::DeviceConfig c = Device(model, sim::StorageKind::Flash);
    c.chip.faults.flashStuckBits = {{FlashAddress(model, kStuckOffset), static_cast<uint8_t>(~img[kStuckOffset])}};
    flows::CDevFlow* p = Open(c);
    ASSERT_NE(p, nullptr);
    PresetOlderImage(model);
    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", img)), 0);
    EXPECT_EQ(Fails(), std::vector<uint32_t>{41709});
    EXPECT_FALSE(Boot().TakesStorage());
    EXPECT_TRUE(RebootsIntoLoader());
  }
}

TEST_F(BootMarkers, FailedSignatureOnTheChipWithCodeAt64KiBLeavesNothingBootable) {
  sim::DeviceConfig c = Device("QM880", sim::StorageKind::Flash);
  c.chip.signatureResult = 4;
  flows::CDevFlow* p = Open(c);
  ASSERT_NE(p, nullptr);
  PresetOlderImage("QM880");  // the check is due only while flash code runs
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", ModelImage("QM880", 0x40))), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{42042});
  EXPECT_FALSE(Boot().TakesStorage());
  EXPECT_TRUE(RebootsIntoLoader());
}

// An erase that answers and erases nothing is caught by the empty check,
// which reads every chunk; the old marker is gone by then.
TEST_F(BootMarkers, LostEraseCaughtByTheEmptyCheckLeavesNothingBootable) {
  for (const char* model : {"QM832", "QM840"}) {
    SCOPED_TRACE(model);
    TearDown();
    SetUp();
    sim::DeviceConfig c = Device(model, sim::StorageKind::Flash);
    c.chip.faults.eraseLost = true;
    flows::CDevFlow* p = Open(c);
    ASSERT_NE(p, nullptr);
    PresetOlderImage(model);
    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", ModelImage(model))), 0);
    EXPECT_EQ(Fails(), std::vector<uint32_t>{41717});
    EXPECT_TRUE(Passes().empty());
    EXPECT_FALSE(Boot().TakesStorage());
  }
}

// The erase job checks what its erase did: a lost one is no pass.
TEST_F(BootMarkers, LostEraseFailsTheEraseJob) {
  sim::DeviceConfig c = Device("QM840", sim::StorageKind::Flash);
  c.chip.faults.eraseLost = true;
  flows::CDevFlow* p = Open(c);
  ASSERT_NE(p, nullptr);
  PresetOlderImage("QM840");
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  core::SetImageSize(0x10000);
  EXPECT_EQ(p->DEV_EraseEx(1), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41705});
  EXPECT_TRUE(Passes().empty());
}

// A lost erase under an older image whose data lies only in chunks the new
// image leaves blank: the write and its read-back never look there, the
// empty check does.
TEST_F(BootMarkers, LostEraseUnderDataTheNewImageLeavesBlankIsNoPass) {
  sim::DeviceConfig c = Device("QM685", sim::StorageKind::Flash);
  c.chip.faults.eraseLost = true;
  flows::CDevFlow* p = Open(c);
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> img = ModelImage("QM685");
  std::fill(img.begin() + 0x5000, img.begin() + 0x6000, 0xFF);  // a blank chunk, between two sampled ones
  std::fill(Storage(0).begin(), Storage(0).end(), 0xFF);
  Storage(0)[0x5000] = 0x00;  // left by an older image, where no sample of one chunk in four looks
  EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", img)), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41717});
  EXPECT_TRUE(Passes().empty());
}

// Erase sectors of 4 KiB on the chips that keep their code at 0x10000: the
// one erase of the flow reaches a sector only; what it left (the marker
// zeroed above it, an older image) is erased where the check finds it.
TEST_F(BootMarkers, SmallEraseSectorsOnChipsWithCodeAt64KiBAreErasedWhereTheCheckFindsData) {
  for (const char* model : {"QM832", "QM880"}) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(model) + (older ? " over an older image" : " blank"));
      TearDown();
      SetUp();
      sim::DeviceConfig c = Device(model, sim::StorageKind::Flash);
      c.chip.eraseSectorSize = 0x1000;
      flows::CDevFlow* p = Open(c);
      ASSERT_NE(p, nullptr);
      if (older) PresetOlderImage(model);
      p = OpenProgrammer(core::StorageKind::FLASH);
      ASSERT_NE(p, nullptr);
      const std::vector<uint8_t> img = ModelImage(model);
      EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", img)), 1) << ::testing::PrintToString(Fails());
      EXPECT_EQ(Boot().marker, sim::BootMarker::AreaHead);
      EXPECT_EQ(p->DEV_SilenceVerifyBin(WriteImage("fw.rfw", img)), 1);
    }
  }
}

// Unverified data is never bootable, whatever the rule: with a stuck bit the
// image can never verify, so a device lost at any transfer of the download
// must leave a blank chip that takes nothing from its flash. Every index of
// every flash model is tried.
TEST_F(BootMarkers, StuckBitAndDeviceLostAtAnyTransferLeavesNothingBootable) {
  for (const sim::ChipModel& row : sim::ChipModels()) {
    const char* model = row.name;
    const std::vector<uint8_t> img = ModelImage(model);
    sim::DeviceConfig c = Device(model, sim::StorageKind::Flash);
    c.chip.faults.flashStuckBits = {{FlashAddress(model, kStuckOffset), static_cast<uint8_t>(~img[kStuckOffset])}};
    TearDown();
    SetUp();
    flows::CDevFlow* p = Open(c);
    ASSERT_NE(p, nullptr) << model;
    const std::string path = WriteImage("fw.rfw", img);

    // The run without a loss: how many transfers the failing download makes.
    auto count = std::make_shared<uint32_t>(0);
    SetHook([count](const WireCommand&) -> std::optional<usb::TransferOutcome> {
      ++*count;
      return std::nullopt;
    });
    ASSERT_EQ(p->DEV_SilenceWriteBin(path), 0) << model;
    ASSERT_EQ(Fails(), std::vector<uint32_t>{41709}) << model;
    ASSERT_FALSE(Boot().TakesStorage()) << model;
    const uint32_t total = *count;

    for (uint32_t k = 1; k <= total; ++k) {
      std::fill(Storage(0).begin(), Storage(0).end(), 0xFF);
      bench_->Plug(0);
      bench_->GetChip(0).Reboot(false);
      SetHook(nullptr);
      p = Reopen(model);
      ASSERT_NE(p, nullptr) << model << " before index " << k;
      auto n = std::make_shared<uint32_t>(0);
      auto bench = bench_;
      SetHook([n, k, bench](const WireCommand&) -> std::optional<usb::TransferOutcome> {
        if (++*n != k) return std::nullopt;
        bench->Unplug(0);
        return usb::TransferOutcome::DeviceGone;
      });
      EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0) << model << " lost at " << k;
      SetHook(nullptr);
      EXPECT_FALSE(Boot().TakesStorage()) << model << " lost at " << k << " of " << total;
    }
  }
}

// The head is written on its own after the compare; a bit of it that does
// not program still fails the download as a compare does, and leaves the
// head zeroed.
TEST_F(BootMarkers, AreaHeadThatDoesNotReadBackFailsAsACompare) {
  for (const char* model : {"QM840", "QM685d", "QM832"}) {
    SCOPED_TRACE(model);
    TearDown();
    SetUp();
    sim::DeviceConfig c = Device(model, sim::StorageKind::Flash);
    c.chip.faults.flashStuckBits = {{FlashAddress(model, 0xF001), 0x02}};  // 0xA5 reads 0xA7
    flows::CDevFlow* p = Open(c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", ModelImage(model))), 0);
    EXPECT_EQ(Fails(), std::vector<uint32_t>{41709});
    EXPECT_EQ(Storage(0)[FlashAddress(model, 0xF001)], 0x02);
    EXPECT_FALSE(Boot().TakesStorage());
  }
}

// ChipInfo 30 boots from its configuration area: a good image whose
// read-back was cut off is unverified and must not boot either; a rerun
// writes it, and the chip then boots it.
TEST_F(BootMarkers, DeviceLostDuringTheReadBackLeavesAnUnverifiedImageUnbootable) {
  flows::CDevFlow* p = Open(Device("QM685d", sim::StorageKind::Flash));
  ASSERT_NE(p, nullptr);
  const std::string path = WriteImage("fw.rfw", ModelImage("QM685d"));
  auto writes = std::make_shared<bool>(false);
  auto bench = bench_;
  SetHook([writes, bench](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsSpiWrite(c)) *writes = true;
    if (!*writes || !IsSpiRead(c)) return std::nullopt;
    bench->Unplug(0);
    return usb::TransferOutcome::DeviceGone;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  SetHook(nullptr);
  EXPECT_FALSE(Boot().TakesStorage());

  bench_->Plug(0);
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(Boot().marker, sim::BootMarker::AreaHead);
}

// The 16 KiB image holds only the configuration area: its head at offset 0
// is what the ROM code takes, so a failed compare leaves it blank.
TEST_F(BootMarkers, AreaOnlyImageIsTakenOnlyAfterItsCompare) {
  image::RfwDescription d;
  d.icType = 21;
  d.areaOnly = true;
  d.imageSize = 0x4000;
  d.smallCacheCode = 0x200;
  const std::vector<uint8_t> img = Image(d);
  for (bool stuck : {true, false}) {
    SCOPED_TRACE(stuck ? "stuck bit" : "good");
    TearDown();
    SetUp();
    sim::DeviceConfig c = Device("QM840", sim::StorageKind::Flash);
    if (stuck) c.chip.faults.flashStuckBits = {{0x0002, 0xFF}};  // the header byte after the head
    flows::CDevFlow* p = Open(c);
    ASSERT_NE(p, nullptr);
    core::SetImageSize(0x4000);  // the 16 KiB rule of the parse
    EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("area.rfw", img)), stuck ? 0 : 1);
    EXPECT_EQ(Boot().marker, stuck ? sim::BootMarker::None : sim::BootMarker::AreaOnly);
  }
}

// Tag-rule chips: the tag is read back like an area head; a tag cell that
// does not take it fails the run, and the unit boots nothing.
TEST_F(BootMarkers, TagThatDoesNotReadBackFailsTheRun) {
  for (const char* model : {"QM685", "QM820"}) {
    SCOPED_TRACE(model);
    TearDown();
    SetUp();
    sim::DeviceConfig c = Device(model, sim::StorageKind::Flash);
    c.chip.faults.flashStuckBits = {{0xEFFF, 0x01}};  // 0xAA reads 0xAB
    flows::CDevFlow* p = Open(c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", ModelImage(model))), 0);
    EXPECT_EQ(Fails(), std::vector<uint32_t>{41709});
    EXPECT_TRUE(Passes().empty());
    EXPECT_FALSE(Boot().TakesStorage());
  }
}

// An image without the tag would leave a tag-rule unit booting nothing: it
// is refused before the storage is touched, and the unit keeps its image.
TEST_F(BootMarkers, ImageWithoutBootTagIsRefusedOnTagRuleChips) {
  for (const char* model : {"QM685", "QM820"}) {
    SCOPED_TRACE(model);
    TearDown();
    SetUp();
    flows::CDevFlow* p = Open(Device(model, sim::StorageKind::Flash));
    ASSERT_NE(p, nullptr);
    PresetOlderImage(model);
    const std::vector<uint8_t> before = Storage(0);
    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    image::RfwDescription d;
    ASSERT_TRUE(image::DescribeModelImage(model, "FLASH", "full", d));
    d.tagged = false;
    EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", Image(d))), 0);
    EXPECT_EQ(Fails(), std::vector<uint32_t>{41712});
    EXPECT_TRUE(Storage(0) == before);
    EXPECT_TRUE(Boot().BootsCode());
  }
}

// ChipInfo 30 with its code base below the tag address: the 00 00 it writes
// after the compare goes to the tag's mapped address, not into the code.
TEST_F(BootMarkers, CodeBaseBelowTheTagKeepsTheCodeIntact) {
  constexpr uint32_t kBase = 0x8000;
  sim::DeviceConfig c = Device("QM685d", sim::StorageKind::Flash);
  c.chip.codeBase = kBase;
  flows::CDevFlow* p = Open(c);
  ASSERT_NE(p, nullptr);
  const std::vector<uint8_t> img = ModelImage("QM685d");
  const std::string path = WriteImage("fw.rfw", img);
  ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  std::vector<uint8_t> expected = img;
  expected[0xEFFE] = expected[0xEFFF] = 0x00;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Storage(0).begin() + kBase));
  EXPECT_EQ(Boot().marker, sim::BootMarker::AreaHead);
  EXPECT_EQ(p->DEV_SilenceVerifyBin(path), 1);
}

// ChipInfo 30 that erases one block and keeps its code at 0x10000: the block
// erased is the code's, so a rewrite finds it empty.
TEST_F(BootMarkers, SingleBlockEraseWithCodeAt64KiBRewrites) {
  sim::DeviceConfig c = Device("QM685d", sim::StorageKind::Flash);
  c.chip.codeBase = 0x10000;
  c.chip.registers = {{0x0409, 0x80}};
  flows::CDevFlow* p = Open(c);
  ASSERT_NE(p, nullptr);
  for (uint8_t version : {0, 1, 2}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", ModelImage("QM685d", -1, version))), 1)
        << ::testing::PrintToString(Fails());
    EXPECT_EQ(Boot().marker, sim::BootMarker::AreaHead);
    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
  }
}

// The 16 KiB form: where it has a place, a verify after the write compares
// with what the write wrote; where the code lives at 0x10000 it is refused
// before the storage changes.
TEST_F(BootMarkers, SixteenKiBFormVerifiesWhereAllowedAndIsRefusedWhereNot) {
  for (const char* model : {"QM840", "QM842", "QM850", "QM683", "QM832", "QM81", "QM880"}) {
    SCOPED_TRACE(model);
    TearDown();
    SetUp();
    flows::CDevFlow* p = Open(Device(model, sim::StorageKind::Flash));
    ASSERT_NE(p, nullptr);
    const bool refused = sim::FindChipModel(model)->chipInfo == 23 || sim::FindChipModel(model)->chipInfo == 26;
    if (refused) PresetOlderImage(model);
    const std::vector<uint8_t> before = Storage(0);
    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    image::RfwDescription d;
    ASSERT_TRUE(image::DescribeModelImage(model, "FLASH", "16k", d));
    const std::string path = WriteImage("area.rfw", Image(d));
    core::SetImageSize(0x4000);  // the 16 KiB rule of the parse, as the command line sets it
    if (refused) {
      EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
      EXPECT_EQ(Fails(), std::vector<uint32_t>{41702});
      EXPECT_TRUE(Storage(0) == before);
      continue;
    }
    ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
    EXPECT_EQ(Boot().marker, sim::BootMarker::AreaOnly);
    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DEV_SilenceVerifyBin(path), 1);
  }
}

// An EEPROM or OTP image of the flash unit's model: refused before the
// first storage command, the flash byte-identical.
TEST_F(BootMarkers, WrongKindImageLeavesTheFlashUnitAsItWas) {
  for (const char* model : {"QM840", "QM685", "QM832"}) {
    for (const char* kind : {"EEPROM16", "EEPROM8", "OTP"}) {
      SCOPED_TRACE(std::string(model) + " " + kind);
      TearDown();
      SetUp();
      flows::CDevFlow* p = Open(Device(model, sim::StorageKind::Flash));
      ASSERT_NE(p, nullptr);
      PresetOlderImage(model);
      const std::vector<uint8_t> before = Storage(0);
      const uint32_t storage = std::string(kind) == "OTP"        ? core::StorageKind::OTP
                               : std::string(kind) == "EEPROM8" ? core::StorageKind::EEPROM8
                                                                 : core::StorageKind::EEPROM16;
      p = OpenProgrammer(storage);
      ASSERT_NE(p, nullptr);
      image::RfwDescription d;
      ASSERT_TRUE(image::DescribeModelImage(model, kind, "full", d));
      if (std::string(kind) == "OTP") d.smallCacheCode = 0x100;
      image::SetOtpPartKind(d);
      EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", Image(d))), 0);
      EXPECT_EQ(Fails(), std::vector<uint32_t>{41715});
      EXPECT_TRUE(Storage(0) == before);
      EXPECT_TRUE(Boot().BootsCode());
    }
  }
}

// The type 0x50 data of the one product is read where the chip kind keeps
// its area, and kept so that the rerun after a failed download carries it.
TEST_F(BootMarkers, CarriedDataIsReadWhereTheAreaIsAndSurvivesAFailedWrite) {
  const std::vector<uint8_t> payload = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  for (const char* model : {"QM832", "QM840", "QM820"}) {
    SCOPED_TRACE(model);
    TearDown();
    SetUp();
    sim::DeviceConfig c = Device(model, sim::StorageKind::Flash);
    c.vid = 0x0B05;
    c.pid = 0x18A6;
    flows::CDevFlow* p = Open(c);
    ASSERT_NE(p, nullptr);
    const uint32_t area = sim::FindChipModel(model)->configAddress;
    std::vector<uint8_t> old = ModelImage(model, -1, 0);
    ASSERT_TRUE(flows::PutType50(old.data() + area, static_cast<uint32_t>(old.size() - area), payload));
    std::copy(old.begin(), old.end(), Storage(0).begin() + FlashAddress(model, 0));
    bench_->GetChip(0).Reboot(false);
    const std::vector<uint8_t> img = ModelImage(model);
    const std::string path = WriteImage("fw.rfw", img);

    // The write is cut at its first chunk: the unit's area is gone.
    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    auto bench = bench_;
    SetHook([bench](const WireCommand& w) -> std::optional<usb::TransferOutcome> {
      if (!IsSpiWrite(w) || w.len < 0x100) return std::nullopt;
      bench->Unplug(0);
      return usb::TransferOutcome::DeviceGone;
    });
    EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
    SetHook(nullptr);
    bench_->Plug(0);
    std::vector<uint8_t> got;
    ASSERT_FALSE(flows::FindType50Payload(Storage(0).data() + FlashAddress(model, area), 0x200, got));

    p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
    EXPECT_TRUE(flows::FindType50Payload(Storage(0).data() + FlashAddress(model, area), 0x200, got));
    EXPECT_EQ(got, payload);
  }
}

}  // namespace
}  // namespace flows_test
