// The audio wake-keeper: keeps the first USB audio capture device out of
// runtime suspend while the window is open (setting RTD3) by opening a short
// capture stream on it (50 ms open, then closed) again and again, throwing
// the samples away. ALSA stands for the platform's audio stream interface.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace app {

inline constexpr uint32_t kCaptureCycleMs = 50;

// One capture endpoint: the PCM name (its endpoint ID) and description.
struct CaptureEndpoint {
  std::string name;
  std::string description;
};

// Capture-capable PCMs in the order ALSA lists them.
std::vector<CaptureEndpoint> ListCaptureEndpoints();
// Index of the first endpoint whose display text "description (name)"
// contains "USB" in any case; -1 when none does.
int PickUsbEndpoint(const std::vector<CaptureEndpoint>& endpoints);

// One capture stream on an endpoint: shared format (16-bit stereo at
// 48 kHz), a 50 ms capture buffer whose write index starts at 0 when the
// capturer is created and is never reset, and a capture thread per cycle.
class CAlsaCapture {
 public:
  explicit CAlsaCapture(std::string pcmName);
  ~CAlsaCapture();
  CAlsaCapture(const CAlsaCapture&) = delete;
  CAlsaCapture& operator=(const CAlsaCapture&) = delete;

  // Checks that the stream can be opened in the format; false after tracing.
  bool Initialize();
  // Opens the stream, allocates the 50 ms buffer and starts draining it.
  bool StartCycle();
  // Ends the drain, stops and closes the stream and frees the buffer.
  void StopCycle();
  void Shutdown();

  uint32_t FrameSize() const { return frameSize_; }
  size_t WriteIndex() const { return writeIndex_; }

 private:
  void CaptureThread();

  std::string pcmName_;
  snd_pcm_t* pcm_ = nullptr;
  uint32_t channels_ = 2;
  uint32_t rate_ = 48000;
  uint32_t frameSize_ = 4;
  std::vector<uint8_t> buffer_;
  std::atomic<size_t> writeIndex_{0};
  std::atomic<bool> shutdown_{false};
  std::thread thread_;
};

// CWakeUpThread: runs the capture loop on its own thread.
class CWakeUpThread {
 public:
  CWakeUpThread();
  // Stops the loop, waits for it and ends the thread (WM_QUIT).
  ~CWakeUpThread();
  CWakeUpThread(const CWakeUpThread&) = delete;
  CWakeUpThread& operator=(const CWakeUpThread&) = delete;

  // Thread start: clears the stop flag, resets the done event and runs the
  // capture loop.
  void Start();
  // The window's stop order: the loop ends after the current cycle.
  void SetStopFlag() { stopFlag_.store(1); }
  // Set when the capture loop has ended.
  platform::Event& DoneEvent() { return doneEvent_; }
  // Ends the idle thread after the loop (WM_QUIT).
  void Quit();

  // Finished capture cycles and the endpoint taken ("" when none).
  uint32_t Cycles() const { return cycles_.load(); }
  std::string PickedEndpoint();

 private:
  void CaptureLoop();

  std::atomic<int> stopFlag_{0};
  std::atomic<uint32_t> cycles_{0};
  platform::Event doneEvent_{true, false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::string picked_;
  std::thread thread_;
};

}  // namespace app
