// One USB device as the transfer path sees it: control transfers, nothing else.
//
// Every backend (the virtual bench, libusb) maps its own results onto the
// small set of outcomes in wire/control_transfer.h in exactly one place; the
// user-space proxy driver turns them into the status values and Win32 errors
// the upper layers expect. Descriptor reads are ordinary control transfers (GET_DESCRIPTOR).
//
// ControlTransfer may block up to timeoutMs on the current platform::Clock.
// It is called by one thread at a time per device (commands serialise on the
// system-wide command mutex).
#pragma once

#include <cstdint>

#include "wire/control_transfer.h"

namespace usb {

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Done;
  uint32_t length = 0;  // bytes transferred (data stage), 0 unless Done
};

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  // One control transfer. `buffer` holds setup.wLength bytes: the data sent
  // for an out transfer, room for the answer for an in transfer (may be null
  // when wLength is 0).
  virtual TransferResult ControlTransfer(const SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) = 0;
};

}  // namespace usb
