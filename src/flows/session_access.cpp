// The programmer's side of the device session.
#include "flows/session_access.h"

#include "device/descriptor_walk.h"
#include "device/session.h"
#include "protocol/ext_unit.h"

namespace flows::session {

// Returns the handle the session module gives for the entry; 0 means the entry did not open.
uint32_t OpenByIndex(uint32_t index) { return device::OpenSessionByIndex(index); }

void Close() { device::DeleteSession(); }

bool IsOpen() { return device::CurrentSession() != nullptr; }

CommandObject* CurrentCommandObject() { return device::GetCommandObject(); }

ExtUnitObject* ExtUnit() { return device::GetExtUnitObject(); }

CommandObject* ExtUnitAsCommandObject() { return device::GetExtUnitObject(); }

uint32_t DeviceInstance() {
  device::CCamDev* s = device::CurrentSession();
  return s ? s->Context().deviceInstance : 0;
}

// Without an open session this returns false without asking the device module.
bool Identity(uint16_t& vid, uint16_t& pid, uint16_t& rev, std::string& text) {
  if (device::CurrentSession() == nullptr) return false;
  return device::GetDeviceIdentity(vid, pid, rev, text);
}

bool DeviceSerial(std::string& text) {
  // The text starts empty, so a device with no serial number never leaves an earlier value behind.
  text.clear();
  return device::GetDeviceSerialText(text);
}

std::string DeviceName() {
  device::CCamDev* s = device::CurrentSession();
  return s ? s->Context().displayName : std::string();
}

// A video-kind session is enough. Otherwise the copied configuration descriptor is searched for a
// command unit in a video interface with the session's interface number, and a non-negative result
// counts as found.
bool CameraChip() {
  device::CCamDev* s = device::CurrentSession();
  if (s == nullptr) return false;
  const device::DeviceContext& c = s->Context();
  if (c.kind == device::kKindVideo) return true;
  const std::vector<uint8_t>& config = s->RecordCopy().configDescriptor;
  return device::FindCommandUnitVideo(config.data(), config.size(), nullptr, c.interfaceNumber) >= 0;
}

bool ResetToUpdateAndReopen(uint32_t& handle, uint32_t argument, uint32_t accessFlags, uint32_t waitMs) {
  // The device module reports success as 1; any other value becomes false, and the handle is then
  // whatever the module left.
  return device::ResetToUpdateAndReopen(handle, argument, accessFlags, waitMs) == 1;
}

bool ResetToRomAndReopen(uint32_t& handle, uint32_t accessFlags, uint32_t waitMs) {
  return device::ResetToRomAndReopen(handle, accessFlags, waitMs) == 1;
}

bool RemovalSignalled() {
  device::CMoxCam* cam = device::CurrentMoxCam();
  return cam != nullptr && cam->RemovalEventObject().IsSet();
}

void ReadOtpConfigArea(uint8_t* out2048) {
  // With no session the buffer is left untouched rather than zeroed.
  if (device::CurrentSession() == nullptr) return;
  device::ReadOTPConfigArea(out2048);
}

bool ChangeDataControlSize(uint32_t size) {
  protocol::CExtUnit* unit = device::GetExtUnitObject();
  if (unit == nullptr) return false;
  // The size goes through a local copy because the unit takes a pointer; only a result of 1 counts
  // as taken.
  uint32_t s = size;
  return unit->ChangeDataControlSize(&s) == 1;
}

}  // namespace flows::session
