#include "diag/debug_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "diag/log.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/event.h"
#include "platform/paths.h"

namespace diag {

namespace {

struct CaptureState {
  std::mutex lock;  // guards thread and result between Start and Stop
  std::thread thread;
  std::atomic<uint32_t> stopFlag{0};
  std::atomic<uint32_t> result{0};
  // Manual-reset; set by the thread on every path on which it ends, so the
  // exit order never waits for a thread that gave up early.
  platform::Event exitEvent{true, false};
  int file = -1;  // DebugLog.txt, touched by the capture thread only
};
CaptureState g_capture;

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

uint32_t CaptureThread() {
  CaptureState& s = g_capture;
  if (s.file >= 0) ::close(s.file);
  // Never through a symbolic link; a FIFO without a reader fails the open
  // instead of blocking it.
  s.file = ::open((platform::ProgramDirectory() + "DebugLog.txt").c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (s.file < 0) return 0;

  platform::DbwinMonitor::Step failed{};
  auto monitor = platform::DbwinMonitor::Create(&failed);
  if (!monitor) {
    switch (failed) {
      case platform::DbwinMonitor::Step::BufferReadyEvent:
        std::printf("ERROR: CreateEvent DBWIN_BUFFER_READY\n");
        break;
      case platform::DbwinMonitor::Step::DataReadyEvent:
        std::printf("ERROR: CreateEvent DBWIN_DATA_READY\n");
        break;
      case platform::DbwinMonitor::Step::BufferMapping:
        std::printf("ERROR: CreateFileMapping DBWIN_BUFFER\n");
        break;
      case platform::DbwinMonitor::Step::MapView:
        std::printf("ERROR: MapViewOfFile\n");
        break;
    }
    std::fflush(stdout);
    ::close(s.file);
    s.file = -1;
    return 1;
  }

  // The buffer is offered once per message, at the top of the loop: a
  // second offer before the first message is read would let a second
  // writer overwrite it.
  const uint32_t ownPid = static_cast<uint32_t>(getpid());
  std::printf("Tracing PID: %d\n", static_cast<int>(ownPid));
  std::fflush(stdout);
  while (s.stopFlag.load() == 0) {
    monitor->SignalBufferReady();
    if (!monitor->WaitDataReady()) {
      std::printf("ERROR: WaitForSingleObject\n");
      std::fflush(stdout);
      ::close(s.file);
      s.file = -1;
      return 1;
    }
    if (monitor->WriterProcessId() == ownPid) {
      std::string_view text = monitor->Text();
      WriteAll(s.file, text.data(), text.size());
    }
  }
  // The wake-up message may arrive after the loop has seen the stop flag;
  // the monitor's end hands the buffer to every writer still waiting, so
  // none waits for a reader that has gone.
  monitor.reset();
  ::close(s.file);
  s.file = -1;
  return 0;
}

}  // namespace

bool StartDebugCapture() {
  std::lock_guard<std::mutex> g(g_capture.lock);
  if (g_capture.thread.joinable()) return false;
  g_capture.stopFlag = 0;
  g_capture.result = 0;
  g_capture.exitEvent.Reset();
  g_capture.thread = std::thread([] {
    g_capture.result = CaptureThread();
    g_capture.exitEvent.Set();
  });
  return true;
}

uint32_t StopDebugCapture() {
  std::lock_guard<std::mutex> g(g_capture.lock);
  if (!g_capture.thread.joinable()) return 0;
  g_capture.stopFlag = 1;
  DebugTrace("Exit Debug Thread");
  g_capture.exitEvent.Wait(platform::kInfinite);
  g_capture.exitEvent.Reset();
  g_capture.thread.join();
  return g_capture.result;
}

bool DebugCaptureRunning() {
  std::lock_guard<std::mutex> g(g_capture.lock);
  return g_capture.thread.joinable() && !g_capture.exitEvent.IsSet();
}

}  // namespace diag
