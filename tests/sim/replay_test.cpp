// A bench device that answers from a capture: its place and names, its
// answers and their durations, its removals and arrivals on the clock, and
// the first transfer that differs from the capture, reported and refused.
#include "sim/replay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/bench_file.h"

namespace {

namespace fs = std::filesystem;

// The capture the tests share. Device 1's first enumeration ("1.1") answers a two-byte IN read
// with AB CD in 2 ms, then takes a zero-length OUT request. The device is removed at t=10 and
// arrives again at t=1510. Its second enumeration ("1.2") answers the read with notready and takes
// one OUT byte, 01. The third field is the transfer number that mismatch messages quote, and t=
// and d= are the recorded time and duration in ms.
const char* kCapture =
    "tarnel-capture 1 data=full\n"
    "device 1 vid=1234 pid=5608 port=5 hubport=0 bus=usb2 mi=0 class=Media name=Chip%20A\n"
    "x 1.1 1 t=0 d=2 C0 07 0000 0000 2 done 2 <ABCD\n"
    "x 1.1 2 t=10 d=0 40 22 0000 0000 0 done 0\n"
    "remove 1 t=10\n"
    "arrive 1 t=1510\n"
    "x 1.2 3 t=1600 d=0 C0 07 0000 0000 2 notready 0\n"
    "x 1.2 4 t=1800 d=0 40 24 0000 FF92 1 done 1 >01\n";

// Each test gets a fresh directory for its bench file and captures, and a bench loaded from it
// through Load.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array rather than
    // a string literal.
    char pattern[] = "/tmp/tarnel_replay_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The bench is released first, then the directory holding the bench file and captures it was
    // loaded from is removed.
    bench_.reset();
    fs::remove_all(dir_);
  }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  // Loads a bench file whose device section is `section`; "" when it loaded.
  std::string Load(const std::string& section) {
    Write("bench.ini", "[Bench]\nClock=virtual\n\n[Device0]\n" + section);
    sim::BenchFile file;
    std::string error;
    // On a load error, bench_ and replay_ keep whatever an earlier Load left.
    if (!sim::LoadBenchFile(dir_ + "/bench.ini", file, error)) return error;
    bench_ = sim::OpenBench(file);
    replay_ = file.devices[0].replay;
    return "";
  }

  // Sends to device 0. last_ is sized to wLength, so shorter OUT data is padded with zeros, and an
  // IN answer lands in last_ for the test to check.
  sim::Answer Send(uint32_t generation, sim::Setup s, std::vector<uint8_t> data = {}) {
    last_ = std::move(data);
    last_.resize(s.wLength);
    return bench_->Transfer(0, generation, s, last_.data(), 1000);
  }

  std::string dir_;
  std::shared_ptr<sim::Bench> bench_;
  std::shared_ptr<sim::Replay> replay_;
  std::vector<uint8_t> last_;
};

