// Debug-output capture: a thread that acts as the debug-output monitor and
// copies every message of this process into DebugLog.txt in the program
// directory, for the whole run when the setting Debug Log is on.
#pragma once

#include <cstdint>

namespace diag {

// Clears the stop flag and starts the capture thread. False when a capture
// thread of this process already runs.
bool StartDebugCapture();
// The exit order: set the stop flag, emit "Exit Debug Thread" (which wakes
// the thread's wait), wait for the thread's exit event. Returns the thread's
// result (0 after a normal stop or when DebugLog.txt could not be created,
// 1 when the channel could not be set up); 0 when no thread ran.
uint32_t StopDebugCapture();
// True from StartDebugCapture until the thread has ended.
bool DebugCaptureRunning();

}  // namespace diag
