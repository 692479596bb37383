// The reset of the open device and the search for it after it came back:
// one elapsed-time budget for the reset retries, the re-open loop and the
// reconnect wait.
#include "device/reopen.h"

#include <memory>
#include <string>
#include <vector>

#include "device/device_trace.h"
#include "device/enumeration.h"
#include "device/transport.h"
#include "platform/clock.h"
#include "platform/win32_error.h"

namespace device {

namespace {

constexpr uint32_t kE_FAIL = 0x80004005u;
constexpr uint32_t kE_INVALIDARG = 0x80070057u;
constexpr uint16_t kChipIdAddress = 0xFE21;
constexpr uint16_t kResetPrepareAddress = 0xFF92;

bool IsFastReset(uint32_t g) { return g == 2 || g == 5; }

uint32_t LastErrorOr(uint32_t fallback) {
  uint32_t error = platform::GetLastError();
  return error != 0 ? error : fallback;
}

// One reset request on the path in use; false with the last error set.
bool SendReset(const DeviceContext& context, int unit, bool legacy, bool vendor, uint32_t g, uint32_t opcode,
               uint32_t& invalid) {
  platform::SetLastError(0);
  if (vendor) {
    const protocol::VendorCommand* request = nullptr;
    switch (opcode) {
      case kOpResetToUpdate: request = &protocol::vendor::kResetToUpdateFW; break;
      case kOpResetToNewCode: request = &protocol::vendor::kResetToNewCode; break;
      case kOpResetToRom: request = &protocol::vendor::kResetToRom; break;
      default: invalid = kE_INVALIDARG; return false;
    }
    return VendorRequest(context, *request, static_cast<uint16_t>(g), 0, nullptr, 0);
  }
  if (legacy)
    return VendorRequest(context, kLegacyReset, static_cast<uint16_t>(g),
                         static_cast<uint16_t>(opcode), nullptr, 0);
  return ExtUnitReset(context, unit, g, opcode);
}

// Wakes the search for the device after a reset as soon as some device
// interface arrives, instead of letting it sleep through its whole step.
class ArrivalWake {
 public:
  ArrivalWake() : source_(usb::CurrentHotplugSource()) {
    if (source_ == nullptr) return;
    std::shared_ptr<platform::Event> event = event_;
    token_ = source_->Subscribe([event](const usb::HotplugEvent& e) {
      if (e.arrival) event->Set();
    });
  }
  ~ArrivalWake() {
    if (source_ != nullptr && token_ >= 0 && usb::CurrentHotplugSource() == source_) source_->Unsubscribe(token_);
  }
  ArrivalWake(const ArrivalWake&) = delete;
  ArrivalWake& operator=(const ArrivalWake&) = delete;

  // Waits at most `stepMs` (the step stays the bound) and returns the time
  // that passed; without a hot-plug source it sleeps the step.
  uint32_t Wait(uint32_t stepMs) {
    if (source_ == nullptr || token_ < 0) {
      platform::Sleep(stepMs);
      return stepMs;
    }
    const uint32_t start = platform::GetTickCount();
    event_->Wait(stepMs);
    const uint32_t waited = platform::GetTickCount() - start;
    return waited < stepMs ? waited : stepMs;
  }

