// Resets and re-enumeration on the virtual clock, the boot loader's choice of
// code, hot-plug notifications, fault injection and persistence of storages.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim/commands.h"
#include "sim/persist.h"
#include "sim_test_util.h"

namespace {

using simtest::BenchTest;
using sim::Outcome;

// The fixture builds on BenchTest. Config gives a QM840 that reappears 1000 ms after a reset and
// then answers NotReady for another 300 ms.
class ResetTest : public BenchTest {
 protected:
  sim::DeviceConfig Config() {
    sim::DeviceConfig c;
    c.model = "QM840";
    c.timing.reappearMs = 1000;
    c.timing.notReadyMs = 300;
    return c;
  }
  // Returns the location path of this device's function node, the one that is not the USB device
  // node, or "" when the bench lists none.
  std::string FunctionLocation() {
    for (const sim::NodeInfo& n : bench_->Nodes()) {
      if (n.device == index_ && !n.usbDevice) return n.locationPath;
    }
    return "";
  }
};

TEST_F(ResetTest, ResetReEnumeratesWithNewPdoNameAfterConfiguredTime) {
  Add(Config());
  std::vector<sim::BenchEvent> events;
  bench_->Subscribe([&](const sim::BenchEvent& e) { events.push_back(e); });
  std::string pdo = bench_->PdoName(index_);

  ASSERT_EQ(SetCmd(Block(0x00, 0x07, 1)), Outcome::Done);  // reset to update
  EXPECT_FALSE(bench_->IsPresent(index_));
  EXPECT_EQ(SetCmd(Block(0x00, 0xC2, 0xFE21, 2)), Outcome::DeviceGone);
  // Only the two removal events arrive at the reset; the arrivals come with re-enumeration.
  ASSERT_EQ(events.size(), 2u);  // KS audio of the function, USB device of the parent
  for (auto& e : events) EXPECT_FALSE(e.arrival);
  EXPECT_NE(events[0].name.find("mi_00"), std::string::npos);

  // 999 ms is one short of reappearMs, so the device is still absent.
  vclock_->Advance(999);
  EXPECT_FALSE(bench_->IsPresent(index_));
  vclock_->Advance(1);
  ASSERT_TRUE(bench_->IsPresent(index_));
  EXPECT_NE(bench_->PdoName(index_), pdo);
  EXPECT_EQ(events.size(), 4u);
  EXPECT_TRUE(events.back().arrival);
  EXPECT_EQ(FunctionLocation(), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)");

  // The new enumeration answers "not ready" for its window, then runs the ROM loader.
  EXPECT_EQ(SetCmd(Block(0x00, 0xC2, 0xFE21, 2)), Outcome::DeviceGone);  // old handle
  Refresh();
  EXPECT_EQ(SetCmd(Block(0x00, 0xC2, 0xFE21, 2)), Outcome::NotReady);
  // 300 ms is notReadyMs; after it the ROM loader answers register reads.
  vclock_->Advance(300);
  auto mode = ReadCommand(Block(0x00, 0xC2, 0xC2A8, 1), 1);
  ASSERT_EQ(mode.size(), 1u);
  EXPECT_EQ(mode[0], 0x00);
}

TEST_F(ResetTest, BootLoaderRunsFlashCodeOnlyWithAValidConfigurationArea) {
  Add(Config());
  auto& f = Chip().Flash()->Bytes();
  f[0xF000] = 0x55;
  f[0xF001] = 0xA5;
  ASSERT_EQ(SetCmd(Block(0x00, 0x09)), Outcome::Done);  // reset to ROM: the loader picks the code
  // 1300 = 1000 ms to reappear + 300 ms of NotReady, after which the loader has chosen its code.
  vclock_->Advance(1300);
  EXPECT_TRUE(Chip().RunningCode());
  EXPECT_EQ(Chip().ReadRegister(0xC2A8), 0x08);
  // Clearing the tag the way the tool does (4 zero bytes at 0xEFFE) also
  // clears the area's signature: the next boot stays in the ROM loader.
  Refresh();
  // The four zero bytes cover 0xEFFE to 0xF001, which overwrites the 55 A5 placed at 0xF000 and
  // 0xF001.
  ASSERT_TRUE(WriteCommand(Block(0x02, 0x82, 0xEFFE, 4, 0), {0, 0, 0, 0}));
  ASSERT_EQ(SetCmd(Block(0x00, 0x08)), Outcome::Done);
  vclock_->Advance(1300);
  EXPECT_FALSE(Chip().RunningCode());
}

TEST_F(ResetTest, TagFamiliesBootOnTheirTags) {
  sim::DeviceConfig flash = Config();
  flash.model = "QM820";
  Add(flash);
  // Reboot(false) boots on the spot, so no clock time has to pass for the tag to be read.
  Chip().Flash()->Bytes()[0xEFFE] = 0x55;
  Chip().Flash()->Bytes()[0xEFFF] = 0xAA;
  Chip().Reboot(false);
  EXPECT_EQ(Chip().Booted(), sim::BootSource::Flash);

  sim::DeviceConfig eeprom = Config();
  eeprom.model = "QM820";
  eeprom.storage = sim::StorageKind::Eeprom16;
  Add(eeprom);
  Chip().Reboot(false);
  EXPECT_FALSE(Chip().RunningCode());
  // In the EEPROM variant, the tag is the single byte A5 at EEPROM address 1, written with request
  // 0x91.
  ASSERT_TRUE(WriteCommand(Block(0x02, 0x91, 0x0001, 1, 0), {0xA5}));  // the EEPROM tag
  ASSERT_EQ(SetCmd(Block(0x00, 0x08)), Outcome::Done);
  vclock_->Advance(1300);
  EXPECT_EQ(Chip().Booted(), sim::BootSource::Eeprom);
}

TEST_F(ResetTest, Family1010ComesBackOnItsCompanionPort) {
  sim::DeviceConfig c = Config();
  c.model = "QM880";
  c.port = 17;
  c.companionPort = 3;
  c.reappearOnCompanion = true;
  Add(c);
  EXPECT_EQ(FunctionLocation(), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(17)#USBMI(0)");
  ASSERT_EQ(SetCmd(Block(0x00, 0x07, 1)), Outcome::Done);
  vclock_->Advance(1000);
  EXPECT_EQ(FunctionLocation(), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)");
  uint32_t companion = 0;
  uint32_t root = 0;
  for (const sim::NodeInfo& n : bench_->Nodes()) {
    if (n.rootHub && n.instanceId.find("ROOT_HUB30") != std::string::npos) root = n.devInst;
  }
  // A result of 0 means success. The pairing holds both ways, 17 to 3 and 3 to 17.
  ASSERT_EQ(bench_->CompanionPort(root, 17, companion), 0u);
  EXPECT_EQ(companion, 3u);
  ASSERT_EQ(bench_->CompanionPort(root, 3, companion), 0u);
  EXPECT_EQ(companion, 17u);
}

TEST_F(ResetTest, UnplugAndPlugRaiseRemovalAndArrival) {
  sim::DeviceConfig video = Config();
  video.function = sim::FunctionKind::Video;
  Add(video);
  std::vector<sim::BenchEvent> events;
  bench_->Subscribe([&](const sim::BenchEvent& e) { events.push_back(e); });
  bench_->Unplug(index_);
  bench_->Plug(index_);
  // Three nodes go out and the same three come back in, so six events.
  ASSERT_EQ(events.size(), 6u);  // video kind, KS video, USB device: out and in
  EXPECT_FALSE(events[0].arrival);
  EXPECT_TRUE(events[5].arrival);
  int videoKind = 0;
  for (auto& e : events) videoKind += e.kind == sim::IfaceKind::VideoKind;
  EXPECT_EQ(videoKind, 2);
}

TEST_F(ResetTest, InjectedTransferFailures) {
  struct Case {
    sim::Outcome outcome;
    bool staysPresent;
  };
  for (Case c : {Case{Outcome::Stall, true}, Case{Outcome::Timeout, true}, Case{Outcome::DeviceGone, false}}) {
    sim::DeviceConfig cfg = Config();
    // failTransfer = 2: the first transfer, SetCmd, succeeds, and the second, GetBlock, gets
    // failOutcome.
    cfg.faults.failTransfer = 2;
    cfg.faults.failOutcome = c.outcome;
    Add(cfg);
    uint64_t before = vclock_->NowMs();
    EXPECT_EQ(SetCmd(Block(0x00, 0xC2, 0xFE21, 2)), Outcome::Done);
    uint8_t b[8];
    EXPECT_EQ(GetBlock(b, 8).outcome, c.outcome);
    EXPECT_EQ(bench_->IsPresent(index_), c.staysPresent);
    if (c.outcome == Outcome::Timeout) {
      // A timeout spends at least 5000 ms of virtual time before it returns.
      EXPECT_GE(vclock_->NowMs() - before, 5000u);
    }
  }
  sim::DeviceConfig removing = Config();
  // removeAfter = 3: three transfers pass, and the device is gone after the third, so the fourth
  // sees DeviceGone.
  removing.faults.removeAfter = 3;
  Add(removing);
  EXPECT_EQ(SetCmd(Block(0x00, 0xC2, 0xFE21, 2)), Outcome::Done);
  uint8_t b[8];
  EXPECT_EQ(GetBlock(b, 8).outcome, Outcome::Done);
  EXPECT_EQ(SetCmd(Block(0x00, 0xC2, 0xFE21, 2)), Outcome::Done);
  EXPECT_FALSE(bench_->IsPresent(index_));
  EXPECT_EQ(GetBlock(b, 8).outcome, Outcome::DeviceGone);
}

TEST_F(ResetTest, DeviceTimeCountsTransfersAndChipOperations) {
  sim::DeviceConfig c = Config();
  c.timing.transferUs = 1000;
  c.chip.timing.pageProgramUs = 2000;
  Add(c);
  uint64_t t0 = bench_->DeviceTimeUs();
  uint64_t clock0 = vclock_->NowMs();
  ASSERT_TRUE(WriteCommand(Block(0x02, 0x82, 0x0000, 8, 0), {1, 2, 3, 4, 5, 6, 7, 8}));
  // 2 × 1000 µs for the command's two transfers + 2000 µs for one page program = 4000 µs.
  EXPECT_EQ(bench_->DeviceTimeUs() - t0, 2u * 1000 + 2000);  // two transfers, one page
  // The virtual clock moves with device time: 4000 µs is 4 ms.
  EXPECT_EQ(vclock_->NowMs() - clock0, 4u);
}

class PersistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-sim-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir only removes an empty directory, so every listed file is unlinked first.
    for (const std::string& f : Files()) ::unlink((dir_ + "/" + f).c_str());
    ::rmdir(dir_.c_str());
  }
  // Lists names sorted, so comparisons do not depend on readdir's order. Names starting with '.',
  // including "." and "..", are skipped.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Each test runs under its own virtual clock for the fixture's whole lifetime.
  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  std::string dir_;
};

