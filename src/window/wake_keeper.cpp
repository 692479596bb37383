// The audio wake-keeper on ALSA.
#include "window/wake_keeper.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "diag/log.h"
#include "platform/clock.h"

namespace app {

namespace {

// Latency passed to snd_pcm_set_params, in microseconds: 20 ms.
constexpr uint32_t kEngineLatencyUs = 20000;
// Length of each snd_pcm_wait slice in ms. The capture thread checks shutdown_ at least this
// often, which bounds how long StopCycle's join waits.
constexpr int kWaitSliceMs = 20;
constexpr size_t kDisplayTextMax = 256;

// ALSA returns a heap string that the caller must free, or null for a missing key. Null becomes
// "", which callers read as absent.
std::string Hint(void* hint, const char* key) {
  char* v = snd_device_name_get_hint(hint, key);
  std::string out = v ? v : "";
  std::free(v);
  return out;
}

bool ContainsUsb(const std::string& text) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find("USB") != std::string::npos;
}

// Only the first line of the description is used, "Unknown" replaces an empty one, and the result
// is cut at 256 bytes. For example, description "USB Audio\nCapture" with name "hw:1" gives "USB
// Audio (hw:1)".
std::string DisplayText(const CaptureEndpoint& e) {
  std::string desc = e.description;
  // Descriptions may run over several lines; the first names the device.
  const size_t nl = desc.find('\n');
  if (nl != std::string::npos) desc = desc.substr(0, nl);
  std::string text = (desc.empty() ? std::string("Unknown") : desc) + " (" + e.name + ")";
  if (text.size() > kDisplayTextMax) text.resize(kDisplayTextMax);
  return text;
}

}  // namespace

// The -1 asks ALSA for hints on every card. Entries with no IOID hint work in both directions and
// are kept, like "Input" ones; "Output" entries and unnamed ones are skipped. A hint error gives
// an empty list.
std::vector<CaptureEndpoint> ListCaptureEndpoints() {
  std::vector<CaptureEndpoint> out;
  void** hints = nullptr;
  const int err = snd_device_name_hint(-1, "pcm", &hints);
  if (err < 0) {
    diag::DebugTrace("Unable to retrieve device collection: %x\n", static_cast<unsigned>(err));
    return out;
  }
  for (void** h = hints; *h != nullptr; ++h) {
    const std::string io = Hint(*h, "IOID");
    if (!io.empty() && io != "Input") continue;
    CaptureEndpoint e{Hint(*h, "NAME"), Hint(*h, "DESC")};
    if (e.name.empty()) continue;
    out.push_back(std::move(e));
  }
  snd_device_name_free_hint(hints);
  diag::DebugTrace("deviceCount is %d\n", static_cast<int>(out.size()));
  return out;
}

// Matching is done on the display text, so "USB" in the description's first line or in the name
// counts, unless truncation has cut it off.
int PickUsbEndpoint(const std::vector<CaptureEndpoint>& endpoints) {
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const std::string text = DisplayText(endpoints[i]);
    diag::DebugTrace("deviceName is %s\n", text.c_str());
    if (ContainsUsb(text)) return static_cast<int>(i);
  }
  return -1;
}

// ---- one capture stream

CAlsaCapture::CAlsaCapture(std::string pcmName) : pcmName_(std::move(pcmName)) {}

CAlsaCapture::~CAlsaCapture() { Shutdown(); }

// Opens the PCM only to check that it accepts 16-bit interleaved capture at channels_ and rate_
// with resampling allowed, then closes it; StartCycle opens it again. frameSize_ is bytes per
// frame: 2 channels × 2 bytes = 4.
bool CAlsaCapture::Initialize() {
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, pcmName_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) {
    diag::DebugTrace("Unable to activate audio client: %x.\n", static_cast<unsigned>(err));
    return false;
  }
  err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels_, rate_, 1,
                           kEngineLatencyUs);
  snd_pcm_close(pcm);
  if (err < 0) {
    diag::DebugTrace("Unable to get mix format on audio client: %x.\n", static_cast<unsigned>(err));
    diag::DebugTrace("Failed to load the mix format \n");
    return false;
  }
  frameSize_ = channels_ * 2;
  return true;
}

bool CAlsaCapture::StartCycle() {
  // rate × frame size / 20 is 50 ms of audio: 48000 × 4 / 20 = 9600 bytes.
  buffer_.assign(static_cast<size_t>(rate_) * frameSize_ / 20, 0);
  int err = snd_pcm_open(&pcm_, pcmName_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err >= 0)
    err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels_, rate_, 1,
                             kEngineLatencyUs);
  if (err >= 0) err = snd_pcm_start(pcm_);
  if (err < 0) {
    diag::DebugTrace("Unable to start capture client: %x.\n", static_cast<unsigned>(err));
    diag::DebugTrace("Record Start Fail\n");
    // Any failure closes whatever was opened and frees the buffer, leaving pcm_ null so that
    // StopCycle has nothing to close.
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
    buffer_.clear();
    return false;
  }
  // The previous StopCycle left shutdown_ true. It must be cleared before the thread starts, or
  // the thread would return at once.
  shutdown_.store(false);
  try {
    thread_ = std::thread([this] { CaptureThread(); });
  } catch (const std::system_error& e) {
    diag::DebugTrace("Unable to create transport thread: %x.", static_cast<unsigned>(e.code().value()));
    diag::DebugTrace("Record Start Fail\n");
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    buffer_.clear();
    return false;
  }
  return true;
}

