// The base layers of the programmer chain: the device handle and access
// flags, the empty mixins, the configuration layer holding the image record,
// and CMpFlow itself: opening the device, the ROM-mode test, chip
// identification, resets, the device information and version texts, and the
// retrying command wrappers every flow-level command goes through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/globals.h"
#include "diag/log.h"
#include "flows/chip_family.h"
#include "flows/cmd_types.h"
#include "flows/fw_version.h"
#include "flows/image_access.h"

namespace flows {

// Access flags: 0x20 sends commands to the extension-unit object; 0x01 makes
// the ROM reset take the cached command paths; 0x40 is the job default.
inline constexpr uint32_t kAccessExtUnit = 0x20;
inline constexpr uint32_t kAccessCachedPaths = 0x01;
inline constexpr uint32_t kAccessJobDefault = 0x40;

// Reset flags: bit 0 reset after, bit 1 empty check, bit 2 normal reset off,
// bit 3 data size 0x40, bit 4 write, verify and tag.
inline constexpr uint32_t kResetAfter = core::kResetToCache;
inline constexpr uint32_t kResetEmptyCheck = core::kResetEmptyCheck;
inline constexpr uint32_t kResetFast = core::kResetNoNormalReset;
inline constexpr uint32_t kResetWideData = core::kResetDataSize40;
inline constexpr uint32_t kResetWriteVerifyTag = core::kResetOnePass;

inline constexpr uint32_t kRetryReadWrite = 8;
inline constexpr uint32_t kRetryErase = 3;
inline constexpr uint32_t kEraseRetryGapMs = 128;
inline constexpr uint32_t kOpenFailWaitMs = 128;
inline constexpr uint32_t kDefaultWaitTimeMs = 5000;

inline constexpr const char* kNoDevice = "No Mox Audio";
inline constexpr const char* kConnected = "Mox Audio Connected";
inline constexpr const char* kNotAvailable = "N/A";

class CMoxLibExternalUse {
 public:
  uint32_t m_hDevice = 0;        // non-zero while a device is open
  uint32_t m_dwAccessFlags = 0;  // see kAccess*
};

class CStatusInfo {};
class CShowInfo {};

// The configuration layer: holds the image record of the loaded firmware and
// the read-back buffer of the flows.
class CMpConfig : public diag::CDumpStr {
 public:
  ImageRecord m_image;
  std::vector<uint8_t> m_readBack;  // replaced by every update and read
};

class CMoxFun : public CMoxLibExternalUse, public CStatusInfo {};

// State of CMpFlow that a rebuilt programmer carries over.
struct MpFlowState {
  std::string devDescText;
  std::string deviceText;
  std::string vidPidText;       // "VID_%04X&PID_%04X"
  std::string connectText = kNoDevice;
  std::string fwVersionText;
  bool fwVersionRead = false;    // the status block behind fwVersionText was read
  std::string activeRecordText;
  std::string otpFwVersionText;
  uint16_t vid = 0, pid = 0, rev = 0;
  uint8_t romReset = 0;          // 1 when the chip was found outside its ROM code
  uint32_t familyA = 0;          // family 0x0010
  uint32_t familyB = 0;          // the group A chips of the ROM reset
  std::string bootModeText = "Unknown";
  std::string vidPidRevText;     // "VID_%04X&PID_%04X&REV_%04X"
  std::string nameVidPidRevText; // "%s&%s"
  uint8_t chipId[2] = {0, 0};    // identification pair compared with the catalogue
  uint32_t subType = 0;          // 1 when 0xC600 reads 0x0104
  uint8_t resetMode = 6;
  FwVersionRecord fwRecord;
  std::string devicePath;
  std::string deviceSerialText;  // the USB serial-number string (read with SaveSN set)
  bool cameraChip = false;       // the chip answers behind a video control interface
};

class CMpFlow : public CMoxFun, public CShowInfo, public CMpConfig {
 public:
  CMpFlow() = default;
  virtual ~CMpFlow() = default;
  CMpFlow(const CMpFlow&) = delete;
  CMpFlow& operator=(const CMpFlow&) = delete;

