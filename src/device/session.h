// The device session: the one open device of the process with its command
// objects, the identity reads, the OTP configuration read-back, and the reset
// of the device followed by finding it again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/device_context.h"
#include "device/device_information.h"
#include "device/removal_watch.h"
#include "platform/event.h"
#include "protocol/command_device.h"
#include "protocol/vendor_cmd_common.h"

namespace protocol {
class CExtUnit;
class CVendorRequestV2;
}  // namespace protocol

namespace device {

// Access flags of the programmer that the session reads.
inline constexpr uint32_t kAccessCachedPaths = 0x01;  // reset to ROM: take the paths from the record copy
inline constexpr uint32_t kAccessExtUnitOnly = 0x20;  // commands go to the extension unit
inline constexpr uint32_t kAccessAudioList = 0x40;    // reset to ROM: find the device in the audio list

// The command objects' view of the session's device: whatever context the
// session holds now, so a re-opened device is seen at once.
class SessionDevice final : public protocol::CommandDevice {
 public:
  explicit SessionDevice(const DeviceContext& context) : context_(context) {}
  uint32_t ProxyToken1() const override { return context_.token1; }
  uint32_t ProxyToken2() const override { return context_.token2; }
  uint32_t ControlInterfaceNumber() const override { return context_.interfaceNumber; }

 private:
  const DeviceContext& context_;
};

// A device without a command path: its context and a copy of its record.
class CCamDev {
 public:
  explicit CCamDev(const DeviceContext& given);
  /* 0 */ virtual ~CCamDev();
  CCamDev(const CCamDev&) = delete;
  CCamDev& operator=(const CCamDev&) = delete;

  DeviceContext& Context() { return m_context; }
  DeviceInformation& RecordCopy() { return m_recordCopy; }
  // A device that offers no audio function is found again among the video
  // functions, whichever list a reset asks for.
  bool VideoOnly() const { return m_videoOnly; }
  void SetVideoOnly(bool videoOnly) { m_videoOnly = videoOnly; }
  // Reads the context's record when it has none and refreshes the copy.
  bool EnsureRecord();

 protected:
  DeviceContext m_context;
  DeviceInformation m_recordCopy;
  bool m_videoOnly = false;
};

// A device with a command path: the extension-unit and vendor-request
// objects and the device-removal event, which the session sets itself when
// the bus reports its device gone (the window's watcher may set it too).
class CMoxCam : public CCamDev {
 public:
  explicit CMoxCam(const DeviceContext& given);
  /* 0 */ ~CMoxCam() override;

  /* 1 */ virtual int GetBootState();
  /* 2 */ virtual int WriteProtectOn();
  /* 3 */ virtual int WriteProtectOff();
  /* 4 */ virtual int SetPinStateA();
  /* 5 */ virtual int SetPinStateB();
  /* 6 */ virtual int FlashCommand(uint8_t opcode, uint32_t address);
  /* 7 */ virtual void DeviceRemoved();

  protocol::CExtUnit* ExtUnit() { return m_extUnit.get(); }
  protocol::CVendorRequestV2* VendorRequest() { return m_vendorRequest.get(); }
  platform::Event& RemovalEventObject() { return m_removalEvent; }
  // Deletes both command objects and creates those the record copy names.
  void RecreateCommandObjects();
  // Points the removal watch at the device the context names now (after a
  // re-open the device has new nodes). False when nothing can be watched.
  bool WatchRemoval();
  const RemovalWatch& Watch() const { return m_removalWatch; }

 private:
  // The object slots 2 to 6 talk through (vendor requests first).
  protocol::CVendorCmdCommon* SlotCommandObject();
  int ReadByte(protocol::CVendorCmdCommon* cmd, uint32_t address, uint8_t& value);
  int WriteByte(protocol::CVendorCmdCommon* cmd, uint32_t address, uint8_t value);

  SessionDevice m_device;
  std::unique_ptr<protocol::CExtUnit> m_extUnit;
  std::unique_ptr<protocol::CVendorRequestV2> m_vendorRequest;
  platform::Event m_removalEvent{true};  // manual reset, initially clear
  RemovalWatch m_removalWatch;           // stopped first: it refers to this object
};

// The current session (null when no device is open) and its lifetime.
CCamDev* CurrentSession();
CMoxCam* CurrentMoxCam();
void DeleteSession();

// Opens entry `index` of the target device list (audio functions, then
// video-only devices) as the session: its device handle, or 0 (also with
// "Lib Type" other than 0).
uint32_t OpenSessionByIndex(uint32_t index);
// Opens the target device list's entry for `node` (a node taken from an
// earlier list), so that a list that changed in between never makes the
// session open another device than the one chosen: 0 when the node is no
// longer listed or does not open.
uint32_t OpenSessionByNode(usb::DevInst node);
// Builds the session for one node: 0, a Win32 error, or 0x80004005.
uint32_t CreateSession(usb::DevInst node);

protocol::CVendorCmdCommon* GetCommandObject();
protocol::CExtUnit* GetExtUnitObject();
void RecreateCommandObjects();

// Identity of the open device from its device descriptor and strings.
bool GetDeviceIdentity(uint16_t& vid, uint16_t& pid, uint16_t& rev, std::string& deviceText);
bool GetDeviceIds(uint16_t& vid, uint16_t& pid, uint16_t& rev);
bool GetDeviceSerialText(std::string& text);
// String descriptor `index` (language 0x0409) into a 256-byte buffer.
uint32_t GetStringDescriptor(uint8_t* buffer256, uint8_t index);

// The configuration area an OTP chip holds, rebuilt from its code-cache and
// settings blocks into 2048 zeroed bytes.
void ReadOTPConfigArea(uint8_t* out2048);
// The version an OTP chip's configuration names: text and five numbers.
void GetOTPFirmwareVersion(std::string& text, uint32_t record[5]);
// The text and numbers of the version bytes of a rebuilt area.
void OTPFirmwareVersionOf(const uint8_t* area2048, std::string& text, uint32_t record[5]);

// The reset operations of the programmer: 1 with the handle of the device
// found again, else 0 (the handle then names device 0 of the list, or 0).
int ResetToUpdateAndReopen(uint32_t& handle, uint32_t argument, uint32_t accessFlags, uint32_t waitMs);
int ResetToRomAndReopen(uint32_t& handle, uint32_t accessFlags, uint32_t waitMs);

// Session-level operations of the flows (1 = success).
int SessionWriteFlashBlock(uint32_t address, uint32_t length, const uint8_t* data, uint32_t accessFlags);
int SessionFillEeprom(uint32_t length);
int SessionOtpRead(uint32_t address, uint32_t length, uint8_t* out);
int SessionRequest6A();

}  // namespace device
