// Status vocabulary of the proxy driver: the NTSTATUS results of its requests,
// the USBD status it writes into a request block, and the one table that turns
// a USB transfer outcome into both and into the Win32 error the tool sees.
//
//   outcome     block status (USBD)              request result (NTSTATUS)          Win32 error
//   Done        0 USBD_STATUS_SUCCESS            0 STATUS_SUCCESS                   0
//   Stall       C0000004 USBD_STATUS_STALL_PID   C0000001 STATUS_UNSUCCESSFUL       31 ERROR_GEN_FAILURE
//   Timeout     C0010000 USBD_STATUS_CANCELED    C0000001 STATUS_UNSUCCESSFUL       31 ERROR_GEN_FAILURE
//   DeviceGone  C0007000 USBD_STATUS_DEVICE_GONE C000009D STATUS_DEVICE_NOT_CONNECTED 1167 ERROR_DEVICE_NOT_CONNECTED
//   NotReady    C0000005 USBD_STATUS_DEV_NOT_RESPONDING C00000A3 STATUS_DEVICE_NOT_READY 21 ERROR_NOT_READY
//
// The command layer turns 1167 into 0x8007048F, which it reports as
// "Device not connected" without reading the command status.
#pragma once

#include <cstdint>

#include "usb/usb_device.h"

namespace driver {

using NTSTATUS = uint32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000u;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001u;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = 0xC0000008u;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000Du;
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = 0xC000009Du;
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = 0xC00000A3u;

inline constexpr uint32_t USBD_STATUS_SUCCESS = 0x00000000u;
inline constexpr uint32_t USBD_STATUS_STALL_PID = 0xC0000004u;
inline constexpr uint32_t USBD_STATUS_DEV_NOT_RESPONDING = 0xC0000005u;
inline constexpr uint32_t USBD_STATUS_DEVICE_GONE = 0xC0007000u;
inline constexpr uint32_t USBD_STATUS_CANCELED = 0xC0010000u;
inline constexpr uint32_t USBD_STATUS_INVALID_URB_FUNCTION = 0x80000200u;
inline constexpr uint32_t USBD_STATUS_INVALID_PARAMETER = 0x80000300u;

inline bool NtSuccess(NTSTATUS s) { return static_cast<int32_t>(s) >= 0; }

struct OutcomeStatus {
  uint32_t usbdStatus;
  NTSTATUS ntStatus;
};

// The row of the table above for one transfer outcome.
OutcomeStatus StatusOfOutcome(usb::TransferOutcome outcome);

// The Win32 error the device-control call leaves for an NTSTATUS result.
uint32_t Win32FromNtStatus(NTSTATUS status);

}  // namespace driver
