// Failure paths of the flash download on the bench: each ends with exactly
// one posted failure code, and a half-written flash never keeps a boot tag.
#include "core/globals.h"
#include "core/status.h"
#include "flows/env.h"
#include "flows_bench.h"
#include "image/desc_area.h"
#include "sim/models.h"

namespace flows_test {
namespace {

constexpr uint32_t kTag = 0xEFFE;

class FlashFailures : public FlowsBench {
 protected:
  // A chip outside the register-based families: its flows write the boot tag.
  flows::CDevFlow* Open(const std::string& model = "QM820", sim::DeviceConfig* config = nullptr) {
    sim::DeviceConfig c = config ? *config : Device(model, sim::StorageKind::Flash);
    c.model = model;
    Add(c);
    Install();
    return OpenProgrammer(core::StorageKind::FLASH);
  }
  std::string ImagePath(const std::string& model = "QM820", int forceUpdate = -1) {
    const sim::ChipModel* m = sim::FindChipModel(model);
    image::RfwDescription d;
    d.icType = m->chipInfo;
    d.configAddress = m->configAddress;
    d.forceUpdateInfo = forceUpdate;
    image_ = Image(d);
    return WriteImage("fw.rfw", image_);
  }
  bool TagCleared(uint32_t at = kTag) {
    const std::vector<uint8_t>& f = Storage(0);
    return f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 0 && f[at + 3] == 0;
  }
  std::vector<uint8_t> image_;
};

bool IsChipErase(const WireCommand& c) { return c.isCommand && (c.vendor ? c.op == 0x32 : (c.cls == 2 && c.op == 0x04)); }

TEST_F(FlashFailures, EraseThatDoesNothingIsCaughtByTheEmptyCheck) {
  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t>& flash = Storage(0);
  std::fill(flash.begin(), flash.begin() + 0x10000, 0x00);  // old content everywhere
  SetHook([](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsChipErase(c)) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  uint64_t start = clock_->NowMs();
  EXPECT_EQ(p->DEV_SilenceWriteBin(ImagePath()), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41717});
  EXPECT_EQ(core::LastErrorCode(), 41717);
  EXPECT_GE(clock_->NowMs() - start, 6000u);  // the failed erase command is waited out
  EXPECT_FALSE(p->IsConnected());             // the standard flow closes the device
}

TEST_F(FlashFailures, EraseThatDoesNothingIsCaughtByTheCompareAndTheTagCleared) {
  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  std::string path = ImagePath();
  std::vector<uint8_t>& flash = Storage(0);
  std::fill(flash.begin() + 0x2000, flash.begin() + 0x3000, 0x00);
  flash[kTag] = 0x55;
  flash[kTag + 1] = 0xAA;
  SetHook([](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsChipErase(c)) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  // Without the empty check the compare finds the old bits.
  p->m_image.SetImagePath(path);
  ASSERT_TRUE(p->m_image.LoadFileData());
  ASSERT_TRUE(p->m_image.Parse());
  core::SetResetFlags(core::ResetFlags() & ~core::kResetEmptyCheck);
  EXPECT_EQ(p->DEV_Download(), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41709});
  EXPECT_TRUE(TagCleared());
}

TEST_F(FlashFailures, WriteProtectReleaseAndProtect) {
  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  std::string path = ImagePath();
  // Pin register A of this family refuses every write.
  SetHook([](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsWriteMem(c, 0xFEA0)) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41710});

  // The status register takes the release but refuses the protect value.
  SetHook(nullptr);
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  sink_->Take();
  auto srWrites = std::make_shared<int>(0);
  SetHook([srWrites](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsStatusRegWrite(c) && ++*srWrites > 1) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41711});
}

TEST_F(FlashFailures, TransferFailuresAreRetriedUpToEightAttempts) {
  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  std::string path = ImagePath();
  // The third chunk's write fails seven times, then goes through.
  auto writes = std::make_shared<int>(0);
  SetHook([writes](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsSpiWrite(c) && c.addr == 0x2000 && ++*writes <= 7) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(*writes, 8);
  EXPECT_EQ(Passes(), std::vector<uint32_t>{41755});

  // Eight failures are one too many.
  SetHook(nullptr);
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  sink_->Take();
  *writes = 0;
  SetHook([writes](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsSpiWrite(c) && c.addr == 0x2000 && ++*writes <= 8) return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  EXPECT_EQ(*writes, 8);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41706});
  EXPECT_TRUE(Passes().empty());
  EXPECT_NE(Storage(0)[kTag], 0x55);  // no tag on a partial image
}

