// The recorder over the bench backend: a run through it sends the same
// transfers and gets the same answers as without it, and its capture holds
// the device, every transfer, the reset's removal and arrival and the
// enumeration each transfer went to; the file is created safely, written a
// line at a time, and can leave the payloads out.
#include "usb/recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/replay.h"
#include "usb/sim/sim_backend.h"
#include "wire/capture_format.h"

namespace {

namespace fs = std::filesystem;
namespace cap = usb::capture;
using usb::SetupPacket;
using usb::TransferOutcome;

// One transfer's outcome, its reported length and, for IN transfers only, the whole wLength-sized
// buffer, so plain and recorded runs compare step by step.
struct Step {
  TransferOutcome outcome;
  uint32_t length;
  std::vector<uint8_t> data;
};

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnel_rec_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    usb::SetBackend(nullptr, nullptr);
    fs::remove_all(dir_);
  }

  // One QM840 with product id 0x5608 on port 4; its vendor id stays at the config's default, which
  // the capture test reads back as 0x1234.
  static std::shared_ptr<sim::Bench> NewBench() {
    auto bench = std::make_shared<sim::Bench>(sim::BenchOptions{});
    sim::DeviceConfig d;
    d.model = "QM840";
    d.pid = 0x5608;
    d.port = 4;
    bench->AddDevice(d);
    return bench;
  }

  // The first Media node's parent is the composite USB device; nullptr while no Media node exists,
  // as in the gap after a reset.
  static std::shared_ptr<usb::UsbDevice> OpenFirst(usb::DeviceTree& tree) {
    std::vector<usb::DevInst> media;
    tree.ClassMembers("Media", media);
    if (media.empty()) return nullptr;
    usb::DevInst parent = 0;
    tree.GetParent(media[0], parent);
    return tree.OpenUsbDevice(parent);
  }

  // A reset and what follows it: the old handle gone, the new enumeration
  // not ready at first, a refused request.
  static std::vector<Step> Script(usb::DeviceTree& tree) {
    std::vector<Step> out;
    // resize fits the buffer to wLength, zero-padding OUT payloads and giving IN transfers room;
    // the saved copy is the full buffer, not cut to r.length.
    auto run = [&](usb::UsbDevice& dev, SetupPacket s, std::vector<uint8_t> data) {
      data.resize(s.wLength);
      usb::TransferResult r = dev.ControlTransfer(s, data.data(), 1000);
      out.push_back({r.outcome, r.length, s.IsIn() ? data : std::vector<uint8_t>{}});
    };
    std::shared_ptr<usb::UsbDevice> dev = OpenFirst(tree);
    EXPECT_TRUE(dev);
    if (!dev) return out;
    // Seven transfers in all, indices 0 to 6, which the checks of steps 3, 4 and 6 in the first
    // test rely on.
    run(*dev, {0x80, 0x06, 0x0100, 0, 18}, {});          // device descriptor
    run(*dev, {0x40, 0x24, 0x0000, 0xFF92, 1}, {0x01});  // a register write
    run(*dev, {0x40, 0x22, 0x0000, 0x0000, 0}, {});      // reset: the device leaves
    run(*dev, {0xC0, 0x07, 0x0000, 0x0000, 8}, {});      // the old handle: gone
    // The virtual clock moves 1500 ms, the time the bench device takes to come back after a reset.
    platform::CurrentClock().Sleep(1500);                // it comes back ...
    std::shared_ptr<usb::UsbDevice> again = OpenFirst(tree);
    EXPECT_TRUE(again);
    if (!again) return out;
    run(*again, {0xC0, 0x07, 0x0000, 0x0000, 8}, {});  // ... not ready yet
    platform::CurrentClock().Sleep(200);
    run(*again, {0xC0, 0x07, 0x0000, 0x0000, 8}, {});
    run(*again, {0xC0, 0x7E, 0x0000, 0x0000, 4}, {});  // an unknown request: stall
    return out;
  }

  std::vector<std::string> Lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }

  static std::string Text(const std::string& path) {
    std::ifstream f(path);
    std::ostringstream out;
    out << f.rdbuf();
    return out.str();
  }

  std::string dir_;
};

