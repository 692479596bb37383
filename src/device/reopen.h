// Resetting the open device and finding it again after it re-enumerated.
#pragma once

#include <cstdint>

#include "device/device_context.h"
#include "platform/event.h"

namespace device {

// The whole reset and re-open shares one budget; the loop polls in steps.
inline constexpr uint32_t kReopenBudgetMs = 15000;
inline constexpr uint32_t kNotReadyStepMs = 300;
inline constexpr uint32_t kInterfaceStepMs = 200;
inline constexpr uint32_t kEmptyListStepMs = 500;
inline constexpr uint32_t kSlowChipExtraMs = 2000;

// Reset opcodes.
inline constexpr uint32_t kOpResetToUpdate = 7;
inline constexpr uint32_t kOpResetToNewCode = 8;
inline constexpr uint32_t kOpResetToRom = 9;

// Command path values a caller already knows (access flag 0x01).
struct CachedPaths {
  bool use = false;
  int unitId = -1;
  int legacyVendor = 0;
  int vendor = 0;
};

// Resets the device of `context` with `argument` and `opcode`, then replaces
// the context in place by a fresh one for the device at the same location.
// 0 on success, else a Win32 error (1460 when the budget ran out) or
// 0x80004005 when the command paths could not be probed. `event` may be null.
uint32_t ReopenMoxCam(DeviceContext& context, uint32_t argument, uint32_t opcode, bool unitOnly,
                      platform::Event* event, uint32_t waitMs, const CachedPaths& cached);

// The argument the reset command carries: the extension unit numbers the
// normal and update resets the other way round from the vendor requests.
uint32_t ResetArgumentSent(uint32_t argument, bool vendorPath);

}  // namespace device
