// A flash write across resets recorded on the real Linux backend (libusb,
// udev, usbfs in the testbed) and replayed on the bench from that capture:
// the replay device answers as the chip behind libusb did, the write passes
// again, and every recorded transfer is sent again.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/status.h"
#include "flows/env.h"
#include "device/device_context.h"
#include "device/session.h"
#include "image/rfw_builder.h"
#include "programmer_fixture.h"
#include "sim/models.h"
#include "sim/replay.h"
#include "usb/capture_format.h"
#include "usb/recorder.h"
#include "usb/sim/sim_backend.h"

using namespace usb_linux_test;

namespace {

constexpr const char* kModel = "QM685";
constexpr uint16_t kPid = 0x5608;
constexpr uint32_t kCodeWritePassed = 41755;

class LinuxCapture : public LinuxProgrammer {
 protected:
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
};

TEST_F(LinuxCapture, AFlashWriteRecordedOverLibusbReplaysOnTheBench) {
  sim::DeviceConfig c = AudioDevice(3);
  c.model = kModel;
  c.storage = sim::StorageKind::Flash;
  c.pid = kPid;
  const int id = Add(c);
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string capture = dir_ + "write.capture";
  std::string error;
  usb::RecordingBackend recording = usb::RecordBackend(backend_.tree, backend_.hotplug, capture, {}, error);
  ASSERT_TRUE(recording.tree) << error;
  usb::SetBackend(recording.tree, recording.hotplug);

  const std::vector<uint8_t> img = BuildImage();
  const std::string path = WriteFile("fw.rfw", img);
  const uint32_t generation = bench_->Generation(id);
  flows::CDevFlow* p = OpenProgrammer(flows::kKindFlash);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->DEV_SilenceWriteBin(path), 1) << ::testing::PrintToString(Fails());
  EXPECT_EQ(Passes(), std::vector<uint32_t>{kCodeWritePassed});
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
  p = OpenProgrammer(flows::kKindFlash);
  ASSERT_NE(p, nullptr) << replay->Mismatch();
  EXPECT_EQ(p->DEV_SilenceWriteBin(path), 1) << replay->Mismatch();
  EXPECT_EQ(Passes(), std::vector<uint32_t>{kCodeWritePassed});
  EXPECT_EQ(replay->Mismatch(), "");
  const std::string stats = replay->StatsText();
  EXPECT_NE(stats.find("ReplayTransfers=" + std::to_string(transfers) + "\n"), std::string::npos) << stats;
  EXPECT_NE(stats.find("ReplayLeft=0\n"), std::string::npos) << stats;
  EXPECT_GT(bench->Generation(0), 1u);  // the replay device left and came back too
  flows::ResetProgrammer();
  device::DeleteSession();
}

}  // namespace