  int MP_OpenDevice(uint32_t index);
  void MP_CloseDevice();
  int MP_ResetToRomCode();
  int MP_ResetDevEx(uint32_t opcode, uint32_t argument);
  // The reset that ends a successful flash download.
  int MP_FinalResetToRom();
  void MP_GetDeviceInterInfo();
  void MP_GetDeviceFWVer();
  void MP_GetDeviceInfo();
  // 1 when the chip runs its ROM code.
  int MP_IsRomMode();
  // Reads the identification registers into the chip pair and sub-type flag.
  void MP_ReadChipIdent();
  // Rebuilds the process-wide reset flags and the reset mode from the settings.
  void PrepareResetFlags();

  bool IsConnected() const { return m_hDevice != 0; }
  // True when the open device has left the bus: a status read fails with
  // "device not connected", or fails after the session saw the device go.
  bool DeviceHasLeft();
  // The firmware version record from a freshly read status block.
  void RefreshFwRecordFromStatus();

  MpFlowState m_st;

  // ---- command wrappers: command object by access flag 0x20, stop check
  // before every attempt, 8 attempts for reads and writes, 3 for erases.
  CommandObject* PickCommandObject();
  bool Cmd_GetDevStatus(uint32_t page, uint8_t* out, uint32_t len);
  bool Cmd_ReadMem(uint32_t addr, uint32_t len, uint8_t* buf);
  bool Cmd_WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf);
  bool Cmd_ReadByte(uint32_t addr, uint8_t& value);
  bool Cmd_WriteByte(uint32_t addr, uint8_t value);
  bool Cmd_SpiRead(uint32_t addr, uint32_t len, uint8_t* buf);
  // An all-0xFF block is not sent and counts as written.
  bool Cmd_SpiWrite(uint32_t addr, uint32_t len, const uint8_t* buf);
  bool Cmd_SpiReadSr(uint8_t& value);
  bool Cmd_SpiWriteSr(uint8_t value);
  bool Cmd_SpiEraseChip(uint32_t timeoutMs);
  bool Cmd_SpiEraseSectorWait(uint32_t addr, uint32_t sectorSize, uint32_t wait);
  bool Cmd_Eep16Read(uint32_t addr, uint32_t len, uint8_t* buf);
  bool Cmd_Eep16Write(uint32_t addr, uint32_t len, const uint8_t* buf);
  bool Cmd_Eep16WriteTag();
  bool Cmd_Eep16Fill(uint32_t len);
  bool Cmd_Eep8Read(uint32_t addr, uint32_t len, uint8_t* buf);
  bool Cmd_Eep8Write(uint32_t addr, uint32_t len, const uint8_t* buf);
  bool Cmd_Eep8WriteTag();
  bool Cmd_Eep8Erase(uint32_t len);
  // One OTP read, not retried; false without a device.
  bool Cmd_OtpRead(uint32_t addr, uint32_t len, uint8_t* buf);
  bool Cmd_Request70Set(uint32_t a);
  bool Cmd_Request70Read(uint32_t a, uint8_t* buf, uint8_t& len);
  bool Cmd_Request6AWrite(uint8_t a, uint8_t b, uint8_t c);
  // Switches the extension unit's data size when connected and present.
  void SetDataSize(uint32_t size);

  // Chip family code read at 0xFE21 (bytes 0 when the read fails).
  ChipFamilyCode ReadChipFamily();

 protected:
  // Runs `op` up to `attempts` times with a stop check before each; erases
  // sleep between attempts.
  template <typename Op>
  bool Retry(uint32_t attempts, uint32_t gapMs, Op op);
  int ResetToRom(uint32_t accessFlags);
  uint8_t ReadModeByte(ChipFamilyCode c);
  void FillVersionTexts(bool withIds, bool fullInfo);
};

}  // namespace flows
