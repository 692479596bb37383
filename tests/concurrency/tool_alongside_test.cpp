// The built tarnel programs a chip of its own bench in its own process while
// this test program commands a second chip through the protocol layer. Both
// benches stamp every transfer with the host's monotonic time, so the two
// processes' transfers fall into one order afterwards: no extension-unit
// command of either side has a transfer of the other side's extension-unit
// traffic inside it, and both sides' work succeeds. And a process killed
// holding the mutex does not block the tool for good.
//
// Vendor requests and standard requests are not commands under the mutex (the
// mutex guards the extension-unit path only); the tool's are free to fall
// anywhere and are left out of the check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/proxy_driver.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "protocol/command_device.h"
#include "protocol/ext_unit.h"
#include "protocol/proxy_connection.h"
#include "protocol/proxy_transfer.h"
#include "sim/bench.h"
#include "sim/descriptors.h"
#include "support/tool_run.h"
#include "usb/sim/sim_backend.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAddress = 0x8000;
constexpr uint32_t kLength = 512;  // command block + 8 data blocks of 64 bytes
constexpr int kAttempts = 5;       // runs allowed to find the two sides at work together
constexpr auto kToolDeadline = std::chrono::seconds(60);

using e2e::ReadText;
using e2e::WriteText;

// ------------------------------------------------------------ trace lines

struct Transfer {
  uint32_t n = 0;
  std::string type, request, value;
  uint64_t t = 0;  // host monotonic time, ns
};

// Lines of a bench trace written with TraceTimes=1; false when a line has no
// stamp.
bool ParseTrace(const std::string& text, std::vector<Transfer>& out) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Transfer tr;
    std::string index, length, outcome, field, stamp;
    f >> tr.n >> tr.type >> tr.request >> tr.value >> index >> length >> outcome;
    while (f >> field) stamp = field;
    if (stamp.rfind("t=", 0) != 0) return false;
    tr.t = std::stoull(stamp.substr(2));
    out.push_back(tr);
  }
  return true;
}

bool IsClassRequest(const Transfer& tr) { return tr.type == "21" || tr.type == "A1"; }
bool IsCommandBlock(const Transfer& tr) { return tr.type == "21" && tr.value == "0A00"; }

// One extension-unit command: from its command block through the
// class-specific transfers after it (data blocks, status reads), up to the
// next command block or the first transfer of another kind.
struct Span {
  uint64_t first = 0, last = 0;
  uint32_t transfers = 0;
};

std::vector<Span> CommandSpans(const std::vector<Transfer>& trace) {
  std::vector<Span> spans;
  bool open = false;
  for (const Transfer& tr : trace) {
    if (IsCommandBlock(tr)) {
      spans.push_back({tr.t, tr.t, 1});
      open = true;
    } else if (open && IsClassRequest(tr)) {
      spans.back().last = tr.t;
      ++spans.back().transfers;
    } else {
      open = false;
    }
  }
  return spans;
}

// Transfers of `others` strictly inside one of `spans`: the other process
// reached its device in the middle of a command.
uint32_t TransfersInside(const std::vector<Span>& spans, const std::vector<uint64_t>& others) {
  uint32_t inside = 0;
  for (uint64_t t : others) {
    // The last span starting before t is the only one that can hold it:
    // one side's spans do not overlap each other.
    auto it = std::lower_bound(spans.begin(), spans.end(), t, [](const Span& s, uint64_t v) { return s.first < v; });
    if (it == spans.begin()) continue;
    --it;
    if (it->first < t && t < it->last) ++inside;
  }
  return inside;
}

// ------------------------------------------------------------ the two sides

