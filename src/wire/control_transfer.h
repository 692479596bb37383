// One control transfer as it travels on the bus: the setup packet and the
// small set of outcomes every backend maps its own results onto.
//
// These sit below the USB seam (src/usb/), the bench (sim/) and the capture
// file (capture_format.*), which all speak them; the seam itself, its device
// tree and its backends are in src/usb/.
#pragma once

#include <cstdint>

namespace usb {

struct SetupPacket {
  uint8_t bmRequestType = 0;  // bit 7: 1 = device to host
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;

  bool IsIn() const { return (bmRequestType & 0x80) != 0; }
};

enum class TransferOutcome {
  Done,        // completed; `length` bytes moved
  Stall,       // the device refused the request (protocol stall)
  Timeout,     // no answer within the time-out; the request was cancelled
  DeviceGone,  // the device left the bus
  NotReady,    // the device is present but cannot take requests yet
};

const char* TransferOutcomeName(TransferOutcome outcome);

}  // namespace usb
