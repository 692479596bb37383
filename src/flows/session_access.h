// The device session as the programmer uses it: open by list index, close,
// the command objects, identity, reset with re-open, the OTP configuration
// read-back. Forwards to the session module; flows reach it only here.
#pragma once

#include <cstdint>
#include <string>

#include "flows/cmd_types.h"

namespace flows::session {

// Device handle of the opened entry, 0 when it did not open.
uint32_t OpenByIndex(uint32_t index);
// Deletes the current session (nothing open afterwards).
void Close();
bool IsOpen();

// The session's current command object, or null.
CommandObject* CurrentCommandObject();
// The session's extension-unit object, or null.
ExtUnitObject* ExtUnit();
// The extension-unit object viewed through the common command interface.
CommandObject* ExtUnitAsCommandObject();

// Device node of the open device (for its location), 0 when none.
uint32_t DeviceInstance();
// VID, PID, REV from the device descriptor and the manufacturer text.
bool Identity(uint16_t& vid, uint16_t& pid, uint16_t& rev, std::string& text);
// The session's device name (display name of the open device).
std::string DeviceName();
// True when the open device's chip is a camera's: its command unit lies in a
// video control interface (a camera with a microphone included).
bool CameraChip();
// The device's USB serial-number string; false when it has none or it
// cannot be read.
bool DeviceSerial(std::string& text);

// Reset to update (opcode 7) or to ROM (opcode 9) and find the device again;
// true with the new handle.
bool ResetToUpdateAndReopen(uint32_t& handle, uint32_t argument, uint32_t accessFlags, uint32_t waitMs);
bool ResetToRomAndReopen(uint32_t& handle, uint32_t accessFlags, uint32_t waitMs);

// True when the session's removal event is set: the bus reported the open
// device gone.
bool RemovalSignalled();

// The configuration area that an OTP chip holds (2048 bytes, zero when none).
void ReadOtpConfigArea(uint8_t* out2048);

// Switches the extension unit's data size; false when there is no unit or
// the size did not take.
bool ChangeDataControlSize(uint32_t size);

}  // namespace flows::session
