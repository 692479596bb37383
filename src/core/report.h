// The message protocol between the flows and the front ends: the window and
// thread message values, and PostToWindow, the one operation through which
// every flow reports and which keeps LastErrorCode up to date.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace core {

inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_USER = 0x0400;

// Window messages (to the main window).
inline constexpr uint32_t UM_WORKER_EXIT = WM_USER + 18;    // 1042
inline constexpr uint32_t UM_PROGRESS = WM_USER + 19;       // 1043, wParam percent
inline constexpr uint32_t UM_FAIL = WM_USER + 20;           // 1044, wParam status code
inline constexpr uint32_t UM_PASS = WM_USER + 22;           // 1046, wParam status code
inline constexpr uint32_t UM_STEP = WM_USER + 23;           // 1047, wParam status code or 0
inline constexpr uint32_t UM_DEVICE_INFO = WM_USER + 24;    // 1048
inline constexpr uint32_t UM_DEVICE_OPENED = WM_USER + 31;  // 1055
// Thread messages (to the worker).
inline constexpr uint32_t UM_JOB_DOWNLOAD = WM_USER + 49;         // 1073
inline constexpr uint32_t UM_JOB_FW_VERSION = WM_USER + 58;       // 1082
inline constexpr uint32_t UM_JOB_REFRESH_DEVICES = WM_USER + 60;  // 1084
inline constexpr uint32_t UM_JOB_SELECT_DEVICE = WM_USER + 61;    // 1085
inline constexpr uint32_t UM_JOB_CLOSE_DEVICE = WM_USER + 65;     // 1089

// The main window as the flows see it: messages are posted, never sent, so
// Post must queue and return without waiting for the window.
class WindowSink {
 public:
  virtual ~WindowSink() = default;
  virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// The main window's slot: set by the window while it is open, null in
// command-line mode. Returns the previous sink.
std::shared_ptr<WindowSink> SetWindowSink(std::shared_ptr<WindowSink> sink);
std::shared_ptr<WindowSink> CurrentWindowSink();

// True for the codes whose report clears LastErrorCode: the nine success
// codes of the final reports and the two erase successes.
bool ClearsLastErrorCode(int32_t code);

// Posts the message to the main window when there is one, then updates
// LastErrorCode: UM_WORKER_EXIT leaves it as it is (the message carries it),
// any other message stores its wParam; a success code of the list above
// then becomes 0.
void PostToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);

// A sentence for the operator about the device a job could not reach (an
// access the system refused, with what to do about it), left by whoever met
// the problem and shown by the window in its status line with the failure
// that follows. Setting replaces an earlier one; Take returns it and clears it.
void SetDeviceNotice(const std::string& text);
std::string TakeDeviceNotice();

// Name of a message value for traces ("UM_FAIL"); "(unknown)" for others.
const char* MessageName(uint32_t message);

}  // namespace core
