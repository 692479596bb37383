// A whole flash job over the real Linux backend: the programmer downloads an
// image (the chip is reset, leaves the bus and comes back through udev and
// usbfs), verifies it and catches a changed byte, and its capture replays on
// the bench; a chip that leaves in the middle of the write and a flash bit
// that never clears each fail the job with the code the window and the
// command line are given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/status.h"
#include "device/device_context.h"
#include "device/session.h"
#include "flows/env.h"
#include "image/rfw_builder.h"
#include "programmer_fixture.h"
#include "sim/models.h"
#include "sim/replay.h"
#include "usb/recorder.h"
#include "usb/sim/sim_backend.h"
#include "wire/capture_format.h"

using namespace usb_linux_test;

namespace {

constexpr const char* kModel = "QM685";
constexpr uint16_t kPid = 0x5608;

class LinuxDownload : public LinuxProgrammer {
 protected:
  int AddFlashChip(const sim::ChipFaults& faults = {}) {
    sim::DeviceConfig c = AudioDevice(3);
    c.chip.faults = faults;
    c.model = kModel;
    c.storage = sim::StorageKind::Flash;
    c.pid = kPid;
    return Add(c);
  }
  // The image as the image tool builds it for this model.
  std::vector<uint8_t> BuildImage() {
    const sim::ChipModel* m = sim::FindChipModel(kModel);
    image::RfwDescription d;
    d.icType = m->chipInfo;
    d.configAddress = m->configAddress;
    d.tagAddress = m->tagAddress;
    d.pid = kPid;
    std::vector<uint8_t> out;
    EXPECT_TRUE(image::BuildRfwImage(d, out));
    return out;
  }
  std::vector<uint8_t>& Flash(int id) { return bench_->GetChip(id).StorageBytes(); }
  // Offset of the first byte where the flash differs from `want` at 0, or -1.
  long FirstDifference(int id, const std::vector<uint8_t>& want) {
    const std::vector<uint8_t>& flash = Flash(id);
    if (flash.size() < want.size()) return 0;
    auto at = std::mismatch(want.begin(), want.end(), flash.begin()).first;
    return at == want.end() ? -1 : static_cast<long>(at - want.begin());
  }
  // Whether the udev monitor reported the audio interface arriving or
  // leaving; its thread runs in real time, so this waits a while for it.
  bool SawAudio(bool arrival) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      std::vector<usb::HotplugEvent> events = Events();
      if (std::any_of(events.begin(), events.end(), [&](const usb::HotplugEvent& e) {
            return e.cls == usb::InterfaceClass::KsAudio && e.arrival == arrival;
          }))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
};

TEST_F(LinuxDownload, AFlashImageIsWrittenAcrossResetsAndVerifiedByteForByte) {
  const int id = AddFlashChip();
  ASSERT_NO_FATAL_FAILURE(StartWithHook());
  auto spiWrites = std::make_shared<std::atomic<int>>(0);
  SetHook([spiWrites](const usb::SetupPacket& s, const uint8_t* data) {
    if (IsSpiWrite(s, data)) ++*spiWrites;
  });
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "");  // the tool holds the control interface
  const std::vector<uint8_t> img = BuildImage();
  ASSERT_FALSE(img.empty());
  const std::string path = WriteFile("fw.rfw", img);
  const uint32_t generation = bench_->Generation(id);
  const std::string nodeBefore = usbfs_->DevNode(id);

  ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(Passes(), std::vector<uint32_t>{core::status::kFirmwareUpdateSucceed});
  EXPECT_TRUE(Fails().empty()) << ::testing::PrintToString(Fails());
  EXPECT_EQ(core::LastErrorCode(), 0);

  // The image went over libusb as SPI writes, and the resets of the job took
  // the chip off the bus: it came back with a new address, seen by udev.
  EXPECT_GE(*spiWrites, static_cast<int>(img.size() / 4096));
  EXPECT_GT(bench_->Generation(id), generation);
  EXPECT_NE(usbfs_->DevNode(id), "");
  EXPECT_NE(usbfs_->DevNode(id), nodeBefore);
  EXPECT_TRUE(SawAudio(false));
  EXPECT_TRUE(SawAudio(true));
  // Byte for byte, boot tag included.
  EXPECT_EQ(FirstDifference(id, img), -1);

  // Verify on a fresh programmer: equal, then one changed bit is a mismatch
  // that only the last error code reports.
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  sink_->Clear();
  EXPECT_EQ(p->DEV_SilenceVerifyBin(path), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(core::LastErrorCode(), 0);
  p->MP_CloseDevice();
  Flash(id)[0x1234] ^= 0x01;
  ASSERT_TRUE(p->DEV_OpenDeviceByICIni(0));
  sink_->Clear();
  EXPECT_EQ(p->DEV_SilenceVerifyBin(path), 0);
  EXPECT_EQ(core::LastErrorCode(), static_cast<int32_t>(core::status::kCompareDataFail));
  EXPECT_TRUE(Fails().empty()) << ::testing::PrintToString(Fails());

  // Once the programmer closes the device, audio has its kernel driver back.
  p->MP_CloseDevice();
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "snd-usb-audio");
}

