/*
 * Gives each TransferOutcome the short lowercase word that reports print for it.
 */
#include "wire/control_transfer.h"

namespace usb {

const char* TransferOutcomeName(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Done: return "done";
    case TransferOutcome::Stall: return "stall";
    case TransferOutcome::Timeout: return "time-out";
    case TransferOutcome::DeviceGone: return "device gone";
    case TransferOutcome::NotReady: return "not ready";
  }
  // Reached only for a value outside the five enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace usb
