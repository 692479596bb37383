// Two processes commanding two chips at once: every extension-unit command
// holds the system-wide command mutex for its whole run, so the transfers of
// one command never interleave with those of the other process, and both
// processes' commands succeed. A process killed in the middle of a command
// leaves the mutex abandoned; the other process takes it over: the command
// that finds it abandoned traces so and runs, and so do the ones after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/trace_observer.h"
#include "driver/proxy_driver.h"
#include "platform/clock.h"
#include "protocol/command_device.h"
#include "protocol/ext_unit.h"
#include "protocol/proxy_connection.h"
#include "protocol/proxy_transfer.h"
#include "sim/bench.h"
#include "sim/descriptors.h"
#include "support/private_runtime.h"
#include "usb/device_tree_filter.h"
#include "usb/sim/sim_backend.h"

namespace {

constexpr uint32_t kAddress = 0x8000;
constexpr uint32_t kLength = 512;                      // 8 data blocks of 64 bytes
constexpr uint32_t kTransfersPerCommand = 1 + kLength / 64;
constexpr uint32_t kCommandsEach = 300;                // each side goes on until both did this many
constexpr uint32_t kMaxCommandsEach = 20000;
constexpr size_t kMaxEntries = 2 * kMaxCommandsEach * 2 * kTransfersPerCommand;

// One control transfer as both processes saw it, in the order they happened.
struct Entry {
  uint32_t side;
  uint32_t command;
};

// Shared between the two processes (anonymous shared mapping made before the
// fork).
struct SharedLog {
  std::atomic<uint32_t> next;
  std::atomic<uint32_t> ready;      // sides ready to start
  std::atomic<uint32_t> done[2];    // commands finished per side
  std::atomic<uint32_t> holding;    // the victim is inside its command
  Entry entries[kMaxEntries];
};

// Records each transfer of one side into the shared log; the victim stops
// for ever at the third transfer of command number `stallCommand` (0: never).
class LoggingDevice final : public usb::UsbDevice {
 public:
  LoggingDevice(std::shared_ptr<usb::UsbDevice> inner, SharedLog* log, uint32_t side, const uint32_t* command,
                uint32_t stallCommand)
      : inner_(std::move(inner)), log_(log), side_(side), command_(command), stallCommand_(stallCommand) {}
  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    const uint32_t at = log_->next.fetch_add(1);
    if (at < kMaxEntries) log_->entries[at] = {side_, *command_};
    if (stallCommand_ && *command_ == stallCommand_ && ++seen_ == 3) {
      log_->holding = 1;
      for (;;) pause();
    }
    return inner_->ControlTransfer(setup, buffer, timeoutMs);
  }

 private:
  std::shared_ptr<usb::UsbDevice> inner_;
  SharedLog* log_;
  uint32_t side_;
  const uint32_t* command_;
  uint32_t stallCommand_;
  uint32_t seen_ = 0;
};

class LoggingTree final : public usb::DeviceTreeFilter {
 public:
  LoggingTree(std::shared_ptr<usb::DeviceTree> inner, SharedLog* log, uint32_t side, const uint32_t* command,
              uint32_t stallCommand)
      : DeviceTreeFilter(std::move(inner)), log_(log), side_(side), command_(command), stallCommand_(stallCommand) {}

 protected:
  std::shared_ptr<usb::UsbDevice> WrapDevice(usb::DevInst, std::shared_ptr<usb::UsbDevice> device) override {
    return std::make_shared<LoggingDevice>(std::move(device), log_, side_, command_, stallCommand_);
  }

 private:
  SharedLog* log_;
  uint32_t side_;
  const uint32_t* command_;
  uint32_t stallCommand_;
};

// One process's side: its own bench with one chip, the proxy opened on it,
// the chip attached and an extension-unit command object, with 64-byte data
// blocks unless `blockSize64` is false (then nothing is sent before the
// first command of the test).
class Side {
 public:
  Side(SharedLog* log, uint32_t side, uint32_t port, bool blockSize64 = true, uint32_t stallCommand = 0) {
    sim::DeviceConfig config;
    config.model = "QM840";
    config.storage = sim::StorageKind::Flash;
    config.port = port;
    bench_ = std::make_shared<sim::Bench>();
    bench_->AddDevice(config);
    auto backend = usb::sim::MakeBackend(bench_);
    tree_ = std::make_shared<LoggingTree>(backend.tree, log, side, &command, stallCommand);
    usb::SetBackend(tree_, backend.hotplug);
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
    if (blockSize64) ok_ = ok_ && unit_->ChangeDataControlSize(&size) == 1 && size == 64;
  }
  ~Side() {
    unit_.reset();
    protocol::Proxy().Close();
    usb::SetBackend(nullptr, nullptr);
  }
  bool Ok() const { return ok_; }
  protocol::CExtUnit& Unit() { return *unit_; }

  // A write of a pattern of this side and pair, read back and compared: two
  // commands, each with a number of its own in the log.
  bool WriteAndReadBack(uint32_t side) {
    std::vector<uint8_t> out(kLength), in(kLength);
    for (uint32_t i = 0; i < kLength; ++i) out[i] = static_cast<uint8_t>(side * 0x40 + pairs + i);
    ++command;
    if (unit_->WriteMem(kAddress, kLength, out.data(), nullptr, nullptr) != 0) return false;
    ++command;
    if (unit_->ReadMem(kAddress, kLength, in.data(), nullptr, nullptr) != 0) return false;
    ++pairs;
    return in == out;
  }

