// Several test stations on one machine, each a program directory of its own
// with a copy of the built tool, its settings, its image and its bench
// device, all sharing one runtime folder (one user's session): their jobs
// run at the same time and serialise their commands on the one command
// mutex; a second start in a station's folder is refused; a station bound to
// its port never programs another station's unit; and the named objects a
// dead or foreign process left behind are dealt with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "protocol/proxy_connection.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadText;
using e2e::WriteText;

constexpr const char* kInstanceName = "Tarnel_0284OTP0284_850";
constexpr const char* kListed = "VID_1234&PID_5678\n";

// The scratch root of one test: the shared runtime folder and a QM685 flash
// image made by the built generator.
class Machine {
 public:
  Machine() {
    std::string pattern = (fs::temp_directory_path() / "tarnel_stations_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string cmd = "'" + (fs::path(TARNEL_BINARY_DIR) / "mkrfw").string() +
                            "' --model QM685 --storage FLASH -o '" + (root_ / "fw.rfw").string() + "' >/dev/null";
    ready_ = std::system(cmd.c_str()) == 0;
  }
  ~Machine() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  bool Ready() const { return ready_; }
  const fs::path& Root() const { return root_; }
  fs::path Run() const { return root_ / "run"; }

 private:
  fs::path root_;
  bool ready_ = false;
};

// One station: "<root>/<name>/prog" with the tool, config.ini, VidPidList.ini
// and fw.rfw; "work" to start from; a bench file with the devices given.
class Station {
 public:
  Station(const Machine& machine, const std::string& name) : machine_(machine), dir_(machine.Root() / name) {
    for (const char* d : {"prog", "work", "bench/state"}) fs::create_directories(dir_ / d);
    fs::copy_file(fs::path(TARNEL_BINARY_DIR) / "tarnel", dir_ / "prog" / "tarnel");
    fs::copy_file(machine.Root() / "fw.rfw", dir_ / "prog" / "fw.rfw");
    Config("");
  }
  void Config(const std::string& lines) { WriteText(dir_ / "prog" / "config.ini", "[Tarnel Config]\n" + lines); }
  void List(const std::string& text) { WriteText(dir_ / "prog" / "VidPidList.ini", text); }
  void Bench(const std::string& devices) {
    WriteText(dir_ / "bench" / "bench.ini", "[Bench]\nStateDir=state\nClock=virtual\n\n" + devices);
  }
  void ClearState() {
    for (const auto& e : fs::directory_iterator(dir_ / "bench" / "state")) fs::remove(e.path());
  }

  // Stations of one bus share one bench file.
  void UseBench(const fs::path& file) { benchFile_ = file; }

  pid_t Start(const std::vector<std::string>& args) {
    e2e::ToolRun run;
    run.program = (dir_ / "prog" / "tarnel").string();
    run.args = args;
    run.cwd = (dir_ / "work").string();
    run.env = {"TARNEL_BENCH=" + (benchFile_.empty() ? dir_ / "bench" / "bench.ini" : benchFile_).string(),
               "XDG_RUNTIME_DIR=" + machine_.Run().string()};
    return e2e::Start(run, dir_.string());
  }
  e2e::ToolResult Wait(pid_t pid) { return e2e::Wait(pid, dir_.string()); }
  e2e::ToolResult Write() { return Wait(Start({"-f", "-write", "fw.rfw"})); }

  // The bench's trace of a device ("" when it answered nothing).
  std::string Trace(int device) const {
    return ReadText(dir_ / "bench" / "state" / ("Device" + std::to_string(device) + ".trace"));
  }
  // The device's storage as the bench saved it.
  std::string Flash(int device) const { return ReadText(dir_ / "bench" / "state" / ("Device" + std::to_string(device) + ".flash.bin")); }
  fs::path Prog() const { return dir_ / "prog"; }

 private:
  const Machine& machine_;
  fs::path dir_;
  fs::path benchFile_;
};

bool Blank(const std::string& bytes) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\xFF'; });
}

std::string Device(int n, int port, const std::string& extra = "") {
  return "[Device" + std::to_string(n) + "]\nModel=QM685\nStorage=FLASH\nPort=" + std::to_string(port) + "\n" +
         extra + "\n";
}