TEST_F(PersistTest, StoragesSurviveCloseAndReopenByteForByte) {
  std::vector<uint8_t> flash, otp;
  {
    sim::Bench bench(sim::BenchOptions{0xFFFF, dir_});
    sim::DeviceConfig f;
    f.chip.flashSize = 0x10000;
    bench.AddDevice(f);
    sim::DeviceConfig o;
    o.storage = sim::StorageKind::Otp;
    bench.AddDevice(o);
    auto& fb = bench.GetChip(0).Flash()->Bytes();
    // Sets every seventh byte to i × 31 kept to 8 bits, for example i = 7 gives 217 (0xD9), a
    // pattern a blank or shifted image would not match.
    for (size_t i = 0; i < fb.size(); i += 7) fb[i] = static_cast<uint8_t>(i * 31);
    bench.GetChip(1).OtpStore()->Bytes()[0x3F70] = 0x12;
    flash = fb;
    otp = bench.GetChip(1).OtpStore()->Bytes();
  }
  // One file per storage, named by device index and kind, and nothing else remains in the
  // directory.
  EXPECT_EQ(Files(), (std::vector<std::string>{"Device0.flash.bin", "Device1.otp.bin"}));  // no temporary left
  sim::Bench again(sim::BenchOptions{0xFFFF, dir_});
  sim::DeviceConfig f;
  f.chip.flashSize = 0x10000;
  again.AddDevice(f);
  sim::DeviceConfig o;
  o.storage = sim::StorageKind::Otp;
  again.AddDevice(o);
  EXPECT_EQ(again.GetChip(0).Flash()->Bytes(), flash);
  EXPECT_EQ(again.GetChip(1).OtpStore()->Bytes(), otp);
}

