#include "app/run_codes.h"

#include "app/stop_signals.h"
#include "core/status.h"

namespace app {

void SettleFailureCode(int32_t fallback) {
  if (StopSignalReceived()) {
    core::SetLastErrorCode(kCodeStopped);
  } else if (core::LastErrorCode() == 0) {
    core::SetLastErrorCode(fallback);
  }
}

}  // namespace app