 private:
  usb::HotplugSource* source_;
  int token_ = -1;
  std::shared_ptr<platform::Event> event_ = std::make_shared<platform::Event>(false);
};

// MoxCam_OpenDevice for the search after a reset: an entry that the device
// tree places elsewhere than the old device is passed over without being
// opened (`elsewhere`), so no other unit on the bus is sent anything.
uint32_t OpenAtOldLocation(DeviceContext& fresh, uint32_t index, int mode, const DeviceContext& old, bool& elsewhere) {
  elsewhere = false;
  std::vector<DeviceListEntry> list;
  uint32_t count = 0;
  uint32_t error = GetDeviceList(&list, &count, mode);
  if (error != 0) return error;
  if (index >= count || index >= list.size()) return platform::ERROR_FILE_NOT_FOUND;
  DeviceContext located;
  error = LocateDeviceContext(located, list[index].deviceInstance);
  if (error != 0) return error;
  if (IsSameDevLocation(located, old, false) == 0) {
    elsewhere = true;
    return 0;
  }
  error = BuildDeviceContext(fresh, list[index].deviceInstance);
  if (error == 0 && mode == kListAudio) fresh.displayName = list[index].displayName;
  return error;
}

std::string PdoName(usb::DevInst node, bool& ok) {
  std::string name;
  uint32_t size = kPdoNameBytes;
  ok = GetDevInstPdoName(node, name, size) == 0;
  return name;
}

}  // namespace

uint32_t ResetArgumentSent(uint32_t argument, bool vendorPath) {
  if (argument == 2 || vendorPath) return argument;
  if (argument == 0) return 1;
  if (argument == 1) return 0;
  return argument;
}

uint32_t ReopenMoxCam(DeviceContext& context, uint32_t argument, uint32_t opcode, bool unitOnly,
                      platform::Event* event, uint32_t waitMs, const CachedPaths& cached) {
  if (!context.IsSigned() || context.token1 == 0 || context.interfaceHandle == 0)
    return platform::ERROR_INVALID_PARAMETER;

  int unit = cached.unitId, legacy = cached.legacyVendor, vendor = cached.vendor;
  if (!cached.use && !ProbeCommandPaths(context, unit, legacy, vendor)) return kE_FAIL;
  uint32_t probeArgument = argument == 2 ? 1 : argument;
  if (unitOnly && unit > 0) legacy = vendor = 0;
  uint32_t g = ResetArgumentSent(argument, legacy != 0 || vendor != 0);

  bool oldPdoOk = false;
  std::string oldPdo = PdoName(context.deviceInstance, oldPdoOk);

  uint8_t chip[2];
  ReadChipWord(context, vendor != 0, unit, kChipIdAddress, chip);
  uint8_t prepare = 0x01;
  if (vendor)
    VendorRequest(context, protocol::vendor::kWriteMem, 0, kResetPrepareAddress, &prepare, 1);
  else
    ExtUnitWriteMem(context, unit, kResetPrepareAddress, 1, &prepare);
  uint16_t chipValue = static_cast<uint16_t>((chip[1] & 0xF0) * 256 + chip[0]);

  // Listening from before the reset: the device may be back before the
  // search starts.
  ArrivalWake arrivals;

  // Cleared before the reset goes out: a device (or the bench) may leave the
  // bus while it is still answering the reset, and that removal must end the
  // wait below rather than be wiped out by a late reset of the event.
  if (event != nullptr) event->Reset();

  uint32_t elapsed = 0;
  for (;;) {
    uint32_t invalid = 0;
    if (SendReset(context, unit, legacy != 0, vendor != 0, g, opcode, invalid)) break;
    if (invalid != 0) return invalid;
    uint32_t error = LastErrorOr(platform::ERROR_GEN_FAILURE);
    if (error != platform::ERROR_NOT_READY) {
      DeviceTrace("Reset device failed %d\n", static_cast<int>(error));
      return error;
    }
    if (elapsed > kReopenBudgetMs) return platform::ERROR_TIMEOUT;
    platform::Sleep(kNotReadyStepMs);
    elapsed += kNotReadyStepMs;
  }

  // The old device is going away: give its handle and attachment back now,
  // keeping the location facts the search compares against.
  if (usb::DeviceTree* tree = usb::CurrentDeviceTree(); tree != nullptr && context.interfaceHandle != 0)
    tree->CloseInterface(context.interfaceHandle);
  context.interfaceHandle = 0;
  ProxyRelease(context.token1, context.token2);

  if (!IsFastReset(g)) {
    if (event != nullptr) {
      event->Wait(waitMs);
    } else {
      platform::Sleep(waitMs);
    }
  }
  if (chipValue == 0xB013 || chipValue == 0xB014) platform::Sleep(kSlowChipExtraMs);
  if (context.kind == kKindUsb) context.kind = kKindAudio;

  DeviceContext fresh;
  uint32_t index = 0;
  for (;;) {
    if (elapsed > kReopenBudgetMs) {
      CloseDeviceContext(context);
      DeviceTrace("Re-open device timeout, return ERROR_TIMEOUT, Old device closed \n\n");
      return platform::ERROR_TIMEOUT;
    }
    int mode = kListAudio;
    if (context.kind == kKindVideo || (opcode == kOpResetToUpdate && chipValue == 0x0010)) mode = kListVideo;
    bool elsewhere = false;
    uint32_t result = OpenAtOldLocation(fresh, index, mode, context, elsewhere);
    ++index;
    DeviceTrace("MoxCam_OpenDevice return %d\n", static_cast<int>(result));
    if (result == platform::ERROR_NO_MORE_ITEMS) {
      index = 0;
      elapsed += arrivals.Wait(kInterfaceStepMs);
      continue;
    }
    if (result != 0) {
      DeviceTrace("Error while ReopenMoxCam %d\n", static_cast<int>(result));
      if (result == platform::ERROR_FILE_NOT_FOUND) {
        index = 0;
        elapsed += arrivals.Wait(kEmptyListStepMs);
      }
      continue;
    }
    DeviceTrace("Checking new device %d\n", static_cast<int>(index));
    // The video functions of one device share its location: the one reset
    // is the one at the same interface.
    if (elsewhere || IsSameDevLocation(fresh, context, false) == 0 ||
        (context.kind == kKindVideo && fresh.interfaceNumber != context.interfaceNumber)) {
      DeviceTrace("Close device that is not match\n");
      if (!elsewhere) CloseDeviceContext(fresh);
      continue;
    }
    DeviceTrace("Is same dev location\n");
    bool newPdoOk = false;
    std::string newPdo = PdoName(fresh.deviceInstance, newPdoOk);
    if (IsFastReset(g)) {
      DeviceTrace("Fast reset mode, not checking old device disconnect\n");
      break;
    }
    if (!newPdoOk || (oldPdoOk && newPdo == oldPdo)) {
      DeviceTrace("Pdo device name still match, old device not completely disconnected\n");
      DeviceTrace("Close device that is not match\n");
      CloseDeviceContext(fresh);
      continue;
    }
    DeviceTrace("Old device %s [0x%08X] disconnected, new device %s [0x%08X]\n", oldPdo.c_str(), context.token1,
                newPdo.c_str(), fresh.token1);
    break;
  }

  DeviceTrace("Old device safe to be closed \n\n");
  for (;;) {
    platform::SetLastError(0);
    bool answered;
    if (vendor || legacy) {
      answered = SendLegacyProbe(fresh, static_cast<uint16_t>(probeArgument));
    } else {
      uint8_t status[8];
      answered = ExtUnitGetDevStatus(fresh, unit, 0, sizeof status, status);
    }
    if (answered || platform::GetLastError() != platform::ERROR_DEVICE_NOT_CONNECTED) break;
    DeviceTrace("Waiting for device %08X reconnect...\n", fresh.token1);
    platform::Sleep(kNotReadyStepMs);
    elapsed += kNotReadyStepMs;
    if (elapsed > kReopenBudgetMs) {
      CloseDeviceContext(fresh);
      return platform::ERROR_TIMEOUT;
    }
  }

  DeviceTrace("Device reset ok\n");
  CloseDeviceContext(context);
  context = std::move(fresh);
  DeviceTrace("New hMoxProxyDev=%08X\n", context.token1);
  return 0;
}

}  // namespace device