// This process's side: its own bench with one QM840 on port 3, traced with
// times into `stateDir`, the proxy opened on it and an extension-unit command
// object with 64-byte data blocks.
class LocalSide {
 public:
  explicit LocalSide(const fs::path& stateDir) {
    sim::BenchOptions options;
    options.stateDir = stateDir.string();
    options.writeTrace = true;
    options.traceTimes = true;
    bench_ = std::make_shared<sim::Bench>(options);
    sim::DeviceConfig config;
    config.model = "QM840";
    config.storage = sim::StorageKind::Flash;
    config.port = 3;
    bench_->AddDevice(config);
    auto backend = usb::sim::MakeBackend(bench_);
    tree_ = backend.tree;
    usb::SetBackend(backend.tree, backend.hotplug);
    protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64, tree_.get()), 1);
    std::vector<usb::DevInst> nodes;
    usb::InterfaceHandle handle = 0;
    uint32_t token1 = 0, token2 = 0;
    ok_ = tree_->ClassMembers("Media", nodes) == 0 && !nodes.empty() &&
          tree_->OpenInterface(nodes[0], usb::InterfaceClass::KsAudio, handle, nullptr) == 0 &&
          protocol::ProxyAttach(handle, token1, token2);
    device_ = std::make_unique<protocol::FixedCommandDevice>(token1, token2, 0);
    unit_ = std::make_unique<protocol::CExtUnit>(sim::kAudioCommandUnitId, device_.get());
    uint32_t size = 64;
    ok_ = ok_ && unit_->ChangeDataControlSize(&size) == 1 && size == 64;
    for (uint32_t i = 0; i < kLength; ++i) pattern_.push_back(static_cast<uint8_t>(i * 7 + 3));
    ok_ = ok_ && unit_->WriteMem(kAddress, kLength, pattern_.data(), nullptr, nullptr) == 0;
  }
  ~LocalSide() {
    unit_.reset();
    protocol::Proxy().Close();
    usb::SetBackend(nullptr, nullptr);
  }
  bool Ok() const { return ok_; }

  // One read of the pattern written at set-up; true when it came back whole.
  bool ReadBack() {
    std::vector<uint8_t> in(kLength);
    return unit_->ReadMem(kAddress, kLength, in.data(), nullptr, nullptr) == 0 && in == pattern_;
  }
  bool Save() { return bench_->Save(); }

 private:
  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  std::shared_ptr<sim::Bench> bench_;
  std::shared_ptr<usb::DeviceTree> tree_;
  std::unique_ptr<protocol::FixedCommandDevice> device_;
  std::unique_ptr<protocol::CExtUnit> unit_;
  std::vector<uint8_t> pattern_;
  bool ok_ = false;
};