// Four stations, each with its own unit, started together again and again:
// every run passes. Their set-ups and exits meet on the driver service and
// their commands on the command mutex.
TEST(Stations, FourStationsStartedTogetherTwentyTimesAllPass) {
  Machine machine;
  ASSERT_TRUE(machine.Ready()) << "no scratch folder or no image";
  constexpr int kStations = 4, kRounds = 20;
  std::vector<std::unique_ptr<Station>> stations;
  for (int i = 0; i < kStations; ++i) {
    stations.push_back(std::make_unique<Station>(machine, "station" + std::to_string(i)));
    stations.back()->Bench(Device(0, 3 + i));
  }
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> pids;
    for (auto& s : stations) {
      s->ClearState();
      pids.push_back(s->Start({"-f", "-write", "fw.rfw"}));
    }
    for (int i = 0; i < kStations; ++i) {
      e2e::ToolResult r = stations[i]->Wait(pids[i]);
      const bool passed = r.status == 0 && r.out.find("Write fw pass!") != std::string::npos &&
                          !Blank(stations[i]->Flash(0));
      if (!passed) ++failures;
      EXPECT_TRUE(passed) << "round " << round + 1 << ", station " << i << ": status " << r.status << "\n"
                          << r.out << r.err;
    }
  }
  std::printf("[          ] %d runs of %d stations at once, %d failed\n", kStations * kRounds, kStations, failures);
  // The last one out removed the driver service and its flag file.
  EXPECT_FALSE(fs::exists(machine.Run() / "tarnel" / "MoxUpx.flag"));
  EXPECT_FALSE(fs::exists(machine.Run() / "tarnel" / "MoxUpx.service"));
}

// While a tool runs in station A's folder (this process holds A's instance
// lock as that tool would), a second start there is refused; station B's
// tool runs beside it.
TEST(Stations, ASecondStartInAStationsFolderIsRefusedAnotherStationRuns) {
  Machine machine;
  ASSERT_TRUE(machine.Ready()) << "no scratch folder or no image";
  Station a(machine, "a"), b(machine, "b");
  a.Bench(Device(0, 3));
  b.Bench(Device(0, 4));
  platform::SetRuntimeDirectory(machine.Run().string());
  platform::SetProgramDirectory(a.Prog().string());
  auto running = platform::SingleInstanceLock::Acquire(kInstanceName);
  platform::SetProgramDirectory("");
  platform::SetRuntimeDirectory("");
  ASSERT_TRUE(running);

  e2e::ToolResult second = a.Write();
  EXPECT_NE(second.out.find("Application already exists!"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Write fw"), std::string::npos) << second.out;
  EXPECT_TRUE(a.Flash(0).empty()) << "the refused run touched the bench";

  e2e::ToolResult other = b.Write();
  EXPECT_EQ(other.status, 0) << other.out << other.err;
  EXPECT_NE(other.out.find("Write fw pass!"), std::string::npos) << other.out;

  running.reset();
  e2e::ToolResult after = a.Write();
  EXPECT_EQ(after.status, 0) << after.out << after.err;
}

// Station B is bound to port 5 (LockPort, PortNo, with the list check) on a
// bus it shares with station A's unit on port 3. Whatever A's unit does (it
// sits before or after B's, or leaves the bus while B selects) and whether
// B's own unit is there or away re-enumerating, B programs only the unit on
// its port, and A's unit keeps its content. B tells its unit by the port the
// device tree gives before it opens anything, so A's unit is never sent a
// transfer (and so never reaches the one after which it would leave).
TEST(Stations, AStationBoundToItsPortNeverProgramsAnotherStationsUnit) {
  Machine machine;
  ASSERT_TRUE(machine.Ready()) << "no scratch folder or no image";
  const struct {
    const char* what;
    std::string devices;
    int own;     // bench index of B's unit, -1 when away
    int other;   // bench index of A's unit
    bool passes;
  } cases[] = {
      {"A's unit first", Device(0, 3) + Device(1, 5), 1, 0, true},
      {"A's unit second", Device(0, 5) + Device(1, 3), 0, 1, true},
      {"A's unit would leave the bus if B talked to it", Device(0, 3, "RemoveAfter=2") + Device(1, 5), 1, 0, true},
      {"A's unit leaves the bus after B's unit was taken", Device(0, 5) + Device(1, 3, "RemoveAfter=2"), 0, 1, true},
      {"B's unit away", Device(0, 3), -1, 0, false},
      {"B's unit away, A's unit leaving", Device(0, 3, "RemoveAfter=2"), -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station b(machine, std::string("b_") + std::to_string(&c - cases));
    b.Config("CheckVIDPID_INI=1\nLockPort=1\nPortNo=5\n");
    b.List(kListed);
    b.Bench(c.devices);
    e2e::ToolResult r = b.Write();
    EXPECT_TRUE(Blank(b.Flash(c.other))) << "station B wrote to A's unit";
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Write fw pass!"), std::string::npos) << r.out;
      EXPECT_FALSE(Blank(b.Flash(c.own)));
    } else {
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("Check VID/PID Mismatch!"), std::string::npos) << r.out;
    }
    // The binding is unchanged for the next run.
    EXPECT_NE(ReadText(b.Prog() / "config.ini").find("PortNo=5"), std::string::npos);
  }
}

// Whether the unit's storage carries the serial (the configuration area
// keeps its text as it was given).
bool HoldsSerial(const std::string& storage, const std::string& serial) {
  return storage.find(serial) != std::string::npos;
}

// One bus that several stations share: the bench file and its state folder.
fs::path SharedBus(const Machine& machine, const std::string& options, const std::string& devices) {
  const fs::path bus = machine.Root() / "bus";
  fs::create_directories(bus / "state");
  WriteText(bus / "bench.ini", "[Bench]\nStateDir=state\nClock=virtual\n" + options + "\n" + devices);
  return bus;
}

constexpr const char* kLearning = "LockPort=1\nPortNo=0\nSaveSN=1\nSN Address=1\n";

// Units on port 1 of two hubs, two stations with LockPort=1 learning in
// turn: the first takes the first hub's unit, the second skips the socket
// the first claimed, and over repeated runs each writes only its own unit,
// as the serials read back from each storage show. Each names its unit's
// port on standard error.
TEST(Stations, TwoStationsLearningInTurnOnPortOneOfTwoHubsEachWriteOnlyTheirOwnUnit) {
  Machine machine;
  ASSERT_TRUE(machine.Ready()) << "no scratch folder or no image";
  const fs::path bus = SharedBus(machine, "", Device(0, 1, "HubPort=1") + Device(1, 1, "HubPort=2"));
  Station a(machine, "a"), b(machine, "b");
  for (Station* s : {&a, &b}) {
    s->Config(kLearning);
    s->UseBench(bus / "bench.ini");
  }
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string serialA = "A100" + std::to_string(round), serialB = "B200" + std::to_string(round);
    e2e::ToolResult ra = a.Wait(a.Start({"-f", "-write", "fw.rfw", "-sn", serialA}));
    EXPECT_EQ(ra.status, 0) << ra.out << ra.err;
    EXPECT_NE(ra.err.find("tarnel: unit at port 1-1.1"), std::string::npos) << ra.err;
    // Learning, it had both units to choose from; bound, only its own.
    EXPECT_EQ(ra.err.find("device 0 of 2") != std::string::npos, round == 1) << ra.err;
    e2e::ToolResult rb = b.Wait(b.Start({"-f", "-write", "fw.rfw", "-sn", serialB}));
    EXPECT_EQ(rb.status, 0) << rb.out << rb.err;
    EXPECT_NE(rb.err.find("tarnel: unit at port 1-2.1"), std::string::npos) << rb.err;
    const std::string unit0 = ReadText(bus / "state" / "Device0.flash.bin");
    const std::string unit1 = ReadText(bus / "state" / "Device1.flash.bin");
    EXPECT_TRUE(HoldsSerial(unit0, serialA));
    EXPECT_FALSE(HoldsSerial(unit0, serialB));
    EXPECT_TRUE(HoldsSerial(unit1, serialB));
    EXPECT_FALSE(HoldsSerial(unit1, serialA));
  }
  EXPECT_NE(ReadText(a.Prog() / "config.ini").find("PortPath=1-1.1"), std::string::npos);
  EXPECT_NE(ReadText(b.Prog() / "config.ini").find("PortPath=1-2.1"), std::string::npos);
}

