// CMoxThread: the window's worker thread and its jobs.
#include "app/moxthread.h"

#include "app/image_storage_kind.h"
#include "app/serial_source.h"
#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "diag/log.h"
#include "flows/programmer.h"
#include "image/image_record.h"
#include "platform/clock.h"
#include "protocol/proxy_connection.h"
#include "settings/app_settings.h"

namespace app {

namespace {

constexpr uint32_t kNextLoopDelayMs = 1000;

}  // namespace

// Runs after every device-list job. Each early return leaves the storage kind as it was: when
// there is no programmer, no image path, or an image that is unreadable or has no signed area.
void ApplyChosenImageStorageKind() {
  flows::CDevFlow* p = flows::CurrentProgrammer();
  if (p == nullptr) return;
  const std::string path = p->m_image.ImagePath();
  if (path.empty()) return;
  const int kind = StorageKindOfImageFile(path);
  if (kind < 0) return;
  core::SetStorageKind(static_cast<core::StorageKind>(kind));
  if (kind != static_cast<int>(core::StorageKind::OTP)) return;
  // The OTP password is asked only when the chip's OTP already holds data,
  // which only the chip can tell.
  if (p->m_sel.deviceIndex < 0 || p->IsConnected()) return;
  if (p->Dev_OpenDeviceForMultiCamera()) {
    p->m_sel.otpUsage = p->MP_OTPGetUsage();
    p->DEV_CloseDevice();
  }
}

CMoxThread::CMoxThread(CReportHold* hold) : hold_(hold) {}

// WM_QUIT is queued behind any waiting jobs, so the destructor waits for all of them to run. If
// the thread was never started, nothing is joinable and Join returns at once.
CMoxThread::~CMoxThread() {
  PostThreadMessage(core::WM_QUIT);
  Join();
}

void CMoxThread::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Start is ignored, so only one thread ever serves the queue.
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

bool CMoxThread::PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once WM_QUIT has been taken, posts are refused, so no job waits in a queue that no thread
    // reads.
    if (ended_) return false;
    queue_.push_back({message, wParam, lParam});
  }
  cv_.notify_one();
  return true;
}

bool CMoxThread::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

void CMoxThread::Join() {
  // Joining from the worker itself would deadlock, so that case is skipped, for example when the
  // destructor runs on the worker thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool CMoxThread::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  // running_ covers the gap between taking a message and finishing it, so an empty queue alone
  // does not mean idle.
  return !running_ && queue_.empty();
}

void CMoxThread::SetIdleNotice(std::function<void()> notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  idleNotice_ = std::move(notice);
}

int CMoxThread::LastJobResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastJobResult_;
}

void CMoxThread::Run() {
  for (;;) {
    Message m;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return !queue_.empty(); });
      m = queue_.front();
      queue_.pop_front();
      // WM_QUIT discards everything queued behind it and ends the loop; jobs queued before it have
      // already run.
      if (m.message == core::WM_QUIT) {
        ended_ = true;
        queue_.clear();
        break;
      }
      running_ = true;
    }
    Dispatch(m);
    std::function<void()> notice;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      // The notice is copied under the lock and called after the lock is released, and only when
      // nothing else is waiting. So it may post new jobs without deadlocking.
      if (queue_.empty()) notice = idleNotice_;
    }
    if (notice) notice();
  }
  // Thread exit: the window closes when it hears of it.
  core::PostToWindow(core::UM_WORKER_EXIT, 0, 0);
}

void CMoxThread::Dispatch(const Message& m) {
  switch (m.message) {
    case core::UM_JOB_DOWNLOAD:
      // wParam carries the posting window's pointer, which is dereferenced for the whole job.
      OnDownload(reinterpret_cast<CMoxJobWindow*>(m.wParam));
      break;
    case core::UM_JOB_FW_VERSION:
      OnFwVersion();
      break;
    case core::UM_JOB_REFRESH_DEVICES:
      OnRefreshDevices(static_cast<uint32_t>(m.wParam));
      break;
    case core::UM_JOB_SELECT_DEVICE:
      OnSelectDevice();
      break;
    case core::UM_JOB_CLOSE_DEVICE:
      OnCloseDevice();
      break;
    default:
      break;
  }
}

