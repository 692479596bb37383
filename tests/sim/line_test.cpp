// Line mode: units pass through a socket one after another, arriving and
// leaving as hot-plug events, each with its own storage file, faults and
// countdown; the line's position carries over to the next bench opened on
// the same state folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/clock.h"
#include "sim/bench_file.h"
#include "sim/line.h"
#include "sim_test_util.h"

namespace {

namespace fs = std::filesystem;
using sim::Outcome;
using simtest::BenchTest;

std::vector<uint8_t> Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const fs::path& p) {
  const std::vector<uint8_t> b = Slurp(p);
  return std::string(b.begin(), b.end());
}

class LineTest : public BenchTest {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnel-line-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    bench_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A QM840 flash socket with `units` units on a fresh bench.
  void Open(uint32_t units, uint32_t unplugAfterMs, uint32_t gapMs, sim::BenchOptions options = {}) {
    bench_ = std::make_shared<sim::Bench>(options);
    sim::DeviceConfig c;
    c.chip.flashSize = 0x10000;
    c.timing.reappearMs = 30;
    c.timing.notReadyMs = 10;
    c.line.units = units;
    c.line.unplugAfterMs = unplugAfterMs;
    c.line.unitGapMs = gapMs;
    Add(c);
  }
  sim::BenchOptions InState(bool writeThrough = false) {
    sim::BenchOptions o;
    o.stateDir = dir_.string();
    o.writeThrough = writeThrough;
    o.writeStats = true;
    return o;
  }
  // Programs flash bytes through the extension unit (a changing transfer).
  bool Program(uint32_t addr, const std::vector<uint8_t>& data) {
    return WriteCommand(Block(0x02, 0x82, static_cast<uint16_t>(addr), static_cast<uint16_t>(data.size()),
                              static_cast<uint16_t>(addr >> 16)),
                        data);
  }
  // A read-only exchange: the chip's identification registers.
  bool ReadId() { return ReadCommand(Block(0x00, 0xC2, 0xFE21, 2), 2).size() == 2; }

  fs::path dir_;
};

TEST_F(LineTest, UnitsPassThroughInOrderAsArrivalsAndRemovals) {
  Open(3, 100, 50);
  std::vector<sim::BenchEvent> events;
  bench_->Subscribe([&](const sim::BenchEvent& e) { events.push_back(e); });
  for (uint32_t unit = 1; unit <= 3; ++unit) {
    SCOPED_TRACE(unit);
    ASSERT_EQ(bench_->UnitInSocket(index_), unit);
    ASSERT_TRUE(bench_->IsPresent(index_));
    EXPECT_EQ(bench_->UnitsArrived(index_), unit);
    EXPECT_EQ(bench_->UnitsDone(index_), unit - 1);
    Refresh();
    const uint32_t generation = gen_;
    events.clear();
    vclock_->Advance(99);
    EXPECT_TRUE(bench_->IsPresent(index_));
    vclock_->Advance(1);
    EXPECT_FALSE(bench_->IsPresent(index_));
    EXPECT_EQ(bench_->UnitInSocket(index_), 0u);
    EXPECT_EQ(bench_->UnitsDone(index_), unit);
    ASSERT_EQ(events.size(), 2u);  // the function's audio interface, the device's USB interface
    for (const sim::BenchEvent& e : events) EXPECT_FALSE(e.arrival);
    if (unit == 3) break;
    vclock_->Advance(49);
    EXPECT_EQ(events.size(), 2u);
    vclock_->Advance(1);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[2].arrival && events[3].arrival);
    EXPECT_EQ(events[2].name, events[1].name);  // same socket, same interface names
    // A new enumeration: a handle to the unit before answers "gone".
    EXPECT_EQ(SetCmd(Block(0x00, 0xC2, 0xFE21, 2)), Outcome::DeviceGone);
    EXPECT_GT(bench_->Generation(index_), generation);
  }
  // After the last unit the socket stays empty.
  vclock_->Advance(10000);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(bench_->UnitsArrived(index_), 3u);
  EXPECT_FALSE(bench_->IsPresent(index_));
  EXPECT_EQ(vclock_->PendingCount(), 0u);
}