// Four new stations learning at once on a bus of four sockets, ten rounds:
// each socket is written by exactly one station, the same one every round.
// (The stations share the bench's storage files written through, so each
// run changes only the cells of the unit it writes.)
TEST(Stations, FourStationsLearningTogetherEachTakeASocketOfTheirOwn) {
  Machine machine;
  ASSERT_TRUE(machine.Ready()) << "no scratch folder or no image";
  constexpr int kStations = 4, kRounds = 10;
  std::string devices;
  for (int i = 0; i < kStations; ++i) devices += Device(i, 3 + i);
  const fs::path bus = SharedBus(machine, "WriteThrough=1\n", devices);
  for (int i = 0; i < kStations; ++i)  // blank before the first run opens them
    WriteText(bus / "state" / ("Device" + std::to_string(i) + ".flash.bin"), std::string(0x80000, '\xFF'));
  std::vector<std::unique_ptr<Station>> stations;
  for (int i = 0; i < kStations; ++i) {
    stations.push_back(std::make_unique<Station>(machine, "station" + std::to_string(i)));
    stations.back()->Config(kLearning);
    stations.back()->UseBench(bus / "bench.ini");
  }
  std::vector<int> owner(kStations, -1);
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto serial = [&](int station) { return "S" + std::to_string(station) + "R" + std::to_string(100 + round); };
    std::vector<pid_t> pids;
    for (int i = 0; i < kStations; ++i) pids.push_back(stations[i]->Start({"-f", "-write", "fw.rfw", "-sn", serial(i)}));
    for (int i = 0; i < kStations; ++i) {
      e2e::ToolResult r = stations[i]->Wait(pids[i]);
      EXPECT_EQ(r.status, 0) << "station " << i << "\n" << r.out << r.err;
    }
    for (int unit = 0; unit < kStations; ++unit) {
      const std::string storage = ReadText(bus / "state" / ("Device" + std::to_string(unit) + ".flash.bin"));
      std::vector<int> writers;
      for (int i = 0; i < kStations; ++i)
        if (HoldsSerial(storage, serial(i))) writers.push_back(i);
      ASSERT_EQ(writers.size(), 1u) << "unit " << unit << " written by " << writers.size() << " stations";
      if (owner[unit] < 0) owner[unit] = writers[0];
      EXPECT_EQ(writers[0], owner[unit]) << "unit " << unit << " changed hands";
    }
  }
  std::vector<int> sorted = owner;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3}));
}