// Each run has its own bench and virtual clock, so the reset and the reappearance fall at the same
// points and outcomes compare one for one.
TEST_F(RecorderTest, ARecordedRunGetsTheSameAnswersAndItsCaptureTellsTheWholeStory) {
  std::vector<Step> plain, recorded;
  uint32_t plainCount = 0, recordedCount = 0;
  {
    platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
    auto bench = NewBench();
    auto b = usb::sim::MakeBackend(bench);
    plain = Script(*b.tree);
    // Transfers the bench device saw; equal counts show the recorder sends no requests of its own.
    plainCount = bench->TransferCount(0);
  }
  const std::string path = dir_ + "/run.capture";
  {
    platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
    auto bench = NewBench();
    auto b = usb::sim::MakeBackend(bench);
    std::string error;
    // Empty options keep payloads, as c.payloads confirms below; on failure tree is null and error
    // says why.
    usb::RecordingBackend r = usb::RecordBackend(b.tree, b.hotplug, path, {}, error);
    ASSERT_TRUE(r.tree) << error;
    recorded = Script(*r.tree);
    recordedCount = bench->TransferCount(0);
  }
  ASSERT_EQ(recorded.size(), 7u);
  EXPECT_EQ(recordedCount, plainCount);
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(recorded[i].outcome, plain[i].outcome) << i;
    EXPECT_EQ(recorded[i].length, plain[i].length) << i;
    EXPECT_EQ(recorded[i].data, plain[i].data) << i;
  }
  EXPECT_EQ(plain[3].outcome, TransferOutcome::DeviceGone);
  EXPECT_EQ(plain[4].outcome, TransferOutcome::NotReady);
  EXPECT_EQ(plain[6].outcome, TransferOutcome::Stall);

  cap::Capture c;
  std::string error;
  ASSERT_TRUE(cap::ReadCapture(path, c, error)) << error;
  EXPECT_TRUE(c.payloads);
  std::string kinds;
  std::vector<const cap::TransferLine*> xs;
  for (const cap::Record& r : c.records) {
    // D for a device line, x for a transfer, + for an arrival and - for a removal.
    kinds += r.kind == cap::Record::Device ? "D" : r.kind == cap::Record::Transfer ? "x" : r.event.arrival ? "+" : "-";
    if (r.kind == cap::Record::Transfer) xs.push_back(&r.transfer);
  }
  // The removal follows the reset that caused it, the arrival came while
  // the tool slept.
  EXPECT_EQ(kinds, "Dxxx-x+xxx");
  const cap::DeviceLine& d = c.records[0].device;
  EXPECT_EQ(d.vid, 0x1234);
  EXPECT_EQ(d.pid, 0x5608);
  EXPECT_EQ(d.port, 4u);
  EXPECT_EQ(d.className, "Media");
  // The friendly name is optional in the format; here it is present as the model name followed by
  // Audio.
  EXPECT_EQ(d.friendlyName, std::optional<std::string>("QM840 Audio"));
  ASSERT_EQ(xs.size(), recorded.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    EXPECT_EQ(xs[i]->number, i + 1);
    EXPECT_EQ(xs[i]->outcome, recorded[i].outcome) << i;
    // Transfers 0 to 3 belong to the first enumeration, the dead-handle read after the reset
    // included; the reopened handle's transfers carry 2.
    EXPECT_EQ(xs[i]->enumeration, i < 4 ? 1u : 2u) << i;
    if (xs[i]->setup.IsIn()) {
      const std::vector<uint8_t>& got = recorded[i].data;
      // The capture keeps only the r.length bytes received, so the saved buffer is cut to that
      // length before comparing.
      EXPECT_EQ(xs[i]->received, std::vector<uint8_t>(got.begin(), got.begin() + recorded[i].length)) << i;
    }
  }
  EXPECT_EQ(xs[1]->sent, std::vector<uint8_t>{0x01});
  EXPECT_EQ(xs[4]->timeMs, xs[3]->timeMs + 1500);  // stamps on the process clock
}

