/*
 * Runs one command-line job on a CDevFlow, picked by its job letter, and turns the flow's result
 * into 1 for pass or 0 for fail. Write, verify, erase and the two dump jobs forward to the flow.
 * Detect loads the image and reports OTP usage through the connection text. Reset asks the open
 * session to return to ROM, then closes the device and waits. The error code is cleared first, so
 * only this job can leave one.
 */
#include "app/dev_run_job.h"

#include "app/parse_arg.h"
#include "app/run_codes.h"
#include "core/status.h"
#include "flows/dev_flow.h"
#include "flows/session_access.h"
#include "platform/clock.h"

namespace app {

int DEV_RunJob(flows::CDevFlow& programmer, uint8_t letter, const std::string& path) {
  core::SetLastErrorCode(0);
  switch (letter) {
    case kModeWrite:
      return programmer.DEV_SilenceWriteBin(path) != 0 ? 1 : 0;
    case kModeVerify:
      return programmer.DEV_SilenceVerifyBin(path) != 0 ? 1 : 0;
    case kModeErase:
      return programmer.DEV_EraseEx(1) != 0 ? 1 : 0;
    case kModeDumpOtp:
    case kModeDumpSpi:
      return programmer.DEV_SilenceReadBin(path) != 0 ? 1 : 0;
    case kModeDetect: {
      programmer.m_image.SetImagePath(path);
      // A failed image load fails the job before any OTP query is made.
      if (!programmer.m_image.LoadFileData()) return 0;
      programmer.MP_OTPGetUsage();
      // The usage report lives in the connection-text field for the console.
      programmer.m_st.connectText = programmer.m_strOtpUsage;
      return 1;
    }
    case kModeReset: {
      // The ROM reset is sent only when a handle and an open session both exist; the close and the
      // wait run in every case, so this job always reports 1.
      if (programmer.m_hDevice != 0 && flows::session::IsOpen()) {
        if (flows::CommandObject* cmd = flows::session::CurrentCommandObject()) cmd->ResetToRom();
      }
      programmer.DEV_CloseDevice();
      platform::Sleep(kResetJobWaitMs);
      return 1;
    }
    default:
      core::SetLastErrorCode(core::status::kNotSupport);
      return 0;
  }
}

}  // namespace app