TEST_F(LinuxDownload, AChipThatLeavesMidWriteFailsTheJobWithoutABootTag) {
  const int id = AddFlashChip();
  ASSERT_NO_FATAL_FAILURE(StartWithHook());
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  const std::vector<uint8_t> img = BuildImage();
  const std::string path = WriteFile("fw.rfw", img);
  const uint32_t tag = sim::FindChipModel(kModel)->tagAddress;
  ASSERT_TRUE(img[tag] != 0xFF || img[tag + 1] != 0xFF);  // the image does carry a tag

  // The cable is pulled as the fourth SPI write goes out: usbfs answers the
  // request and every one after it with the device gone.
  auto bench = bench_;
  auto spiWrites = std::make_shared<std::atomic<int>>(0);
  SetHook([bench, id, spiWrites](const usb::SetupPacket& s, const uint8_t* data) {
    if (IsSpiWrite(s, data) && ++*spiWrites == 4) bench->Unplug(id);
  });
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{core::status::kUpdateFlashFail});
  EXPECT_EQ(core::LastErrorCode(), static_cast<int32_t>(core::status::kUpdateFlashFail));
  EXPECT_TRUE(Passes().empty());
  EXPECT_FALSE(p->IsConnected());
  EXPECT_LE(*spiWrites, 4 + 7);  // the lost chunk is tried at most eight times
  EXPECT_TRUE(Members("Media").empty());
  EXPECT_TRUE(SawAudio(false));
  const std::vector<uint8_t>& flash = Flash(id);
  EXPECT_FALSE(flash[tag] == img[tag] && flash[tag + 1] == img[tag + 1]);
}

TEST_F(LinuxDownload, AFlashBitThatNeverClearsIsCaughtByTheReadBack) {
  const std::vector<uint8_t> img = BuildImage();
  // The first code byte past the header page with its low bit clear.
  uint32_t at = 0x2000;
  while (at < img.size() && (img[at] & 0x01) != 0) ++at;
  ASSERT_LT(at, img.size());
  sim::ChipFaults faults;
  faults.flashStuckBits = {{at, 0x01}};
  const int id = AddFlashChip(faults);
  ASSERT_NO_FATAL_FAILURE(StartWithHook());
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DEV_SilenceWriteBin(WriteFile("fw.rfw", img)), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{core::status::kCompareDataFail});
  EXPECT_EQ(core::LastErrorCode(), static_cast<int32_t>(core::status::kCompareDataFail));
  EXPECT_TRUE(Passes().empty());
  EXPECT_EQ(Flash(id)[at], img[at] | 0x01);
  const uint32_t tag = sim::FindChipModel(kModel)->tagAddress;
  const std::vector<uint8_t>& flash = Flash(id);
  EXPECT_FALSE(flash[tag] == img[tag] && flash[tag + 1] == img[tag + 1]);
}

// The same write recorded on this backend and replayed on the bench from its
// capture: the replay device answers as the chip behind libusb did, across
// its resets, and every recorded transfer is sent again.
TEST_F(LinuxDownload, AFlashWriteRecordedOverLibusbReplaysOnTheBench) {
  const int id = AddFlashChip();
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string capture = dir_ + "write.capture";
  std::string error;
  usb::RecordingBackend recording = usb::RecordBackend(backend_.tree, backend_.hotplug, capture, {}, error);
  ASSERT_TRUE(recording.tree) << error;
  usb::SetBackend(recording.tree, recording.hotplug);

  const std::vector<uint8_t> img = BuildImage();
  const std::string path = WriteFile("fw.rfw", img);
  const uint32_t generation = bench_->Generation(id);
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(Passes(), std::vector<uint32_t>{core::status::kFirmwareUpdateSucceed});
  ASSERT_GT(bench_->Generation(id), generation);  // the chip was reset and came back
  flows::ResetProgrammer();
  device::DeleteSession();
  usb::SetBackend(nullptr, nullptr);
  recording = {};

  // The capture holds the resets: removals and arrivals, transfers to a
  // later enumeration, and the Linux backend's names for the device.
  usb::capture::Capture cap;
  ASSERT_TRUE(usb::capture::ReadCapture(capture, cap, error)) << error;
  size_t arrivals = 0, removals = 0, transfers = 0;
  uint32_t lastEnumeration = 0;
  for (const usb::capture::Record& r : cap.records) {
    if (r.kind == usb::capture::Record::Event) (r.event.arrival ? arrivals : removals)++;
    if (r.kind == usb::capture::Record::Transfer) {
      ++transfers;
      lastEnumeration = r.transfer.enumeration;
    }
  }
  EXPECT_GE(arrivals, 1u);
  EXPECT_GE(removals, 1u);
  EXPECT_GT(lastEnumeration, 1u);
  ASSERT_FALSE(cap.records.empty());
  ASSERT_EQ(cap.records.front().kind, usb::capture::Record::Device);
  EXPECT_EQ(cap.records.front().device.pid, kPid);
  EXPECT_EQ(cap.records.front().device.port, 3u);

  // The same job on a bench whose only device is the capture.
  sim::DeviceConfig replayed;
  std::shared_ptr<sim::Replay> replay = sim::Replay::Load(capture, 0, replayed, error);
  ASSERT_TRUE(replay) << error;
  replayed.replay = replay;
  auto bench = std::make_shared<sim::Bench>();
  bench->AddDevice(replayed);
  usb::sim::Backend sim = usb::sim::MakeBackend(bench);
  usb::SetBackend(sim.tree, sim.hotplug);
  device::ResetEnumerationState();
  sink_->Clear();
  p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr) << replay->Mismatch();
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 1) << replay->Mismatch();
  EXPECT_EQ(Passes(), std::vector<uint32_t>{core::status::kFirmwareUpdateSucceed});
  EXPECT_EQ(replay->Mismatch(), "");
  const std::string stats = replay->StatsText();
  EXPECT_NE(stats.find("ReplayTransfers=" + std::to_string(transfers) + "\n"), std::string::npos) << stats;
  EXPECT_NE(stats.find("ReplayLeft=0\n"), std::string::npos) << stats;
  EXPECT_GT(bench->Generation(0), 1u);  // the replay device left and came back too
  flows::ResetProgrammer();
  device::DeleteSession();
}

}  // namespace
