/*
 * Carries reports from the flows to the main window and keeps the last status code. A window
 * registers a WindowSink, and the device notice is stored under the same mutex. PostToWindow
 * forwards each message to the current sink and then updates LastErrorCode, clearing it for the
 * success codes ClearsLastErrorCode lists.
 */
#include "core/report.h"

#include <mutex>
#include <utility>

#include "core/status.h"

namespace core {

namespace {
std::mutex g_sinkMutex;
std::shared_ptr<WindowSink> g_sink;
std::string g_deviceNotice;  // under g_sinkMutex
}  // namespace

void SetDeviceNotice(const std::string& text) {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  g_deviceNotice = text;
}

std::string TakeDeviceNotice() {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  // Reading and emptying happen under one lock, so each notice is returned at most once even with
  // two callers.
  return std::exchange(g_deviceNotice, std::string());
}

std::shared_ptr<WindowSink> SetWindowSink(std::shared_ptr<WindowSink> sink) {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  // The old sink is moved out under the lock and returned, so its last release happens in the
  // caller, outside g_sinkMutex.
  std::shared_ptr<WindowSink> previous = std::move(g_sink);
  g_sink = std::move(sink);
  return previous;
}

std::shared_ptr<WindowSink> CurrentWindowSink() {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  // The copy keeps the sink alive while a caller posts to it, even if SetWindowSink replaces it on
  // another thread meanwhile.
  return g_sink;
}

bool ClearsLastErrorCode(int32_t code) {
  switch (code) {
    case status::kReadFlashCodeSucceed:
    case status::kFirmwareUpdateSucceed:
    case status::kReadEepromCodeSucceed:
    case status::kDownloadEepromCodeSucceed:
    case status::kCheckDeviceInfoSucceed:
    case status::kReadMtpCodeSucceed:
    case status::kDownloadMtpCodeSucceed:
    case status::kReadOtpSucceed:
    case status::kDownloadOtpSucceed:
    // The erase jobs pass with these; without them a passing erase would
    // leave its own code behind as a failure.
    case status::kEraseFlashCodeSucceed:
    case status::kEraseEepromCodeSucceed:
      return true;
    default:
      return false;
  }
}

void PostToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The post is made before LastErrorCode changes and outside the lock, because the sink is a
  // copy.
  if (std::shared_ptr<WindowSink> sink = CurrentWindowSink()) sink->Post(message, wParam, lParam);
  int32_t code;
  if (message == UM_WORKER_EXIT) {
    code = LastErrorCode();
  } else {
    code = static_cast<int32_t>(wParam);
    SetLastErrorCode(code);
  }
  // For example, UM_PASS with 41755 first stores 41755 and then clears it to 0, while UM_FAIL with
  // 41704 keeps 41704 for the exit code.
  if (ClearsLastErrorCode(code)) SetLastErrorCode(0);
}

const char* MessageName(uint32_t message) {
  switch (message) {
    case UM_WORKER_EXIT:
      return "UM_WORKER_EXIT";
    case UM_PROGRESS:
      return "UM_PROGRESS";
    case UM_FAIL:
      return "UM_FAIL";
    case UM_PASS:
      return "UM_PASS";
    case UM_STEP:
      return "UM_STEP";
    case UM_DEVICE_INFO:
      return "UM_DEVICE_INFO";
    case UM_DEVICE_OPENED:
      return "UM_DEVICE_OPENED";
    case UM_JOB_DOWNLOAD:
      return "UM_JOB_DOWNLOAD";
    case UM_JOB_FW_VERSION:
      return "UM_JOB_FW_VERSION";
    case UM_JOB_REFRESH_DEVICES:
      return "UM_JOB_REFRESH_DEVICES";
    case UM_JOB_SELECT_DEVICE:
      return "UM_JOB_SELECT_DEVICE";
    case UM_JOB_CLOSE_DEVICE:
      return "UM_JOB_CLOSE_DEVICE";
    case WM_QUIT:
      return "WM_QUIT";
    case WM_COMMAND:
      return "WM_COMMAND";
    default:
      return "(unknown)";
  }
}

}  // namespace core