void CAlsaCapture::StopCycle() {
  // The thread is joined before snd_pcm_drop and snd_pcm_close, so it is no longer using pcm_.
  // When no cycle is running this only clears the buffer, so the destructor's call after a
  // StopCycle does nothing harmful.
  shutdown_.store(true);
  if (thread_.joinable()) thread_.join();
  if (pcm_ != nullptr) {
    const int err = snd_pcm_drop(pcm_);
    if (err < 0) diag::DebugTrace("Unable to stop audio client: %x\n", static_cast<unsigned>(err));
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  buffer_.clear();
}

void CAlsaCapture::Shutdown() { StopCycle(); }

void CAlsaCapture::CaptureThread() {
  // One packet is 20 ms: 48000 × 4 / 50 = 3840 bytes, which is 960 frames.
  std::vector<uint8_t> packet(static_cast<size_t>(rate_) * frameSize_ / 50);
  const snd_pcm_uframes_t packetFrames = packet.size() / frameSize_;
  while (!shutdown_.load()) {
    // Negative results, such as an overrun, are recovered quietly and the stream is restarted.
    // Only an error that recovery cannot handle ends the thread early, and StopCycle still closes
    // the stream.
    const int ready = snd_pcm_wait(pcm_, kWaitSliceMs);
    if (ready < 0) {
      if (snd_pcm_recover(pcm_, ready, 1) < 0) break;
      snd_pcm_start(pcm_);
      continue;
    }
    // Zero means the slice timed out, so the loop rechecks shutdown_. An -EAGAIN from the
    // non-blocking read is also retried.
    if (ready == 0) continue;
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, packet.data(), packetFrames);
    if (got == -EAGAIN) continue;
    if (got < 0) {
      if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) break;
      snd_pcm_start(pcm_);
      continue;
    }
    // Whole frames only, as many as still fit; the rest of the packet is
    // dropped.
    const size_t index = writeIndex_.load();
    // Room is counted in whole frames left after index. An index at or past the end gives 0, and
    // the packet is discarded.
    const size_t room = (buffer_.size() - std::min(index, buffer_.size())) / frameSize_;
    const size_t frames = std::min(static_cast<size_t>(got), room);
    if (frames > 0) std::memcpy(buffer_.data() + index, packet.data(), frames * frameSize_);
    writeIndex_.store(index + frames * frameSize_);
  }
}

// ---- the wake-keeper thread

CWakeUpThread::CWakeUpThread() = default;

// The stop flag is set first so that CaptureLoop leaves after the current cycle. Quit then
// releases the parked thread and joins it, which can take up to one cycle.
CWakeUpThread::~CWakeUpThread() {
  SetStopFlag();
  Quit();
}

// Returns at once while a thread exists, even one that has finished its loop and is parked. The
// thread runs CaptureLoop and then waits on cv_ until Quit sets quit_.
void CWakeUpThread::Start() {
  if (thread_.joinable()) return;
  stopFlag_.store(0);
  doneEvent_.Reset();
  thread_ = std::thread([this] {
    CaptureLoop();
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return quit_; });
  });
}

void CWakeUpThread::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex before notifying, so the thread's wait predicate cannot miss it.
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Locked because CaptureLoop writes picked_ on the other thread; the value is "" until an endpoint
// is picked.
std::string CWakeUpThread::PickedEndpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  return picked_;
}

// Picks the first USB capture endpoint, then repeats cycles until the stop flag is set: open and
// start (StartCycle), sleep kCaptureCycleMs, stop and close, count. The flag is checked only
// between cycles, and a failed Initialize or StartCycle ends the loop.
void CWakeUpThread::CaptureLoop() {
  const std::vector<CaptureEndpoint> endpoints = ListCaptureEndpoints();
  const int index = PickUsbEndpoint(endpoints);
  if (index >= 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      picked_ = endpoints[static_cast<size_t>(index)].name;
    }
    CAlsaCapture capture(endpoints[static_cast<size_t>(index)].name);
    if (!capture.Initialize()) {
      diag::DebugTrace("Record Start Fail Initialize\n");
    } else {
      while (stopFlag_.load() == 0) {
        if (!capture.StartCycle()) break;
        diag::DebugTrace(".");
        platform::Sleep(kCaptureCycleMs);
        diag::DebugTrace("\n");
        capture.StopCycle();
        cycles_.fetch_add(1);
      }
    }
    capture.Shutdown();
  }
  // Set on every path, including when no USB endpoint was found, so anything waiting on DoneEvent
  // wakes.
  doneEvent_.Set();
}

}  // namespace app
