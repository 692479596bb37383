// One control transfer as the emulated device sees it, and its outcome. The
// adapter in src/usb/sim maps these onto the USB seam's own types.
#pragma once

#include <cstdint>

namespace sim {

struct Setup {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  bool IsIn() const { return (bmRequestType & 0x80) != 0; }
};

enum class Outcome { Done, Stall, Timeout, DeviceGone, NotReady };

struct Answer {
  Outcome outcome = Outcome::Done;
  uint32_t length = 0;   // bytes moved in the data stage
  uint64_t costUs = 0;   // time the chip needed beyond the transfer itself
};

inline Answer Stalled() { return Answer{Outcome::Stall, 0, 0}; }

}  // namespace sim