// What keeps a unit: a run of the tool (a bench) that changed it keeps it
// with every transfer; another run's reads do not, and neither does time.
// Each case: run 1 writes the unit and ends (unless the unit is fresh);
// run 2 does one thing at 60 ms, maybe reads at 150 ms, then nothing.
TEST_F(LineTest, ChangesAndTheChangingRunsTransfersRestartTheCountdown) {
  uint8_t buf[18];
  struct Case {
    const char* what;
    std::function<bool()> act;  // at 60 ms (null: a fresh unit, run 1 only reads)
    bool readAt150;
    int64_t leavesAt;
    bool changedBefore = true;  // run 1 wrote the unit
  };
  const Case cases[] = {
      {"another run's reads", [&] { return ReadId(); }, true, 100},
      {"a write, then the writer's reads", [&] { return Program(0x100, {1, 2, 3, 4, 5, 6, 7, 8}); }, true, 250},
      {"another run's stalled request (no such descriptor)",
       [&] { return Raw({0x80, 0x06, 0x0700, 0, 18}, buf).outcome == Outcome::Stall; }, true, 100},
      // Off the bus from 60 to 90: the countdown starts at the re-appearance.
      {"a reset", [&] { return SetCmd(Block(0x00, 0x07, 1)) == Outcome::Done; }, false, 190},
      {"reads of a unit no run has changed", nullptr, true, 250},
      {"a stall of a unit no run has changed, then reads",
       [&] { return Raw({0x80, 0x06, 0x0700, 0, 18}, buf).outcome == Outcome::Stall; }, true, 250, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::BenchOptions options;
    options.stateDir = (dir_ / std::to_string(n++)).string();
    fs::create_directories(options.stateDir);
    if (c.act && c.changedBefore) {
      Open(2, 100, 50, options);  // run 1
      ASSERT_TRUE(Program(0x200, {1, 1, 1, 1, 1, 1, 1, 1}));
    }
    Open(2, 100, 50, options);  // run 2: on a virtual clock it finds the countdown at its start
    const uint64_t start = vclock_->NowMs();
    vclock_->Advance(60);
    ASSERT_TRUE(c.act ? c.act() : ReadId());
    int64_t left = 0;
    for (int64_t t = vclock_->NowMs() - start; t < 400 && !left; t = vclock_->NowMs() - start) {
      if (t == 150 && c.readAt150) {
        Refresh();
        ReadId();
      }
      vclock_->Advance(1);
      if (bench_->UnitInSocket(index_) == 0) left = vclock_->NowMs() - start;
    }
    // Within the few milliseconds the transfers themselves take.
    EXPECT_GE(left, c.leavesAt);
    EXPECT_LE(left, c.leavesAt + 3);
  }
}

class LineStorageTest : public LineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LineStorageTest, EachUnitKeepsItsOwnFileAndTheNextStartsBlank) {
  Open(3, 100, 50, InState(GetParam()));
  const std::vector<uint8_t> one = {1, 1, 1, 1, 1, 1, 1, 1}, two = {2, 2, 2, 2, 2, 2, 2, 2};
  ASSERT_TRUE(Program(0x200, one));
  // A file an earlier line left for unit 2 is not what unit 2 holds.
  std::ofstream(dir_ / "Device0.unit2.flash.bin", std::ios::binary) << std::string(0x10000, '\x55');
  vclock_->Advance(100);
  // Taken out, the unit is in its file at once (before any save).
  std::vector<uint8_t> expected1(0x10000, 0xFF);
  std::copy(one.begin(), one.end(), expected1.begin() + 0x200);
  EXPECT_EQ(Slurp(dir_ / "Device0.unit1.flash.bin"), expected1);

