// Whatever makes an image bootable under its chip's boot rule is written
// only after the compare passed, and cleared where the chip looks for it when
// the update fails: a failed download never leaves unverified data bootable.
#include "core/globals.h"
#include "flows/env.h"
#include "flows_bench.h"
#include "image/rfw_models.h"
#include "settings/ic_catalogue.h"
#include "sim/models.h"

namespace flows_test {
namespace {

constexpr uint32_t kStuckOffset = 0x2000;  // image offset of the stuck flash bit

const char* const kFlashModels[] = {"QM820", "QM840", "QM842", "QM850", "QM832", "QM81",
                                    "QM880", "QM683", "QM685", "QM685d", "QM71"};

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
    flows::CDevFlow* p = OpenProgrammer(flows::kKindFlash);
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
    p = OpenProgrammer(flows::kKindFlash);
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
  p = OpenProgrammer(flows::kKindFlash);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", ModelImage("QM880", 0x40))), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{42042});
  EXPECT_FALSE(Boot().TakesStorage());
  EXPECT_TRUE(RebootsIntoLoader());
}

// An erase that reaches only part of the code (sectors smaller than the
// erase assumes) is caught by the empty check; the old marker is gone by then.
TEST_F(BootMarkers, PartialEraseCaughtByTheEmptyCheckLeavesNothingBootable) {
  sim::DeviceConfig c = Device("QM832", sim::StorageKind::Flash);
  c.chip.eraseSectorSize = 0x1000;
  flows::CDevFlow* p = Open(c);
  ASSERT_NE(p, nullptr);
  PresetOlderImage("QM832");
  p = OpenProgrammer(flows::kKindFlash);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DEV_SilenceWriteBin(WriteImage("fw.rfw", ModelImage("QM832"))), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41717});
  EXPECT_FALSE(Boot().TakesStorage());
}

// Unverified data is never bootable, whatever the rule: with a stuck bit the
// image can never verify, so a device lost at any transfer of the download
// must leave a blank chip that takes nothing from its flash. Every index of
// every flash model is tried.
TEST_F(BootMarkers, StuckBitAndDeviceLostAtAnyTransferLeavesNothingBootable) {
  for (const char* model : kFlashModels) {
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
  p = OpenProgrammer(flows::kKindFlash);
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

}  // namespace
}  // namespace flows_test