TEST_F(FlashFailures, StopRequestMidWrite) {
  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  std::string path = ImagePath();
  auto stop = stop_;
  auto writes = std::make_shared<int>(0);
  SetHook([stop, writes](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsSpiWrite(c) && ++*writes == 3) stop->SetCancelRequested(1);
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  EXPECT_EQ(*writes, 3);  // nothing is sent after the stop
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41706});
  EXPECT_NE(Storage(0)[kTag], 0x55);
}

TEST_F(FlashFailures, DeviceRemovedMidWrite) {
  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  std::string path = ImagePath();
  auto bench = bench_;
  auto writes = std::make_shared<int>(0);
  SetHook([bench, writes](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsSpiWrite(c) && ++*writes == 4) bench->Unplug(0);
    return std::nullopt;
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41706});
  EXPECT_FALSE(p->IsConnected());
}

TEST_F(FlashFailures, DualWriteProtectChip) {
  sim::DeviceConfig c = Device("QM880", sim::StorageKind::Flash);
  c.chip.dualWriteProtect = true;
  flows::CDevFlow* p = Open("QM880", &c);
  ASSERT_NE(p, nullptr);
  std::string path = ImagePath("QM880");
  auto log = std::make_shared<std::vector<std::string>>();
  SetHook([log](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsWriteMem(c, 0x050A)) log->push_back("pin1");
    if (IsWriteMem(c, 0x050C)) log->push_back("pin2");
    if (IsStatusRegWrite(c)) log->push_back("sr");
    return std::nullopt;
  });
  ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  // Every release drives pin 1, then pin 2, each followed by a status write;
  // the protect does nothing on this chip.
  std::vector<std::string> release = {"pin1", "sr", "pin2", "sr"};
  ASSERT_GE(log->size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log->begin(), log->begin() + 4), release);
  EXPECT_EQ(log->size() % 4, 0u);
  EXPECT_FALSE(bench_->GetChip(0).WriteProtectAsserted());
}

TEST_F(FlashFailures, SignatureCheckThatNeverEndsFailsAfterEightPolls) {
  sim::DeviceConfig c = Device("QM880", sim::StorageKind::Flash);
  c.chip.signatureCheckMs = 3600000;  // answers "busy" for an hour
  flows::CDevFlow* p = Open("QM880", &c);
  ASSERT_NE(p, nullptr);
  std::string path = ImagePath("QM880", 0x40);  // force-update bit 6
  // A chip that runs its flash code (mode byte 8) when the check is due.
  std::vector<uint8_t>& flash = Storage(0);
  std::copy(image_.begin(), image_.end(), flash.begin() + 0x10000);
  bench_->GetChip(0).Reboot(false);
  ASSERT_EQ(bench_->GetChip(0).ModeByte(), 0x08);
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  uint64_t start = clock_->NowMs();
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{42042});
  EXPECT_GE(clock_->NowMs() - start, 40000u);
  // Cleared where this chip keeps the code: above the image's own length.
  EXPECT_TRUE(TagCleared(0x10000 + kTag));
}

TEST_F(FlashFailures, SimulatedOtpLayoutForA16KiBImage) {
  flows::CDevFlow* p = Open("QM840");
  ASSERT_NE(p, nullptr);
  image::RfwDescription d;
  d.icType = 21;
  d.areaOnly = true;
  d.imageSize = 0x4000;
  d.smallCacheCode = 0x200;
  std::vector<uint8_t> img = Image(d);
  std::vector<uint8_t> want = img;
  image::CDescArea area;
  ASSERT_EQ(area.SplitSimulatedOTP(want), 1);
  core::SetImageSize(0x4000);  // the 16 KiB rule of the parse
  ASSERT_EQ(p->DEV_SilenceWriteBin(WriteImage("otp16k.rfw", img)), 1) << ::testing::PrintToString(Fails());
  std::vector<uint8_t>& flash = Storage(0);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin()));
  // The block trailer names the code-cache block.
  EXPECT_EQ(flash[0x3FBF], 0x55);
  EXPECT_EQ(Passes(), std::vector<uint32_t>{41755});
}

}  // namespace
}  // namespace flows_test
