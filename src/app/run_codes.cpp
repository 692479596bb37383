#include "app/run_codes.h"

#include "app/stop_signals.h"
#include "core/status.h"

namespace app {

std::string RunCodeText(int32_t code) {
  switch (code) {
    case kCodeAlreadyRunning:
      return "Application already exists!";
    case kCodeJobFailedNoCode:
      return "Job failed without a status code!";
    case kCodeStopped:
      return "Stopped by a signal!";
    case kCodeRecordNotWritten:
      return "Record not written!";
    case kCodeConfigRefused:
      return "config.ini refused!";
    default: {
      const char* text = core::StatusText(code);
      return text != nullptr ? text : "";
    }
  }
}

void SettleFailureCode(int32_t fallback) {
  if (StopSignalReceived()) {
    core::SetLastErrorCode(kCodeStopped);
  } else if (core::LastErrorCode() == 0) {
    core::SetLastErrorCode(fallback);
  }
}

}  // namespace app