  vclock_->Advance(50);
  ASSERT_EQ(bench_->UnitInSocket(index_), 2u);
  Refresh();
  EXPECT_EQ(Chip().Flash()->Bytes(), std::vector<uint8_t>(0x10000, 0xFF));
  ASSERT_TRUE(Program(0x300, two));
  std::string error;
  ASSERT_TRUE(bench_->Save(&error)) << error;
  std::vector<uint8_t> expected2(0x10000, 0xFF);
  std::copy(two.begin(), two.end(), expected2.begin() + 0x300);
  EXPECT_EQ(Slurp(dir_ / "Device0.unit2.flash.bin"), expected2);
  EXPECT_EQ(Slurp(dir_ / "Device0.unit1.flash.bin"), expected1);
  EXPECT_FALSE(fs::exists(dir_ / "Device0.flash.bin"));
  const std::string stats = Text(dir_ / "Device0.stats");
  EXPECT_NE(stats.find("Units=2\nUnitsDone=1\n"), std::string::npos) << stats;
}

INSTANTIATE_TEST_SUITE_P(SavedOrWrittenThrough, LineStorageTest, ::testing::Bool());

TEST_F(LineTest, UnitFaultsHitOnlyTheirUnitCountingFromItsArrival) {
  const fs::path file = dir_ / "bench.ini";
  std::ofstream(file) << "[Bench]\nClock=virtual\n[Device0]\nModel=QM840\nStorage=FLASH\nFailTransfer=1\n"
                         "Units=3\nUnplugAfterMs=100\nUnitGapMs=50\n"
                         "UnitFaults=2:FailTransfer=2; 2:FailMode=timeout;3:SignatureResult=fail\n";
  sim::BenchFile bf;
  std::string error;
  ASSERT_TRUE(sim::LoadBenchFile(file.string(), bf, error)) << error;
  bench_ = sim::OpenBench(bf);
  index_ = 0;
  Refresh();
  auto first = [&](uint32_t n) {
    std::vector<Outcome> out;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t status[8];
      out.push_back(Raw({0xA1, 0x81, 10 << 8, Index(), 8}, status, 20).outcome);
    }
    return out;
  };
  // Unit 1 has the socket's fault, unit 2 its own, unit 3 none of either.
  EXPECT_EQ(first(3), (std::vector<Outcome>{Outcome::Stall, Outcome::Done, Outcome::Done}));
  EXPECT_EQ(bench_->Config(index_).chip.signatureResult, 2);
  for (uint32_t unit = 2; unit <= 3; ++unit) {
    vclock_->Advance(100);  // out: 100 ms after the last failure
    vclock_->Advance(50);   // and the next one in
    ASSERT_EQ(bench_->UnitInSocket(index_), unit);
    Refresh();
    if (unit == 2) {
      EXPECT_EQ(first(3), (std::vector<Outcome>{Outcome::Done, Outcome::Timeout, Outcome::Done}));
    } else {
      EXPECT_EQ(first(3), (std::vector<Outcome>{Outcome::Done, Outcome::Done, Outcome::Done}));
      EXPECT_EQ(bench_->Config(index_).chip.signatureResult, 4);  // SignatureResult=fail
    }
  }
}

TEST(LinePosition, AdvanceTakesOutAndBringsInUnitsByHostTime) {
  sim::LineSetup line;
  line.units = 3;
  line.unplugAfterMs = 100;
  line.unitGapMs = 50;
  struct Case {
    sim::LinePosition from;
    int64_t now;
    sim::LinePosition to;
    int64_t remaining;
    bool goesOn;
  };
  const Case cases[] = {
      {{1, true, 1000}, 1099, {1, true, 1000}, 1, true},     // countdown still running
      {{1, true, 1000}, 1100, {1, false, 1100}, 50, true},   // taken out, the gap starts
      {{1, true, 1000}, 1150, {2, true, 1150}, 100, true},   // the next one arrived
      {{1, true, 1000}, 1260, {2, false, 1250}, 40, true},   // it came and went while nothing ran
      {{1, true, 1000}, 1020 + 300, {3, true, 1300}, 80, true},
      {{1, true, 1000}, 99999, {3, false, 1400}, 0, false},  // the last is out: the socket stays empty
      {{2, true, 1200}, 1000, {2, true, 1200}, 300, true},   // a countdown starting later (after a reset)
  };
  for (const Case& c : cases) {
    sim::LinePosition p = c.from;
    int64_t remaining = -1;
    EXPECT_EQ(sim::AdvanceLine(p, c.now, line, remaining), c.goesOn) << c.now;
    EXPECT_EQ(p.unit, c.to.unit) << c.now;
    EXPECT_EQ(p.inSocket, c.to.inSocket) << c.now;
    EXPECT_EQ(p.sinceHostMs, c.to.sinceHostMs) << c.now;
    EXPECT_EQ(remaining, c.remaining) << c.now;
  }
}

