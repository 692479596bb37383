// The debug-output channel's hand-over between writers and a monitor.
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class DebugOutputHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDbwinNamespace("handover" + std::to_string(getpid()));
    // Far beyond any scheduling delay: a writer that waits it out was
    // forgotten by the monitor, not delayed by the machine.
    platform::SetDbwinWriterWait(120000);
  }
  void TearDown() override {
    platform::SetDbwinWriterWait(0);
    platform::SetDbwinNamespace("");
  }

  // Waits until `n` writers of this process wait for the buffer (the bound
  // only keeps a broken run from hanging).
  static bool WaitForWaitingWriters(uint64_t n) {
    for (int i = 0; i < 60000; ++i) {
      if (platform::DbwinWriterCountsNow().waiting == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(DebugOutputHandOver, AMonitorThatEndsWakesEveryWriterStillWaiting) {
  platform::DbwinMonitor::Step failed{};
  auto monitor = platform::DbwinMonitor::Create(&failed);
  ASSERT_TRUE(monitor);
  const uint64_t timedOutBefore = platform::DbwinWriterCountsNow().timedOut;

  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) writers.emplace_back([] { platform::OutputDebugStringA("w"); });
  ASSERT_TRUE(WaitForWaitingWriters(3));

  // One writer gets the buffer; two still wait when the monitor ends.
  monitor->SignalBufferReady();
  ASSERT_TRUE(monitor->WaitDataReady());
  EXPECT_EQ(monitor->Text(), "w");
  EXPECT_EQ(monitor->WriterProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(platform::DbwinWriterCountsNow().waiting, 2u);
  monitor.reset();

  for (auto& t : writers) t.join();
  const platform::DbwinWriterCounts after = platform::DbwinWriterCountsNow();
  EXPECT_EQ(after.waiting, 0u);
  EXPECT_EQ(after.timedOut, timedOutBefore);
  // With no monitor a writer returns at once.
  platform::OutputDebugStringA("nobody reads this");
  EXPECT_EQ(platform::DbwinWriterCountsNow().timedOut, timedOutBefore);
}

}  // namespace
