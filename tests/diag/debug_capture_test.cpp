#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "diag_fixture.h"
#include "platform/event.h"

namespace {

// Waits until the capture thread has the channel set up, so that messages
// are not sent before a monitor runs: the buffer exists and the monitor
// holds its lock (a writer that finds the buffer unlocked sends nothing).
void WaitForMonitor() {
  for (int i = 0; i < 20000; ++i) {
    int fd = shm_open(platform::DbwinObjectName("DBWIN_BUFFER").c_str(), O_RDWR, 0);
    if (fd >= 0) {
      const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (!held) flock(fd, LOCK_UN);
      close(fd);
      if (held) return;
    }
    usleep(1000);
  }
  FAIL() << "no monitor came up";
}

TEST_F(DiagTest, OwnMessagesReachDebugLogAndOtherProcessesAreSkipped) {
  {
    std::ofstream stale(dir_ + "/DebugLog.txt");
    stale << "from an earlier run\n";
  }
  ASSERT_TRUE(diag::StartDebugCapture());
  WaitForMonitor();

  diag::DebugTrace("abc  \n\n");
  pid_t child = fork();
  if (child == 0) {
    platform::OutputDebugStringA("from another process\r\n");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  diag::DebugTrace("Waiting>>>\n");
  EXPECT_TRUE(diag::DebugCaptureRunning());
  EXPECT_EQ(diag::StopDebugCapture(), 0u);
  EXPECT_FALSE(diag::DebugCaptureRunning());

  // The wake-up line is caught only when the thread was still waiting.
  EXPECT_THAT(ReadFile(dir_ + "/DebugLog.txt"),
              testing::AnyOf("abc\r\nWaiting>>>\r\n", "abc\r\nWaiting>>>\r\nExit Debug Thread\r\n"));
}

TEST_F(DiagTest, TraceLinesAlsoTravelToTheDebuggerOutputInTheAnsiCodePage) {
  ASSERT_TRUE(diag::StartDebugCapture());
  WaitForMonitor();
  diag::LogInit();
  {
    diag::TraceScope scope("CMpFlow::MP_OpenDevice");
    diag::TraceText(scope, "\xE2\x82\xAC 5\n");  // the euro sign is 0x80 in the code page
  }
  diag::LogClose();
  diag::StopDebugCapture();
  char tag[32];
  std::snprintf(tag, sizeof tag, "(%X-950):", static_cast<unsigned>(gettid()));
  std::string t(tag);
  std::string log = ReadFile(dir_ + "/DebugLog.txt");
  EXPECT_EQ(log.substr(0, log.find("Exit Debug Thread")),
            t + "CMpFlow::MP_OpenDevice:> START --->>>\r\n\x80 5\r\n" + t + "CMpFlow::MP_OpenDevice:> EXIT <<<---\r\n");
}

TEST_F(DiagTest, StopHandsTheBufferToEveryWriterOfTheProcessThatStillWaits) {
  ASSERT_TRUE(diag::StartDebugCapture());
  WaitForMonitor();
  const uint64_t timedOutBefore = platform::DbwinWriterCountsNow().timedOut;
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!done) {
        diag::DebugTrace("busy\n");
        ++sent;
      }
    });
  }
  while (sent < 40) std::this_thread::yield();
  EXPECT_EQ(diag::StopDebugCapture(), 0u);
  done = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(platform::DbwinWriterCountsNow().timedOut, timedOutBefore);
  EXPECT_EQ(platform::DbwinWriterCountsNow().waiting, 0u);
}

TEST_F(DiagTest, CaptureSetUpFailureEndsTheThreadAndStopStillReturns) {
  // A live monitor of this channel already owns the objects. It never hands
  // the buffer over, so the wake-up message waits out the standard bound.
  platform::SetDbwinWriterWait(0);
  platform::DbwinMonitor::Step failed{};
  auto other = platform::DbwinMonitor::Create(&failed);
  ASSERT_TRUE(other);
  ASSERT_TRUE(diag::StartDebugCapture());
  for (int i = 0; i < 2000 && diag::DebugCaptureRunning(); ++i) usleep(1000);
  EXPECT_FALSE(diag::DebugCaptureRunning());
  EXPECT_EQ(diag::StopDebugCapture(), 1u);
}

TEST_F(DiagTest, MonitorReplacesObjectsLeftByAMonitorThatDied) {
  pid_t child = fork();
  if (child == 0) {
    platform::DbwinMonitor::Step failed{};
    auto m = platform::DbwinMonitor::Create(&failed);
    _exit(m ? 0 : 1);  // ends without the monitor's clean-up
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The leftovers are still there, but nobody holds them: no wait, no error.
  diag::DebugTrace("lost\n");
  platform::DbwinMonitor::Step failed{};
  auto m = platform::DbwinMonitor::Create(&failed);
  EXPECT_TRUE(m);
}

}  // namespace