TEST_F(PersistTest, AFilePlacedBeforehandIsTheChipsContentAndBootsIt) {
  // 0x80000 bytes of FF, with the configuration-area signature 55 A5 at 0xF000 as in the boot
  // loader test.
  std::vector<uint8_t> image(0x80000, 0xFF);
  image[0xF000] = 0x55;
  image[0xF001] = 0xA5;
  ASSERT_TRUE(sim::WriteFileAtomic(dir_ + "/Device0.flash.bin", image));
  sim::Bench bench(sim::BenchOptions{0xFFFF, dir_});
  bench.AddDevice(sim::DeviceConfig{});
  EXPECT_TRUE(bench.GetChip(0).RunningCode());
}

TEST_F(PersistTest, AtomicWriteReplacesWholeFileOrReportsTheFile) {
  std::string path = dir_ + "/x.bin";
  ASSERT_TRUE(sim::WriteFileAtomic(path, {1, 2, 3}));
  // The shorter second write leaves only {4, 5}, with nothing of the first three bytes behind it.
  ASSERT_TRUE(sim::WriteFileAtomic(path, {4, 5}));
  std::vector<uint8_t> back;
  ASSERT_TRUE(sim::ReadWholeFile(path, back));
  EXPECT_EQ(back, (std::vector<uint8_t>{4, 5}));
  std::string error;
  // The directory does not exist. The write fails, the error names the path, and no other file
  // appears beside x.bin.
  EXPECT_FALSE(sim::WriteFileAtomic(dir_ + "/missing/y.bin", {1}, &error));
  EXPECT_NE(error.find("missing/y.bin"), std::string::npos) << error;
  EXPECT_EQ(Files(), (std::vector<std::string>{"x.bin"}));
}

}  // namespace

namespace {

TEST_F(ResetTest, KindTwentySixBootsTheImageWrittenAboveItsOwnLength) {
  sim::DeviceConfig c = Config();
  c.model = "QM880";
  Add(c);
  // A 128 KiB image goes to 0x20000: its configuration area at 0x20000 + 0xF000.
  Chip().Flash()->Bytes()[0x20000 + 0xF001] = 0xA5;
  Chip().Reboot(false);
  EXPECT_TRUE(Chip().RunningCode());
  EXPECT_EQ(Chip().CodeBase(), 0x20000u);
  // The base 0x00020000, written as four bytes 00 02 00 00 starting at 0xC3F3, puts 0x02 at
  // 0xC3F4.
  EXPECT_EQ(Chip().ReadRegister(0xC3F4), 0x02);  // the base, most significant byte first at 0xC3F3
}

}  // namespace