void CMoxThread::OnDownload(CMoxJobWindow* window) {
  diag::TraceScope trace("CMoxThread::OnDownload");
  flows::CDevFlow* p = flows::CurrentProgrammer();
  if (p == nullptr || window == nullptr) return;
  p->PrepareResetFlags();
  jobWindow_ = window;
  p->DEV_CloseDevice();
  // The device is closed and reopened, so each download starts from a fresh open. If the open
  // fails, the job ends with no report and leaves lastJobResult_ unchanged.
  if (!p->Dev_OpenDeviceForMultiCamera()) return;
  window->DisableStartButton();
  diag::TraceLine(trace, "Start Download\n");
  p->m_dwAccessFlags = 0x40;
  // Failures posted during the download are found by comparing against this snapshot.
  const uint64_t failuresBefore = window->FailuresPosted();
  // The generator's number is issued before the download may change the
  // unit; the window chose it, and a crash after this line never lets the
  // next unit get it too.
  SerialChoice serial;
  if (SerialNumbersOn() && GeneratorOn()) {
    serial.origin = SerialOrigin::Generator;
    serial.serial = p->m_image.record().serialNumber;
    p->m_image.record().storageTouched = false;
    // When issuing fails, the record's serial is cleared and kSaveSnFail is posted as a failure;
    // no download runs.
    if (!IssueSerial(serial, p->m_sel.portNo)) {
      diag::TraceText(trace, "----------------: ");
      diag::TraceText(trace, "%s\n", serial.message.c_str());
      p->m_image.record().serialNumber.clear();
      core::PostToWindow(core::UM_FAIL, core::status::kSaveSnFail, 0);
      return;
    }
    p->m_image.record().serialNumber = serial.serial;
  }
  // A download that posted a failure on its way failed, even when it went
  // on to a pass: the loop test does not go on after it.
  int result = p->DEV_Download();
  if (window->FailuresPosted() != failuresBefore) result = 0;
  // The programmer is fetched again after the download. The serial is settled as Pass on success,
  // as Fail when the storage was touched, and otherwise as Unused. No settle happens when no
  // programmer is current.
  if (flows::CDevFlow* after = flows::CurrentProgrammer()) {
    const bool touched = after->m_image.record().storageTouched;
    SettleSerial(serial, result != 0 ? SerialOutcome::Pass : touched ? SerialOutcome::Fail : SerialOutcome::Unused);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastJobResult_ = result;
  }
  diag::TraceLine(trace, "End Download\n");
  if (!window->LoopTestOn()) return;
  const int left = window->LoopsLeft();
  // With 3 loops left and a pass, the job waits 1 s and clicks start again. With 0 left, it shows
  // "Left : 0" and posts UM_STEP. A failure with loops left ends the chain.
  if (result != 0 && left > 0) {
    diag::TraceLine(trace, "Auto next loop text\n");
    platform::Sleep(kNextLoopDelayMs);
    window->PostStartClick();
  }
  if (left == 0) {
    window->SetCounterText("Left : 0");
    core::PostToWindow(core::UM_STEP, 0, 0);
  }
}

void CMoxThread::OnFwVersion() {
  diag::TraceScope trace("CMoxThread::OnFwVersion");
  flows::CDevFlow* p = flows::CurrentProgrammer();
  if (p == nullptr) return;
  bool read = false;
  // The version is read only when the open succeeded, a connection exists and the proxy is open;
  // the device is closed in every case.
  if (p->Dev_OpenDeviceForMultiCamera() && p->IsConnected() && protocol::Proxy().IsOpen()) {
    p->MP_GetDeviceFWVer();
    read = true;
  }
  p->DEV_CloseDevice();
  // lParam 1: showing a version never starts a run by itself.
  if (read)
    core::PostToWindow(core::UM_DEVICE_INFO, core::status::kCheckDeviceInfoSucceed, 1);
  else
    core::PostToWindow(core::UM_DEVICE_INFO, core::status::kDetectDeviceFail, 0);
}

template <typename Job>
void CMoxThread::ListJob(Job job) {
  // The hold spans both the list job and the storage-kind step, so the window receives the list
  // reports together with the kind and the OTP usage.
  if (hold_) hold_->Hold();
  job();
  ApplyChosenImageStorageKind();
  if (hold_) hold_->Release();
}

void CMoxThread::OnRefreshDevices(uint32_t argument) {
  flows::CDevFlow* p = flows::CurrentProgrammer();
  if (p == nullptr) return;
  ListJob([&] { p->DEV_GetDeviceListForAllInOne(argument); });
}

void CMoxThread::OnSelectDevice() {
  flows::CDevFlow* p = flows::CurrentProgrammer();
  if (p == nullptr) return;
  ListJob([&] { p->DEV_GetDeviceListAfterReset(); });
}

void CMoxThread::OnCloseDevice() {
  if (flows::CDevFlow* p = flows::CurrentProgrammer()) p->DEV_CloseDevice();
}

}  // namespace app
