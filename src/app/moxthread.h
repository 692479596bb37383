// The worker thread of the window front end: one thread with its own message
// queue that runs every device job of the window one at a time, in the order
// the jobs were posted, and reports only by posting window messages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace app {

// What the download job needs from the window that posted it. Called on the
// worker thread: every member must be safe to call from there and must not
// wait for the window thread.
class CMoxJobWindow {
 public:
  virtual ~CMoxJobWindow() = default;
  virtual void DisableStartButton() = 0;
  virtual bool LoopTestOn() = 0;
  virtual int LoopsLeft() = 0;
  virtual void SetCounterText(const std::string& text) = 0;
  // Posts the simulated click on the start button (WM_COMMAND 1003).
  virtual void PostStartClick() = 0;
  // Count of UM_FAIL reports posted to the window so far.
  virtual uint64_t FailuresPosted() = 0;
};

// Holds back the window messages of a device-list job until the worker has
// finished with the list, so that the window sees the storage kind and OTP
// usage of the chosen device together with its device information.
class CReportHold {
 public:
  virtual ~CReportHold() = default;
  virtual void Hold() = 0;
  virtual void Release() = 0;
};

// After a device search: the storage kind named by the chosen image (window
// mode included) and, for OTP, the used OTP bytes of the chosen device.
void ApplyChosenImageStorageKind();

class CMoxThread {
 public:
  // hold may be null.
  explicit CMoxThread(CReportHold* hold = nullptr);
  // Ends the thread as WM_QUIT does and waits for it.
  ~CMoxThread();
  CMoxThread(const CMoxThread&) = delete;
  CMoxThread& operator=(const CMoxThread&) = delete;

  // Thread start: the message loop runs from here on.
  void Start();
  // PostThreadMessage: queues the message and returns at once. False when
  // the thread has already ended.
  bool PostThreadMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // True once the message loop has ended and the exit report was posted.
  bool Finished();
  // True while no job runs and none waits: nothing uses the programmer.
  bool Idle();
  // Called on the worker thread each time it has become idle (set before
  // Start).
  void SetIdleNotice(std::function<void()> notice);
  // Waits for the thread (after WM_QUIT).
  void Join();

  // Result of the last download job (non-zero = success).
  int LastJobResult();

 private:
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  void Run();
  void Dispatch(const Message& m);
  void OnDownload(CMoxJobWindow* window);
  void OnFwVersion();
  void OnRefreshDevices(uint32_t argument);
  void OnSelectDevice();
  void OnCloseDevice();
  template <typename Job>
  void ListJob(Job job);

  CReportHold* hold_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  bool ended_ = false;
  bool started_ = false;
  bool running_ = false;  // a job is in hand
  std::function<void()> idleNotice_;
  int lastJobResult_ = 0;
  CMoxJobWindow* jobWindow_ = nullptr;
  std::thread thread_;
};

}  // namespace app
