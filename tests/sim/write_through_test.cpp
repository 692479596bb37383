// Write-through storage files: the file follows every transfer that changed
// the cells, so a tool killed mid-job leaves what the chip held at the kill.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/descriptors.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WriteThroughTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnel-writethrough-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::unique_ptr<sim::Bench> Open(uint32_t killAfter = 0) {
    sim::BenchOptions options;
    options.stateDir = dir_.string();
    options.writeThrough = true;
    auto bench = std::make_unique<sim::Bench>(options);
    sim::DeviceConfig c;  // QM840 with a 512 KiB flash
    c.faults.killAfter = killAfter;
    bench->AddDevice(c);
    return bench;
  }
  // Programs the flash through the extension unit: one command block, then
  // the data in 8-byte transfers (the write completes with the last one).
  static bool Program(sim::Bench& bench, uint32_t addr, const std::vector<uint8_t>& data) {
    const uint16_t index = sim::kAudioCommandUnitId << 8;
    uint8_t block[8] = {0x02, 0x82, static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8),
                        static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                        static_cast<uint8_t>(addr >> 16), 0};
    const uint32_t gen = bench.Generation(0);
    if (bench.Transfer(0, gen, {0x21, 0x01, 10 << 8, index, 8}, block, 1000).outcome != sim::Outcome::Done)
      return false;
    for (size_t done = 0; done < data.size(); done += 8) {
      std::vector<uint8_t> chunk(data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + 8));
      if (bench.Transfer(0, gen, {0x21, 0x01, 11 << 8, index, 8}, chunk.data(), 1000).outcome != sim::Outcome::Done)
        return false;
    }
    return true;
  }
  fs::path File() const { return dir_ / "Device0.flash.bin"; }

  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  fs::path dir_;
};

TEST_F(WriteThroughTest, TheFileFollowsEveryTransferWithoutASave) {
  // A shorter file is the chip's first bytes; the file is made whole at once.
  std::ofstream(File(), std::ios::binary) << std::string(16, '\0');
  auto bench = Open();
  std::vector<uint8_t> expected(0x80000, 0xFF);
  std::fill(expected.begin(), expected.begin() + 16, 0x00);
  EXPECT_EQ(Slurp(File()), expected);

  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(Program(*bench, 0x1000, data));
  std::copy(data.begin(), data.end(), expected.begin() + 0x1000);
  EXPECT_EQ(Slurp(File()), expected);
  EXPECT_EQ(bench->GetChip(0).Flash()->Bytes(), expected);

  std::string error;
  EXPECT_TRUE(bench->Save(&error)) << error;
  bench.reset();
  EXPECT_EQ(Slurp(File()), expected);
  // The next bench starts from it.
  bench = Open();
  EXPECT_EQ(bench->GetChip(0).Flash()->Bytes(), expected);
}

TEST_F(WriteThroughTest, AKillAfterATransferLeavesExactlyWhatTheChipHeldThen) {
  // Transfers 1-2 program 0x100, 3-4 would program 0x200.
  EXPECT_EXIT(
      {
        auto bench = Open(2);
        Program(*bench, 0x100, {0, 0, 0, 0, 0, 0, 0, 0});
        Program(*bench, 0x200, {0, 0, 0, 0, 0, 0, 0, 0});
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::vector<uint8_t> flash = Slurp(File());
  ASSERT_EQ(flash.size(), 0x80000u);
  EXPECT_EQ(flash[0x100], 0x00);
  EXPECT_EQ(flash[0x107], 0x00);
  EXPECT_EQ(flash[0x200], 0xFF);
  EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x00), 8);
}

}  // namespace