TEST_F(ReplayTest, TheDeviceAnswersLeavesAndComesBackAsRecorded) {
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  Write("run.capture", kCapture);
  ASSERT_EQ(Load("Replay=run.capture\n"), "");
  const sim::DeviceConfig& c = bench_->Config(0);
  EXPECT_EQ(c.vid, 0x1234);
  EXPECT_EQ(c.pid, 0x5608);
  EXPECT_EQ(c.port, 5u);
  EXPECT_TRUE(c.usb2);
  bool named = false;
  for (const sim::NodeInfo& n : bench_->Nodes()) named = named || (n.friendlyName && *n.friendlyName == "Chip A");
  EXPECT_TRUE(named);

  // Each NowMs difference below is virtual time that the replayed transfers and the test's own
  // sleeps spend.
  const uint64_t start = platform::CurrentClock().NowMs();
  sim::Answer a = Send(1, {0xC0, 0x07, 0, 0, 2});
  EXPECT_EQ(a.outcome, sim::Outcome::Done);
  EXPECT_EQ(a.length, 2u);
  EXPECT_EQ(last_, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(platform::CurrentClock().NowMs() - start, 2u);  // the recorded duration
  // 2 ms of the read plus 8 ms brings the clock to t=10, the recorded time of the zero-length
  // request.
  platform::CurrentClock().Sleep(8);
  EXPECT_EQ(Send(1, {0x40, 0x22, 0, 0, 0}).outcome, sim::Outcome::Done);
  EXPECT_FALSE(bench_->IsPresent(0));  // the removal came with the reset
  // At 1509 ms the arrival recorded at t=1510 has not yet come.
  platform::CurrentClock().Sleep(1499);
  EXPECT_FALSE(bench_->IsPresent(0));
  platform::CurrentClock().Sleep(1);
  EXPECT_TRUE(bench_->IsPresent(0));  // 1500 ms later, as recorded
  // Generation 2 is the enumeration the capture writes as "1.2".
  EXPECT_EQ(bench_->Generation(0), 2u);
  // 1510 + 90 = 1600, the recorded time of transfer 3.
  platform::CurrentClock().Sleep(90);
  EXPECT_EQ(Send(2, {0xC0, 0x07, 0, 0, 2}).outcome, sim::Outcome::NotReady);
  EXPECT_EQ(Send(2, {0x40, 0x24, 0, 0xFF92, 1}, {0x01}).outcome, sim::Outcome::Done);
  EXPECT_EQ(replay_->Mismatch(), "");
  // All four recorded transfers were played, so none are left.
  EXPECT_EQ(replay_->StatsText(), "ReplayTransfers=4\nReplayLeft=0\n");

  // One transfer more than the capture holds.
  EXPECT_EQ(Send(2, {0xC0, 0x07, 0, 0, 2}).outcome, sim::Outcome::Stall);
  EXPECT_EQ(replay_->Mismatch(),
            "transfer 5: the capture expected the end of the capture, the tool sent C0 07 0000 0000 2");
}

// Every case replays transfers 1 and 2 and sleeps past the recorded arrival. It then sends a third
// transfer that the capture does not hold.
TEST_F(ReplayTest, TheFirstDifferingTransferFailsAndEveryOneAfterIt) {
  struct Case {
    const char* name;
    uint32_t generation;
    sim::Setup setup;
    std::vector<uint8_t> data;
    std::string mismatch;
  } cases[] = {
      {"another request",
       1,
       {0xC0, 0x07, 0x0001, 0, 2},
       {},
       "transfer 3: the capture expected C0 07 0000 0000 2, the tool sent C0 07 0001 0000 2"},
      {"other data",
       2,
       {0x40, 0x24, 0, 0xFF92, 1},
       {0x02},
       "transfer 3: the capture expected C0 07 0000 0000 2, the tool sent 40 24 0000 FF92 1 >02"},
      {"an old handle",
       1,
       {0xC0, 0x07, 0, 0, 2},
       {},
       "transfer 3: the capture expected C0 07 0000 0000 2 to enumeration 2, the tool sent C0 07 0000 0000 2 to "
       "enumeration 1"},
  };
  // Each case starts from a fresh virtual clock and a freshly loaded bench, so a stopped replay
  // from one case cannot affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
    Write("run.capture", kCapture);
    ASSERT_EQ(Load("Replay=run.capture\nReplayDevice=1\n"), "");
    ASSERT_EQ(Send(1, {0xC0, 0x07, 0, 0, 2}).outcome, sim::Outcome::Done);
    ASSERT_EQ(Send(1, {0x40, 0x22, 0, 0, 0}).outcome, sim::Outcome::Done);
    platform::CurrentClock().Sleep(1600);
    // stderr is captured so the test can also check that the mismatch text is printed there.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(c.generation, c.setup, c.data).outcome, sim::Outcome::Stall);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(replay_->Mismatch(), c.mismatch);
    EXPECT_NE(err.find(c.mismatch), std::string::npos) << err;
    // What the capture holds next is refused too: the replay has stopped.
    EXPECT_EQ(Send(2, {0xC0, 0x07, 0, 0, 2}).outcome, sim::Outcome::Stall);
    const std::string stats = replay_->StatsText();
    // ReplayMismatch names the failing transfer, 3. ReplayLeft=2 counts transfers 3 and 4, which
    // were never played.
    EXPECT_NE(stats.find("ReplayMismatch=3\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("ReplayLeft=2\n"), std::string::npos) << stats;
  }
}

// The capture's first event is an arrival, so the device is absent from the start until t=300.
TEST_F(ReplayTest, ADeviceThatArrivedDuringTheRecordingIsAbsentUntilThen) {
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  Write("run.capture",
        "tarnel-capture 1 data=full\n"
        "device 1 vid=1234 pid=5678 port=3 class=Media name=X\n"
        "arrive 1 t=300\n"
        "x 1.1 1 t=310 d=0 C0 07 0000 0000 2 done 2 <0102\n");
  ASSERT_EQ(Load("Replay=run.capture\n"), "");
  EXPECT_FALSE(bench_->IsPresent(0));
  platform::CurrentClock().Sleep(300);
  ASSERT_TRUE(bench_->IsPresent(0));
  // The handle's generation is read from the bench rather than fixed, since the recorded arrival
  // created the enumeration.
  EXPECT_EQ(Send(bench_->Generation(0), {0xC0, 0x07, 0, 0, 2}).outcome, sim::Outcome::Done);
  EXPECT_EQ(replay_->Mismatch(), "");
}

TEST_F(ReplayTest, ADeviceComesBackUnderTheNamesRecordedForIt) {
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  // The second device line, between the removal and the arrival, gives the names for the next
  // enumeration. "%20" is read as a space, as "X Loader" below shows.
  Write("run.capture",
        "tarnel-capture 1 data=full\n"
        "device 1 vid=1234 pid=5678 port=3 class=Media name=X\n"
        "x 1.1 1 t=0 d=0 40 22 0000 0000 0 done 0\n"
        "remove 1 t=0\n"
        "device 1 vid=1234 pid=5679 port=7 class=Media name=X%20Loader\n"
        "arrive 1 t=1000\n"
        "x 1.2 2 t=1000 d=0 C0 07 0000 0000 2 done 2 <0102\n");
  ASSERT_EQ(Load("Replay=run.capture\n"), "");
  EXPECT_EQ(Send(1, {0x40, 0x22, 0, 0, 0}).outcome, sim::Outcome::Done);
  EXPECT_FALSE(bench_->IsPresent(0));
  platform::CurrentClock().Sleep(1000);
  ASSERT_TRUE(bench_->IsPresent(0));
  EXPECT_EQ(bench_->Config(0).pid, 0x5679);
  bool renamed = false;
  for (const sim::NodeInfo& n : bench_->Nodes()) {
    // After the arrival, the instance id carries the new PID, and the address matches the newly
    // recorded port=7.
    renamed = renamed || (n.friendlyName && *n.friendlyName == "X Loader" &&
                          n.instanceId.find("PID_5679&MI_00") != std::string::npos && n.address == 7);
  }
  EXPECT_TRUE(renamed);
  EXPECT_EQ(Send(2, {0xC0, 0x07, 0, 0, 2}).outcome, sim::Outcome::Done);
  EXPECT_EQ(replay_->Mismatch(), "");
}

TEST_F(ReplayTest, ABadReplaySectionIsNamedByTheBenchFile) {
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  Write("run.capture", kCapture);
  // nodata was recorded with data=commands, which lacks payloads. broken's transfer line stops
  // after "1.1".
  Write("nodata.capture", "tarnel-capture 1 data=commands\ndevice 1 vid=1234 pid=5678 port=3\n");
  Write("broken.capture", "tarnel-capture 1 data=full\nx 1.1\n");
  struct Case {
    std::string section;
    std::string error;
  } cases[] = {
      {"Replay=run.capture\nModel=QM840\n", ":6: [Device0] Model: unknown key"},
      {"Replay=missing.capture\n", ":5: [Device0] Replay: " + dir_ + "/missing.capture: cannot read the capture"},
      {"Replay=broken.capture\n", ":5: [Device0] Replay: " + dir_ + "/broken.capture: line 2: transfer line"},
      {"Replay=nodata.capture\n", "recorded without its data payloads"},
      {"Replay=run.capture\nReplayDevice=3\n", ":5: [Device0] Replay: " + dir_ + "/run.capture: no device 3"},
  };
  for (const Case& c : cases) {
    const std::string error = Load(c.section);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.section << " -> " << error;
  }
}

}  // namespace