// Benches opened one after the other on one state folder, as runs of the
// tool: on a real clock the line moves on by the host time between them
// (the removal arriving from the clock's timer thread); on a virtual
// clock it stands where the last bench left it.
TEST(LineAcrossRuns, TheNextBenchFindsTheLineWhereHostTimeMovedIt) {
  std::string pattern = (fs::temp_directory_path() / "tarnel-lineruns-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  sim::BenchOptions options;
  options.stateDir = dir.string();
  auto socket = [](uint32_t unplugAfterMs, uint32_t gapMs) {
    sim::DeviceConfig c;
    c.chip.flashSize = 0x10000;
    c.line.units = 5;
    c.line.unplugAfterMs = unplugAfterMs;
    c.line.unitGapMs = gapMs;
    return c;
  };
  auto program = [](sim::Bench& bench, uint8_t value) {
    const uint16_t index = sim::kAudioCommandUnitId << 8;
    uint8_t block[8] = {0x02, 0x82, 0x00, 0x04, 8, 0, 0, 0};  // 8 bytes at 0x400
    uint8_t data[8] = {value, value, value, value, value, value, value, value};
    const uint32_t gen = bench.Generation(0);
    return bench.Transfer(0, gen, {0x21, 0x01, 10 << 8, index, 8}, block, 1000).outcome == Outcome::Done &&
           bench.Transfer(0, gen, {0x21, 0x01, 11 << 8, index, 8}, data, 1000).outcome == Outcome::Done;
  };
  std::vector<uint8_t> unit1(0x10000, 0xFF), unit2(0x10000, 0xFF);
  std::fill(unit1.begin() + 0x400, unit1.begin() + 0x408, 0x11);
  std::fill(unit2.begin() + 0x400, unit2.begin() + 0x408, 0x22);
  {
    platform::ScopedClock real(std::make_shared<platform::RealClock>());
    {
      sim::Bench a(options);
      // Long enough that the unit stays for both transfers on a loaded
      // machine; its removal is waited for, not timed.
      a.AddDevice(socket(500, 60000));
      std::mutex m;
      std::vector<std::thread::id> removals;
      a.Subscribe([&](const sim::BenchEvent& e) {
        std::lock_guard<std::mutex> g(m);
        if (!e.arrival) removals.push_back(std::this_thread::get_id());
      });
      ASSERT_TRUE(program(a, 0x11));
      auto removed = [&] {
        std::lock_guard<std::mutex> g(m);
        return removals.size();
      };
      for (int i = 0; i < 3000 && removed() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(removed(), 2u);
      EXPECT_EQ(a.UnitInSocket(0), 0u);
      EXPECT_NE(removals[0], std::this_thread::get_id());
    }
    EXPECT_EQ(Slurp(dir / "Device0.unit1.flash.bin"), unit1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Unit 2 arrived 50 ms after unit 1 left, while no bench was open.
    sim::Bench b(options);
    b.AddDevice(socket(60000, 50));
    ASSERT_EQ(b.UnitInSocket(0), 2u);
    EXPECT_EQ(b.GetChip(0).Flash()->Bytes(), std::vector<uint8_t>(0x10000, 0xFF));
    ASSERT_TRUE(program(b, 0x22));
  }
  // On a virtual clock no time passes between runs: unit 2, with what the
  // last bench wrote, is still in the socket.
  platform::ScopedClock virt(std::make_shared<platform::VirtualClock>());
  {
    sim::Bench c(options);
    c.AddDevice(socket(50, 50));
    EXPECT_EQ(c.UnitInSocket(0), 2u);
    EXPECT_TRUE(c.IsPresent(0));
    EXPECT_EQ(c.GetChip(0).Flash()->Bytes(), unit2);
  }
  EXPECT_EQ(Slurp(dir / "Device0.unit1.flash.bin"), unit1);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A line file that cannot be read as one stops the bench with its name,
// rather than starting the line anew over the units already written.
TEST_F(LineTest, ADamagedLineFileIsRefusedNamingIt) {
  const fs::path line = dir_ / "Device0.line";
  for (const char* text : {"[Line]\nUnit=0\nInSocket=1\nSince=5\n", "[Line]\nUnit=2\nInSocket=2\nSince=5\n",
                           "[Line]\nUnit=2\nInSocket=1\nSince=5x\n", "Unit=2\nInSocket=1\nSince=5\n"}) {
    std::ofstream(line) << text;
    try {
      Open(3, 300, 100, InState());
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + line.string() + "\" is not a line file (delete it to start the line anew)")
          << text;
    }
  }
  std::ofstream(line) << "[Line]\nUnit=2\nInSocket=1\nSince=5\nChanged=1\n";
  EXPECT_NO_THROW(Open(3, 300, 100, InState()));
}

TEST_F(LineTest, BadLineValuesAreRefusedNamingTheEntry) {
  const std::string path = (dir_ / "bench.ini").string();
  const std::string head = "[Bench]\nWriteThrough=1\nStateDir=.\n[Device0]\nModel=QM840\nStorage=FLASH\n";  // keys from line 7
  struct Case {
    std::string keys;
    std::string message;
  };
  const Case cases[] = {
      {"UnplugAfterMs=300\n", ":7: [Device0] UnplugAfterMs: needs Units=<n> (a line of n units)"},
      {"Units=2\nUnplugAfterMs=0\n", ":8: [Device0] UnplugAfterMs: must not be 0"},
      {"Units=2\nKillAfter=5\n", ":8: [Device0] KillAfter: not on a line socket (Units)"},
      {"Units=2\nUnitFaults=1:FailTransfer=4;3:WipStuck=1\n",
       ":8: [Device0] UnitFaults: entry \"3:WipStuck=1\": no unit 3 on a line of 2"},
      {"Units=2\nUnitFaults=1:FailTransfer=x4\n",
       ":8: [Device0] UnitFaults: entry \"1:FailTransfer=x4\": FailTransfer: malformed number \"x4\""},
      {"Units=2\nUnitFaults=2:FailMode=slow\n",
       ":8: [Device0] UnitFaults: entry \"2:FailMode=slow\": FailMode: \"slow\" is not one of stall, timeout, gone"},
      {"Units=2\nUnitFaults=2:KillAfter=3\n",
       ":8: [Device0] UnitFaults: entry \"2:KillAfter=3\": KillAfter: not a key of this list"},
      {"Units=2\nUnitFaults=2:Model=QM71\n",
       ":8: [Device0] UnitFaults: entry \"2:Model=QM71\": Model: not a key of this list"},
      {"Units=2\nUnitFaults=FailTransfer=3\n",
       ":8: [Device0] UnitFaults: entry \"FailTransfer=3\" is not unit:Key=Value"},
      {"Units=2\nReplay=capture.txt\n", ":7: [Device0] Units: a device answering from a capture is no line socket"},
  };
  for (const Case& c : cases) {
    std::ofstream(path) << head << c.keys;
    sim::BenchFile file;
    std::string error;
    EXPECT_FALSE(sim::LoadBenchFile(path, file, error)) << c.keys;
    EXPECT_EQ(error, path + c.message) << c.keys;
  }
}

}  // namespace
