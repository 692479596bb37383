// The bench's statistics and trace files: what a device answered and what
// it cost, left in the state folder when the bench saves.
#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/bench_file.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BenchStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnel-stats-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A GET_STATUS to the device: answered by every device, costs one transfer.
  static sim::Answer GetStatus(sim::Bench& bench, int index) {
    uint8_t buf[2] = {};
    return bench.Transfer(index, bench.Generation(index), {0x80, 0x00, 0, 0, 2}, buf, 1000);
  }

  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  fs::path dir_;
};

TEST_F(BenchStatsTest, SaveWritesCountsTimesAndTracePerDevice) {
  sim::BenchOptions options;
  options.stateDir = dir_.string();
  options.writeStats = true;
  options.writeTrace = true;
  {
    sim::Bench bench(options);
    sim::DeviceConfig a;
    a.timing.transferUs = 125;
    a.faults.failTransfer = 2;  // a stall costs the device nothing
    sim::DeviceConfig b;
    b.storage = sim::StorageKind::Otp;
    b.port = 4;
    b.timing.transferUs = 1000;
    ASSERT_EQ(bench.AddDevice(a), 0);
    ASSERT_EQ(bench.AddDevice(b), 1);
    for (int i = 0; i < 5; ++i) GetStatus(bench, 0);
    // A command block to the extension unit is traced with its bytes.
    uint8_t block[8] = {0x00, 0x16, 0x40, 0, 0, 0, 0, 0};
    EXPECT_EQ(bench.Transfer(1, bench.Generation(1), {0x21, 0x01, 10 << 8, 0x0200, 8}, block, 1000).outcome,
              sim::Outcome::Done);
    // A device off the bus answers nothing and counts nothing.
    bench.Unplug(0);
    EXPECT_EQ(GetStatus(bench, 0).outcome, sim::Outcome::DeviceGone);
  }  // closing saves

  EXPECT_EQ(Slurp(dir_ / "Device0.stats"),
            "[Stats]\nTransfers=5\nDeviceTimeUs=500\nResets=0\nBenchDeviceTimeUs=1500\n");
  EXPECT_EQ(Slurp(dir_ / "Device1.stats"),
            "[Stats]\nTransfers=1\nDeviceTimeUs=1000\nResets=0\nBenchDeviceTimeUs=1500\n");
  EXPECT_EQ(Slurp(dir_ / "Device0.trace"),
            "1 80 00 0000 0000 2 done\n"
            "2 80 00 0000 0000 2 stall\n"
            "3 80 00 0000 0000 2 done\n"
            "4 80 00 0000 0000 2 done\n"
            "5 80 00 0000 0000 2 done\n");
  EXPECT_EQ(Slurp(dir_ / "Device1.trace"), "1 21 01 0A00 0200 8 done 0016400000000000\n");
  // The storages are written as before.
  EXPECT_TRUE(fs::exists(dir_ / "Device0.flash.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "Device1.otp.bin"));
}

TEST_F(BenchStatsTest, ResetsAreCountedAndNothingIsWrittenUnasked) {
  sim::BenchOptions options;
  options.stateDir = dir_.string();
  options.writeStats = true;
  {
    sim::Bench bench(options);
    ASSERT_EQ(bench.AddDevice(sim::DeviceConfig{}), 0);
    // Vendor reset request to new code (opcode 8 through the command set).
    uint8_t block[8] = {0x00, 0x08, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bench.Transfer(0, bench.Generation(0), {0x21, 0x01, 10 << 8, 0x0200, 8}, block, 1000).outcome,
              sim::Outcome::Done);
  }
  const std::string stats = Slurp(dir_ / "Device0.stats");
  EXPECT_NE(stats.find("Transfers=1\n"), std::string::npos) << stats;
  EXPECT_NE(stats.find("Resets=1\n"), std::string::npos) << stats;
  EXPECT_FALSE(fs::exists(dir_ / "Device0.trace"));

  fs::remove(dir_ / "Device0.stats");
  { sim::Bench plain(sim::BenchOptions{0xFFFF, dir_.string()}); plain.AddDevice(sim::DeviceConfig{}); }
  EXPECT_FALSE(fs::exists(dir_ / "Device0.stats"));
}

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// With trace times every line is the plain line plus " t=<ns>", the host's
// monotonic time while the device answered: within the call that made the
// transfer, on a virtual clock too, whose time runs apart from the host's.
TEST_F(BenchStatsTest, TraceTimesStampEachLineWithTheHostMonotonicTimeOfItsTransfer) {
  struct Sent {
    sim::Setup setup;
    std::vector<uint8_t> data;
    const char* plain;  // the line without its stamp
  };
  const std::vector<Sent> sent = {
      {{0x21, 0x01, 10 << 8, 0x0200, 8}, {0x00, 0x16, 0x40, 0, 0, 0, 0, 0}, "1 21 01 0A00 0200 8 done 0016400000000000"},
      {{0xA1, 0x85, 11 << 8, 0x0200, 2}, {0, 0}, "2 A1 85 0B00 0200 2 done"},
      {{0xA1, 0x81, 11 << 8, 0x0200, 64}, std::vector<uint8_t>(64), "3 A1 81 0B00 0200 64 stall"},
      {{0x80, 0x00, 0, 0, 2}, {0, 0}, "4 80 00 0000 0000 2 done"},
  };
  std::vector<std::pair<uint64_t, uint64_t>> during;
  sim::BenchOptions options;
  options.stateDir = dir_.string();
  options.writeTrace = true;
  options.traceTimes = true;
  {
    sim::Bench bench(options);
    sim::DeviceConfig config;
    config.timing.transferUs = 2000000;  // two seconds of virtual time per transfer
    ASSERT_EQ(bench.AddDevice(config), 0);
    for (const Sent& s : sent) {
      std::vector<uint8_t> buf = s.data;
      const uint64_t before = MonotonicNs();
      bench.Transfer(0, bench.Generation(0), s.setup, buf.data(), 5000);
      during.emplace_back(before, MonotonicNs());
    }
  }
  std::istringstream in(Slurp(dir_ / "Device0.trace"));
  std::string line;
  size_t i = 0;
  for (; std::getline(in, line); ++i) {
    ASSERT_LT(i, sent.size()) << line;
    const std::string plain = sent[i].plain;
    ASSERT_EQ(line.substr(0, plain.size() + 3), plain + " t=") << line;
    const std::string digits = line.substr(plain.size() + 3);
    ASSERT_FALSE(digits.empty()) << line;
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
    const uint64_t t = std::stoull(digits);
    EXPECT_GE(t, during[i].first) << line;
    EXPECT_LE(t, during[i].second) << line;
  }
  EXPECT_EQ(i, sent.size());
}

TEST_F(BenchStatsTest, BenchFileKeys) {
  const fs::path path = dir_ / "bench.ini";
  auto load = [&](const std::string& benchKeys, sim::BenchFile& file, std::string& error) {
    std::ofstream(path) << "[Bench]\nStateDir=state\n" << benchKeys << "\n[Device0]\nModel=QM840\nStorage=FLASH\n";
    return sim::LoadBenchFile(path.string(), file, error);
  };
  sim::BenchFile file;
  std::string error;
  ASSERT_TRUE(load("Stats=1\nTrace=1\nTraceTimes=1", file, error)) << error;
  EXPECT_TRUE(file.options.writeStats);
  EXPECT_TRUE(file.options.writeTrace);
  EXPECT_TRUE(file.options.traceTimes);
  ASSERT_TRUE(load("", file, error)) << error;
  EXPECT_FALSE(file.options.writeStats);
  EXPECT_FALSE(file.options.writeTrace);
  EXPECT_FALSE(file.options.traceTimes);
  EXPECT_FALSE(load("TraceTimes=yes", file, error));
  EXPECT_NE(error.find("[Bench] TraceTimes"), std::string::npos) << error;
  EXPECT_FALSE(load("Stats=2", file, error));
  EXPECT_NE(error.find("[Bench] Stats: value 2 out of range"), std::string::npos) << error;
}

}  // namespace

namespace {

// Closing saves once; the destructor of a closed bench writes nothing more
// (a file removed after the close stays removed).
TEST_F(BenchStatsTest, AClosedBenchSavesOnceAndNotAgainWhenDestroyed) {
  sim::BenchOptions options;
  options.stateDir = dir_.string();
  options.writeStats = true;
  {
    sim::Bench bench(options);
    ASSERT_EQ(bench.AddDevice(sim::DeviceConfig{}), 0);
    ASSERT_EQ(BenchStatsTest::GetStatus(bench, 0).outcome, sim::Outcome::Done);
    std::string error;
    ASSERT_TRUE(bench.Close(&error)) << error;
    ASSERT_TRUE(fs::exists(dir_ / "Device0.stats"));
    fs::remove(dir_ / "Device0.stats");
    EXPECT_TRUE(bench.Close(&error));  // a second close is a no-op
  }
  EXPECT_FALSE(fs::exists(dir_ / "Device0.stats"));

  {
    sim::Bench unclosed(options);
    ASSERT_EQ(unclosed.AddDevice(sim::DeviceConfig{}), 0);
  }
  EXPECT_TRUE(fs::exists(dir_ / "Device0.stats"));
}

}  // namespace
