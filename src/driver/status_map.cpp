/*
 * Maps a USB transfer outcome to the block status and request result the driver reports, and maps
 * a request result to the Win32 error the tool sees.
 */
#include "driver/status_map.h"

#include "platform/win32_error.h"

namespace driver {

OutcomeStatus StatusOfOutcome(usb::TransferOutcome outcome) {
  switch (outcome) {
    case usb::TransferOutcome::Done: return {USBD_STATUS_SUCCESS, STATUS_SUCCESS};
    case usb::TransferOutcome::Stall: return {USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL};
    case usb::TransferOutcome::Timeout: return {USBD_STATUS_CANCELED, STATUS_UNSUCCESSFUL};
    case usb::TransferOutcome::DeviceGone: return {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED};
    case usb::TransferOutcome::NotReady: return {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_DEVICE_NOT_READY};
  }
  // Reached only by an outcome value outside the five enumerated cases.
  return {USBD_STATUS_INVALID_PARAMETER, STATUS_UNSUCCESSFUL};
}

uint32_t Win32FromNtStatus(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return platform::ERROR_SUCCESS;
    case STATUS_INVALID_HANDLE: return platform::ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return platform::ERROR_INVALID_PARAMETER;
    case STATUS_INSUFFICIENT_RESOURCES: return platform::ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_DEVICE_NOT_CONNECTED: return platform::ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_DEVICE_NOT_READY: return platform::ERROR_NOT_READY;
    // Every unlisted status ends here, including STATUS_UNSUCCESSFUL, so a stall and a time-out
    // give the same Win32 error.
    default: return platform::ERROR_GEN_FAILURE;
  }
}

}  // namespace driver