// A program directory with a copy of the built tool and a QM685 flash image
// made by the built generator, a bench file with one QM685 that traces with
// times, and a runtime folder of its own, which this process takes as its
// own too: the tool and this process meet on that folder's command mutex and
// no other test's.
class ToolStation {
 public:
  ToolStation() {
    std::string pattern = (fs::temp_directory_path() / "tarnel_alongside_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    for (const char* dir : {"prog", "work", "bench/state", "run", "local"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    platform::SetRuntimeDirectory((root_ / "run").string());
    fs::copy_file(fs::path(TARNEL_BINARY_DIR) / "tarnel", root_ / "prog" / "tarnel");
    WriteText(root_ / "prog" / "config.ini", "[Tarnel Config]\n");
    WriteText(root_ / "bench" / "bench.ini",
              "[Bench]\nStateDir=state\nClock=virtual\nTrace=1\nTraceTimes=1\n\n"
              "[Device0]\nModel=QM685\nStorage=FLASH\nPort=5\n");
    const std::string cmd = "'" + (fs::path(TARNEL_BINARY_DIR) / "mkrfw").string() +
                            "' --model QM685 --storage FLASH -o '" + (root_ / "prog" / "fw.rfw").string() +
                            "' >/dev/null";
    ready_ = std::system(cmd.c_str()) == 0;
  }
  ~ToolStation() {
    platform::SetRuntimeDirectory("");
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  bool Ready() const { return ready_; }
  const fs::path& Root() const { return root_; }

  // Starts "tarnel -f -write fw.rfw" without waiting.
  pid_t StartWrite() {
    // A fresh state each run: a blank flash and no trace from the run before.
    for (const auto& e : fs::directory_iterator(root_ / "bench" / "state")) fs::remove(e.path());
    e2e::ToolRun run;
    run.program = (root_ / "prog" / "tarnel").string();
    run.args = {"-f", "-write", "fw.rfw"};
    run.cwd = (root_ / "work").string();
    run.env = {"TARNEL_BENCH=" + (root_ / "bench" / "bench.ini").string(),
               "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
    return e2e::Start(run, root_.string());
  }

  // Runs the write to its end; the exit status, -1 when it did not exit.
  int Write() { return e2e::Wait(StartWrite(), root_.string()).status; }

  std::string Output() const { return ReadText(root_ / "stdout.bin"); }
  std::string Trace() const { return ReadText(root_ / "bench" / "state" / "Device0.trace"); }

 private:
  fs::path root_;
  bool ready_ = false;
};

// What one run of the tool beside this process's commands showed.
struct RunOutcome {
  int toolStatus = -1;
  std::string toolOutput;
  uint32_t commands = 0, failed = 0;
  std::vector<Transfer> toolTrace, localTrace;
  bool stamped = false;
};

RunOutcome RunAlongside(ToolStation& station, int attempt) {
  RunOutcome r;
  const fs::path localState = station.Root() / "local" / std::to_string(attempt);
  fs::create_directories(localState);
  {
    LocalSide local(localState);
    if (!local.Ok()) return r;
    const pid_t tool = station.StartWrite();
    if (tool <= 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + kToolDeadline;
    int status = 0;
    pid_t waited = 0;
    // Commands from the tool's start until it has exited.
    while ((waited = ::waitpid(tool, &status, WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(tool, SIGKILL);
        waited = ::waitpid(tool, &status, 0);
        break;
      }
      ++r.commands;
      if (!local.ReadBack()) ++r.failed;
      // A flow does work of its own between commands; without a pause the
      // releasing side takes the mutex again before the waiter wakes.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (waited == tool && WIFEXITED(status)) r.toolStatus = WEXITSTATUS(status);
    if (!local.Save()) return r;
  }
  r.toolOutput = station.Output();
  r.stamped = ParseTrace(station.Trace(), r.toolTrace) &&
              ParseTrace(ReadText(localState / "Device0.trace"), r.localTrace);
  return r;
}

TEST(ToolAlongside, ToolWriteAndAnotherProcessCommandsSerialiseAndBothSucceed) {
  ToolStation station;
  ASSERT_TRUE(station.Ready()) << "no scratch folder or no image";

  bool together = false;
  for (int attempt = 0; attempt < kAttempts && !together; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt + 1));
    RunOutcome run = RunAlongside(station, attempt);
    ASSERT_EQ(run.toolStatus, 0) << run.toolOutput;
    EXPECT_NE(run.toolOutput.find("Write fw pass!"), std::string::npos) << run.toolOutput;
    EXPECT_GT(run.commands, 0u);
    EXPECT_EQ(run.failed, 0u) << "of " << run.commands << " commands of this process";
    ASSERT_TRUE(run.stamped) << "a trace line without its time";
    ASSERT_FALSE(run.toolTrace.empty());
    ASSERT_FALSE(run.localTrace.empty());

    const std::vector<Span> toolSpans = CommandSpans(run.toolTrace);
    const std::vector<Span> localSpans = CommandSpans(run.localTrace);
    ASSERT_FALSE(toolSpans.empty()) << "the tool sent no extension-unit command";
    // Set-up (data-control size, the pattern) and one span per read.
    ASSERT_EQ(localSpans.size(), run.commands + 2);
    for (size_t i = 2; i < localSpans.size(); ++i) ASSERT_EQ(localSpans[i].transfers, 1 + kLength / 64) << i;

    std::vector<uint64_t> toolExtUnit, local;
    for (const Transfer& tr : run.toolTrace) {
      if (IsClassRequest(tr)) toolExtUnit.push_back(tr.t);
    }
    for (const Transfer& tr : run.localTrace) local.push_back(tr.t);
    EXPECT_EQ(TransfersInside(localSpans, toolExtUnit), 0u)
        << "extension-unit transfers of the tool inside a command of this process";
    EXPECT_EQ(TransfersInside(toolSpans, local), 0u) << "transfers of this process inside a command of the tool";

    // The test proves something only when this process's commands ran while
    // the tool was at work: inside the time from the tool's first transfer to
    // its last, and, for contention on the mutex, between the tool's first
    // and last extension-unit command.
    const uint64_t toolFirst = run.toolTrace.front().t, toolLast = run.toolTrace.back().t;
    const uint64_t unitFirst = toolSpans.front().first, unitLast = toolSpans.back().last;
    uint32_t duringTool = 0, amidCommands = 0;
    for (size_t i = 2; i < localSpans.size(); ++i) {
      if (localSpans[i].first > toolFirst && localSpans[i].last < toolLast) ++duringTool;
      if (localSpans[i].first > unitFirst && localSpans[i].last < unitLast) ++amidCommands;
    }
    std::printf("[          ] run %d: tool %zu transfers (%zu extension-unit commands); this process %u commands, "
                "%u during the tool's transfers, %u between its extension-unit commands\n",
                attempt + 1, run.toolTrace.size(), toolSpans.size(), run.commands, duringTool, amidCommands);
    together = duringTool > 0 && amidCommands > 0;
  }
  EXPECT_TRUE(together) << "in " << kAttempts << " runs this process never commanded while the tool was at work";
}

// A process killed while it holds the command mutex leaves it abandoned. The
// tool started after it takes the mutex over and its job goes on: a dead
// process never fails another station's job.
TEST(ToolAlongside, AProcessKilledHoldingTheMutexNeverFailsTheToolsJob) {
  ToolStation station;
  ASSERT_TRUE(station.Ready()) << "no scratch folder or no image";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    auto mutex = platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName);
    const platform::WaitResult r = mutex ? mutex->Wait(10000) : platform::WaitResult::Failed;
    const char owned = r == platform::WaitResult::Obtained || r == platform::WaitResult::Abandoned ? 1 : 0;
    if (::write(ready[1], &owned, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char owned = 0;
  const ssize_t got = ::read(ready[0], &owned, 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_EQ(got, 1);
  ASSERT_EQ(owned, 1) << "the holder never owned the command mutex";

  EXPECT_EQ(station.Write(), 0) << station.Output();
  EXPECT_NE(station.Output().find("Write fw pass!"), std::string::npos) << station.Output();
  // And the mutex is in working order for everyone after it.
  auto mutex = platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mutex->Wait(1000), platform::WaitResult::Obtained);
  EXPECT_TRUE(mutex->Release());
}

}  // namespace