TEST_F(RecorderTest, AChipBackOnItsCompanionPortStaysOneDeviceAndReplaysThere) {
  sim::DeviceConfig d;
  d.model = "QM880";  // family 0x1010
  d.port = 3;
  d.companionPort = 7;
  d.reappearOnCompanion = true;
  // Resets the chip, waits 1700 ms, reopens and reads; both outcomes must be Done, so by then the
  // chip is back and answering.
  auto run = [](usb::DeviceTree& tree) {
    std::vector<TransferOutcome> out;
    uint8_t buf[8];
    std::shared_ptr<usb::UsbDevice> dev = OpenFirst(tree);
    if (!dev) return out;
    out.push_back(dev->ControlTransfer({0x40, 0x22, 0x0000, 0x0000, 0}, buf, 1000).outcome);
    platform::CurrentClock().Sleep(1700);
    dev = OpenFirst(tree);
    if (!dev) return out;
    out.push_back(dev->ControlTransfer({0xC0, 0x07, 0x0000, 0x0000, 8}, buf, 1000).outcome);
    return out;
  };
  const std::string path = dir_ + "/run.capture";
  std::vector<TransferOutcome> recorded;
  {
    platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
    auto bench = std::make_shared<sim::Bench>();
    bench->AddDevice(d);
    auto b = usb::sim::MakeBackend(bench);
    std::string error;
    usb::RecordingBackend r = usb::RecordBackend(b.tree, b.hotplug, path, {}, error);
    ASSERT_TRUE(r.tree) << error;
    recorded = run(*r.tree);
  }
  ASSERT_EQ(recorded, (std::vector<TransferOutcome>{TransferOutcome::Done, TransferOutcome::Done}));
  cap::Capture c;
  std::string error;
  ASSERT_TRUE(cap::ReadCapture(path, c, error)) << error;
  std::vector<uint32_t> ports;
  for (const cap::Record& r : c.records) {
    // Two device lines are expected, one per port the chip showed up on, while every transfer
    // names device 1.
    if (r.kind == cap::Record::Device) ports.push_back(r.device.port);
    if (r.kind == cap::Record::Transfer) {
      EXPECT_EQ(r.transfer.device, 1u);
    }
  }
  EXPECT_EQ(ports, (std::vector<uint32_t>{3, 7}));

  // Replayed, the device comes back on port 7 as well.
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  sim::DeviceConfig replayed;
  // Loads the capture and fills replayed with the device it describes; a null result comes with an
  // error.
  std::shared_ptr<sim::Replay> replay = sim::Replay::Load(path, 0, replayed, error);
  ASSERT_TRUE(replay) << error;
  replayed.replay = replay;
  auto bench = std::make_shared<sim::Bench>();
  bench->AddDevice(replayed);
  auto b = usb::sim::MakeBackend(bench);
  EXPECT_EQ(run(*b.tree), recorded);
  // An empty Mismatch means the replayed run's requests matched the recorded ones.
  EXPECT_EQ(replay->Mismatch(), "");
  // The bench device ends on the companion port, as the capture's second device line had it.
  EXPECT_EQ(bench->Config(0).port, 7u);
}

TEST_F(RecorderTest, EachTransferIsInTheFileAsSoonAsItIsAnswered) {
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  auto bench = NewBench();
  auto b = usb::sim::MakeBackend(bench);
  const std::string path = dir_ + "/run.capture";
  std::string error;
  usb::RecordingBackend r = usb::RecordBackend(b.tree, b.hotplug, path, {}, error);
  ASSERT_TRUE(r.tree) << error;
  std::shared_ptr<usb::UsbDevice> dev = OpenFirst(*r.tree);
  ASSERT_TRUE(dev);
  uint8_t buf[8];
  for (int i = 1; i <= 3; ++i) {
    // One vendor read per pass, and the file is checked before the next one is sent.
    dev->ControlTransfer({0xC0, 0x07, 0x0000, 0x0000, 8}, buf, 1000);
    // Read while the recorder still holds the file open.
    std::vector<std::string> lines = Lines(path);
    // The header line, the device line and one line per transfer so far: 3, 4, then 5 lines.
    ASSERT_EQ(lines.size(), 2u + i);
    // The transfer line starts with x, then a field fixed here as 1.1, then the transfer number i.
    EXPECT_EQ(lines.back().rfind("x 1.1 " + std::to_string(i) + " ", 0), 0u) << lines.back();
  }
}

