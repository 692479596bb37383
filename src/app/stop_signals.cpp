#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "app/exit_code.h"
#include "app/run_codes.h"
#include "core/status.h"
#include "core/thread_flag.h"

namespace app {

namespace {

std::mutex g_mutex;
std::function<void()> g_handler;
std::thread g_watcher;
std::atomic<bool> g_received{false};
std::atomic<bool> g_ending{false};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal or SSH session: the operator is gone, as with SIGTERM.
  sigaddset(&set, SIGHUP);
  return set;
}

void Watch() {
  const sigset_t set = StopSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (g_ending.load()) return;
    // The second signal ends the run at once: one that came after the first
    // was taken, or one already pending beside it. The pending one is taken
    // here, before the job hears of the first, so that no scheduling lets
    // the job print or record its outcome first.
    const timespec now{0, 0};
    if (g_received.exchange(true) || sigtimedwait(&set, nullptr, &now) > 0) {
      // The operator does not want to wait for the job.
      _exit(ExitStatusFromCode(core::ExitCodeFromLastError(core::status::kStopped)));
    }
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> g(g_mutex);
      handler = g_handler;
    }
    if (handler) {
      handler();
    } else {
      RequestCommandLineStop();
    }
  }
}

}  // namespace

std::shared_ptr<core::CThreadFlag> CommandLineStopFlag() {
  static const std::shared_ptr<core::CThreadFlag> flag = std::make_shared<core::CThreadFlag>();
  return flag;
}

void StartStopSignalWatch() {
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_received = false;
  g_ending = false;
  g_watcher = std::thread(Watch);
}

void EndStopSignalWatch() {
  if (!g_watcher.joinable()) return;
  g_ending = true;
  // The signals stay blocked in this thread, so this one reaches the watcher.
  pthread_kill(g_watcher.native_handle(), SIGTERM);
  g_watcher.join();
}

bool StopSignalReceived() { return g_received.load(); }

void SetStopSignalHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_handler = std::move(handler);
}

void RequestCommandLineStop() { CommandLineStopFlag()->SetCancelRequested(1); }

}  // namespace app