// Sixteen sockets, the station bound to the last: its -version, its -write
// and its -verify reach no other unit; the bench's traces of the other 15
// hold nothing but standard descriptor reads (here: nothing at all).
TEST(Stations, AStationBoundToTheLastOfSixteenSocketsSendsTheOthersNothing) {
  Machine machine;
  ASSERT_TRUE(machine.Ready()) << "no scratch folder or no image";
  std::string devices;
  for (int i = 0; i < 16; ++i) devices += Device(i, i + 1);
  Station s(machine, "s");
  s.Config("LockPort=1\nPortPath=1-16\n");
  s.Bench("Trace=1\n\n" + devices);
  for (const std::vector<std::string>& job : {std::vector<std::string>{"-f", "-version", "fw.rfw"},
                                             std::vector<std::string>{"-f", "-write", "fw.rfw"},
                                             std::vector<std::string>{"-f", "-verify", "fw.rfw"}}) {
    SCOPED_TRACE(job[1]);
    e2e::ToolResult r = s.Wait(s.Start(job));
    if (job[1] != "-version") {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_NE(r.out.find(job[1] == "-version" ? "Current FW Version" : "pass!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tarnel: unit at port 1-16\n"), std::string::npos) << r.err;
    EXPECT_NE(s.Trace(15).find(" done "), std::string::npos) << "the own unit answered nothing";
    for (int other = 0; other < 15; ++other) {
      std::istringstream lines(s.Trace(other));
      for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, type, request;
        fields >> number >> type >> request;
        EXPECT_TRUE(type == "80" && request == "06") << "unit " << other << ": " << line;
      }
    }
  }
}

// A command mutex left half-created by a process killed while creating it is
// rebuilt by the next tool, whose job passes; one that another user created
// under the name is refused with a message naming it, and the job fails.
TEST(Stations, NamedObjectsLeftByADeadOrForeignProcess) {
  Machine machine;
  ASSERT_TRUE(machine.Ready()) << "no scratch folder or no image";
  Station s(machine, "s");
  s.Bench(Device(0, 3));
  platform::SetRuntimeDirectory(machine.Run().string());
  const std::string object = platform::NamedMutex::ObjectName(protocol::kCommandMutexName);
  platform::SetRuntimeDirectory("");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t creator = ::fork();
  ASSERT_GE(creator, 0);
  if (creator == 0) {
    // Killed while creating it: the file made and its set-up lock taken,
    // the mutex not yet built.
    int fd = ::open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::ftruncate(fd, 4096) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(::kill(creator, SIGKILL), 0);
  ASSERT_EQ(::waitpid(creator, nullptr, 0), creator);

  e2e::ToolResult rebuilt = s.Write();
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("Write fw pass!"), std::string::npos) << rebuilt.out;

  if (::geteuid() == 0) {  // only the superuser can give the file away
    ASSERT_EQ(::chown(object.c_str(), 65534, 65534), 0);
    s.ClearState();
    e2e::ToolResult foreign = s.Write();
    EXPECT_NE(foreign.status, 0) << foreign.out;
    EXPECT_EQ(foreign.out.find("Write fw pass!"), std::string::npos) << foreign.out;
    EXPECT_NE(foreign.err.find(object + ": created by another user (uid 65534)"), std::string::npos) << foreign.err;
    EXPECT_TRUE(Blank(s.Flash(0)) || s.Flash(0).empty()) << "a job without the command mutex wrote the chip";
  }
}

}  // namespace