  uint32_t command = 0;  // number of the command running, for the log (0: set-up)
  uint32_t pairs = 0;    // write-and-read-back pairs done

 private:
  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  std::shared_ptr<sim::Bench> bench_;
  std::shared_ptr<LoggingTree> tree_;
  std::unique_ptr<protocol::FixedCommandDevice> device_;
  std::unique_ptr<protocol::CExtUnit> unit_;
  bool ok_ = false;
};

class CommandMutex : public testing::Test {
 protected:
  // The two processes of a test share this folder's command mutex and no
  // other test's.
  testsupport::PrivateRuntimeDirectory runtime_;

  void SetUp() override {
    void* p = mmap(nullptr, sizeof(SharedLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    log_ = new (p) SharedLog{};
  }
  void TearDown() override {
    if (log_) munmap(log_, sizeof(SharedLog));
  }

  // Runs write-and-read-back pairs (two commands each) until both sides did
  // kCommandsEach pairs and this side did one after a pair of the other had
  // ended, so that the common order changes hands at least twice however
  // the two processes are scheduled. 0 when every pair succeeded.
  int RunSide(uint32_t side, uint32_t port) {
    Side s(log_, side, port);
    if (!s.Ok()) return 2;
    log_->ready.fetch_add(1);
    while (log_->ready.load() < 2) std::this_thread::yield();
    const uint32_t other = 1 - side;
    bool afterOther = false;
    while (s.pairs < kCommandsEach || log_->done[other].load() < kCommandsEach || !afterOther) {
      if (s.pairs >= kMaxCommandsEach) return 3;
      const bool otherHadDone = log_->done[other].load() > 0;
      if (!s.WriteAndReadBack(side)) return 1;
      afterOther = afterOther || otherHadDone;
      log_->done[side].store(s.pairs);
      // A flow does work of its own between commands; without a pause the
      // side that releases the mutex takes it again before the waiter wakes.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return 0;
  }

  SharedLog* log_ = nullptr;
};

TEST_F(CommandMutex, CommandsOfTwoProcessesSerialiseWithoutInterleavingAndAllSucceed) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(RunSide(1, 4));
  const int mine = RunSide(0, 3);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(mine, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Each command's transfers form one unbroken run in the common order: the
  // other process sent nothing while a command was under way.
  const uint32_t n = log_->next.load();
  ASSERT_LE(n, kMaxEntries);
  uint32_t interleaved = 0, switches = 0, commands = 0;
  uint32_t runLength = 0;
  const Entry* runStart = nullptr;
  auto endRun = [&] {
    // The set-up's transfers (command 0) are not a command of the test.
    if (runStart && runStart->command != 0) {
      ++commands;
      if (runLength != kTransfersPerCommand) ++interleaved;
    }
  };
  for (uint32_t i = 0; i < n; ++i) {
    const Entry& e = log_->entries[i];
    if (!runStart || runStart->side != e.side || runStart->command != e.command) {
      endRun();
      if (runStart && runStart->side != e.side) ++switches;
      runStart = &e;
      runLength = 0;
    }
    ++runLength;
  }
  endRun();
  EXPECT_EQ(interleaved, 0u) << "commands whose transfers were split by the other process";
  EXPECT_EQ(commands, 2 * (log_->done[0].load() + log_->done[1].load()));
  // Each side ran a pair after one of the other had ended: the common order
  // changed hands at least twice.
  EXPECT_GE(switches, 2u);
  std::printf("[          ] %u commands in two processes, %u transfers, %u hand-overs between them\n", commands,
              n, switches);
}

TEST_F(CommandMutex, AHolderKilledMidCommandLeavesAnAbandonedMutexTheOtherProcessTakesOver) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The victim stops for ever inside the data phase of its read, owning
    // the command mutex.
    Side victim(log_, 1, 4, true, 1);
    if (!victim.Ok()) _exit(2);
    victim.command = 1;
    std::vector<uint8_t> buf(kLength);
    victim.Unit().ReadMem(kAddress, kLength, buf.data(), nullptr, nullptr);
    _exit(3);  // never reached while the test works
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log_->holding.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(log_->holding.load()) << "the victim never got inside its command";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  std::mutex traceMutex;
  std::vector<std::string> traces;
  diag::SetTraceObserver([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(traceMutex);
    traces.push_back(text);
  });
  {
    Side survivor(log_, 0, 3, false);
    ASSERT_TRUE(survivor.Ok());
    std::vector<uint8_t> buf(kLength);
    const uint32_t before = log_->next.load();
    // The command that finds the mutex abandoned takes it over and runs.
    EXPECT_EQ(survivor.Unit().ReadMem(kAddress, kLength, buf.data(), nullptr, nullptr), 0);
    EXPECT_GT(log_->next.load(), before);
    // It made it consistent and released it: the next commands run too.
    EXPECT_TRUE(survivor.WriteAndReadBack(0));
  }
  diag::SetTraceObserver(nullptr);
  bool abandoned = false;
  for (const auto& t : traces) abandoned = abandoned || t == "CExtUnitBase::ReadMem : WAIT_ABANDONED\n";
  EXPECT_TRUE(abandoned);
}

}  // namespace