TEST_F(RecorderTest, WithoutPayloadsOnlyCommandBlocksAndDescriptorsKeepTheirBytes) {
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  auto bench = NewBench();
  auto b = usb::sim::MakeBackend(bench);
  const std::string path = dir_ + "/run.capture";
  std::string error;
  // Options {false} turn payloads off; the header then says data=commands instead of data=full.
  usb::RecordingBackend r = usb::RecordBackend(b.tree, b.hotplug, path, {false}, error);
  ASSERT_TRUE(r.tree) << error;
  std::shared_ptr<usb::UsbDevice> dev = OpenFirst(*r.tree);
  ASSERT_TRUE(dev);
  // block, starting 00 16, is the command block; data is an ordinary payload whose bytes should be
  // left out.
  uint8_t desc[18], status[8], block[8] = {0x00, 0x16, 0, 0, 0, 0, 0, 0x40}, data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  dev->ControlTransfer({0x80, 0x06, 0x0100, 0, 18}, desc, 1000);
  dev->ControlTransfer({0xC0, 0x07, 0x0000, 0x0000, 8}, status, 1000);
  // Class OUT to interface 0, unit 2 (wIndex 0x0200), selector 10: the command-block transfer,
  // built as SetCmd builds it in the bench tests.
  dev->ControlTransfer({0x21, 0x01, 0x0A00, 0x0200, 8}, block, 1000);
  // The same request with selector 11, the data transfer.
  dev->ControlTransfer({0x21, 0x01, 0x0B00, 0x0200, 8}, data, 1000);
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "tarnel-capture 1 data=commands");
  // The device descriptor keeps its bytes: it starts with length 0x12 and type 0x01.
  EXPECT_NE(lines[2].find(" <1201"), std::string::npos) << lines[2];
  // The vendor status read keeps no bytes, shown as <-.
  EXPECT_EQ(lines[3].substr(lines[3].size() - 3), " <-") << lines[3];
  // All 8 bytes of the command block stay: a space, > and 16 hex digits make the 18 characters.
  EXPECT_EQ(lines[4].substr(lines[4].size() - 18), " >0016000000000040") << lines[4];
  EXPECT_EQ(lines[5].substr(lines[5].size() - 3), " >-") << lines[5];
  cap::Capture c;
  EXPECT_TRUE(cap::ParseCapture(Text(path), c, error)) << error;
}

TEST_F(RecorderTest, TheFileIsOwnerOnlyAndNeverReachedThroughALink) {
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  auto bench = NewBench();
  auto b = usb::sim::MakeBackend(bench);
  std::string error;

  // An old capture readable by all is replaced, and closed to others.
  const std::string path = dir_ + "/old.capture";
  { std::ofstream(path) << "old content that is longer than a header line will ever be\n"; }
  ::chmod(path.c_str(), 0644);
  // The temporary RecordingBackend is gone at the end of this statement; the checks below see what
  // opening alone left behind.
  ASSERT_TRUE(usb::RecordBackend(b.tree, b.hotplug, path, {}, error).tree) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared; 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The longer old content is gone: the file holds just the header.
  EXPECT_EQ(Lines(path), std::vector<std::string>{"tarnel-capture 1 data=full"});

  // A link planted where the capture goes is refused, its target untouched.
  const std::string target = dir_ + "/target";
  { std::ofstream(target) << "keep"; }
  const std::string link = dir_ + "/link.capture";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Opening through the link fails, and the error names the link's path.
  EXPECT_FALSE(usb::RecordBackend(b.tree, b.hotplug, link, {}, error).tree);
  EXPECT_NE(error.find(link), std::string::npos) << error;
  EXPECT_EQ(Lines(target), std::vector<std::string>{"keep"});
}

}  // namespace
