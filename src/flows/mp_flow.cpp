// CMpFlow: device open, ROM-mode test, identification, resets, device
// information and version texts.
#include "flows/mp_flow.h"

#include "flows/env.h"
#include "flows/session_access.h"
#include "platform/text_format.h"
#include "platform/clock.h"

namespace flows {

namespace {

bool IsRomBootText(const std::string& t) { return t == "ROM" || t == "ROM&&OTP"; }

// Chips reset into ROM by opcode 9 instead of the update reset.
bool ResetsWithRomOpcode(ChipFamilyCode c) { return c.chip() == 0xB013 || c.chip() == 0xB014; }

}  // namespace

// A failed read yields the pair {0, 0} rather than partial bytes.
ChipFamilyCode CMpFlow::ReadChipFamily() {
  uint8_t id[2] = {0, 0};
  if (!Cmd_ReadMem(kRegChipId, 2, id)) id[0] = id[1] = 0;
  return {id[0], id[1]};
}

uint8_t CMpFlow::ReadModeByte(ChipFamilyCode c) {
  uint8_t mode = 0;
  // Chip 0x7110 keeps its mode byte in a different register; a failed read leaves mode 0.
  Cmd_ReadByte(c.chip() == 0x7110 ? kRegModeEx7110 : kRegModeEx, mode);
  return mode;
}

int CMpFlow::MP_OpenDevice(uint32_t index) {
  diag::TraceScope trace("CMpFlow::MP_OpenDevice");
  if (StopRequested()) return 0;
  // Any open session is closed first, so each call replaces rather than stacks handles.
  if (session::IsOpen() || m_hDevice != 0) {
    session::Close();
    m_hDevice = 0;
  }
  m_hDevice = session::OpenByIndex(index);
  if (m_hDevice == 0) {
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "MP_OpenDevice Fail %d\n", static_cast<int>(index));
    // A failed open waits 128 ms before returning 0.
    platform::Sleep(kOpenFailWaitMs);
    return 0;
  }
  return 1;
}

void CMpFlow::MP_CloseDevice() {
  session::Close();
  m_hDevice = 0;
}

int CMpFlow::MP_IsRomMode() {
  DevStatusBlock s{};
  // s starts zeroed, so a failed status read yields bank state 0 and a status-based family reads
  // as not in ROM code.
  m_st.fwVersionRead = Cmd_GetDevStatus(0, s.data(), kDevStatusLen) != 0;
  ChipFamilyCode c = ReadChipFamily();
  if (UsesStatusBlockRomTest(c)) return BankStateOf(s) == 1 ? 1 : 0;
  return ReadModeByte(c) != 0 ? 1 : 0;
}

void CMpFlow::MP_ReadChipIdent() {
  // subType is cleared first so it stays 0 unless the sub-type read succeeds with 0x0104.
  m_st.subType = 0;
  if (!IsConnected()) {
    m_st.chipId[0] = m_st.chipId[1] = 0;
    return;
  }
  ChipFamilyCode c = ReadChipFamily();
  IdentPair pair;
  if (PairFromIdText(c)) {
    uint8_t t[2] = {0, 0};
    Cmd_ReadMem(kRegIdText, 2, t);
    pair = IdentPairFromIdText(t[0], t[1]);
  } else {
    pair = IdentPairFromChip(c);
    if (HasSubType(pair)) {
      uint8_t v[2] = {0, 0};
      // Little-endian: v[0] = 0x04, v[1] = 0x01 give 0x0104 and set subType to 1.
      if (Cmd_ReadMem(kRegSubType, 2, v)) m_st.subType = (v[0] | v[1] << 8) == 0x0104 ? 1 : 0;
    }
  }
  m_st.chipId[0] = pair.id1;
  m_st.chipId[1] = pair.id2;
}

void CMpFlow::PrepareResetFlags() {
  uint32_t flags = kResetAfter | kResetEmptyCheck | kResetWriteVerifyTag;
  // "ResetToCache" = 0 drops the reset-after flag; "Normal Reset" = 0 adds the fast flag and reset
  // mode 5, otherwise mode 6.
  if (ConfigInt("ResetToCache", 1) == 0) flags &= ~kResetAfter;
  if (ConfigInt("Normal Reset", 1) == 0) {
    flags |= kResetFast;
    m_st.resetMode = 5;
  } else {
    m_st.resetMode = 6;
  }
  SetResetFlags(flags);
}

int CMpFlow::MP_ResetToRomCode() {
  diag::TraceScope trace("CMpFlow::MP_ResetToRomCode");
  int romCode = MP_IsRomMode();
  ChipFamilyCode c = ReadChipFamily();
  uint32_t opcode = 7, argument = 0;
  if (IsFamilyB(c)) {
    // Reset mode 0 skips the reset entirely for family B and reports success.
    if (m_st.resetMode == 0) return 1;
    m_st.romReset = 0;
    if (ResetsWithRomOpcode(c)) {
      opcode = 9;
      argument = 0;
    } else {
      argument = m_st.resetMode;
    }
  } else {
    // Outside ROM code, only family 0x3000 goes on to reset; every other family returns 1 with
    // romReset left at 1.
    if (!romCode) {
      m_st.romReset = 1;
      if (ReadChipFamily().family() != 0x3000) return 1;
    }
    m_st.romReset = 0;
    uint32_t flags = GetResetFlags();
    // Fast flag or mode 5 gives argument 2; the wide-data flag gives 1 only when "Lib Type" is
    // non-zero and storage is FLASH, else 0; otherwise the storage kind itself.
    if ((flags & kResetFast) != 0 || m_st.resetMode == 5) {
      argument = 2;
    } else if ((flags & kResetWideData) != 0) {
      uint32_t kind = GetStorageKind();
      argument = (ConfigInt("Lib Type", 0) != 0 && kind == core::StorageKind::FLASH) ? 1 : 0;
    } else {
      argument = GetStorageKind();
    }
  }
  // A stop request after choosing the reset still prevents it.
  if (StopRequested()) return 0;
  return MP_ResetDevEx(opcode, argument);
}

int CMpFlow::ResetToRom(uint32_t accessFlags) {
  uint32_t wait = static_cast<uint32_t>(ConfigInt("Wait Time", static_cast<int32_t>(kDefaultWaitTimeMs)));
  uint32_t handle = m_hDevice;
  // The handle is passed by reference and copied back even on failure, so m_hDevice holds whatever
  // the reopen left.
  bool ok = session::ResetToRomAndReopen(handle, accessFlags, wait);
  m_hDevice = handle;
  return ok ? 1 : 0;
}

int CMpFlow::MP_ResetDevEx(uint32_t opcode, uint32_t argument) {
  diag::TraceScope trace("CMpFlow::MP_ResetDevEx");
  if (StopRequested()) return 0;
  uint32_t wait = static_cast<uint32_t>(ConfigInt("Wait Time", static_cast<int32_t>(kDefaultWaitTimeMs)));
  // Opcode 7 is the update reset with reopen, 9 the final reset to ROM, and every other opcode
  // returns 0.
  if (opcode == 7) {
    uint32_t handle = m_hDevice;
    bool ok = session::ResetToUpdateAndReopen(handle, argument, m_dwAccessFlags, wait);
    m_hDevice = handle;
    return ok ? 1 : 0;
  }
  if (opcode == 9) return MP_FinalResetToRom();
  return 0;
}

int CMpFlow::MP_FinalResetToRom() {
  // The OTP boot byte is written before the reset only for family B with OTP storage and a ROM
  // boot text.
  if (m_st.familyB != 0 && GetStorageKind() == core::StorageKind::OTP && IsRomBootText(m_st.bootModeText))
    Cmd_WriteByte(kRegOtpBoot, kOtpBootValue);
  return ResetToRom(m_dwAccessFlags);
}

void CMpFlow::RefreshFwRecordFromStatus() {
  DevStatusBlock s{};
  // On a failed read, the previous record is kept.
  if (Cmd_GetDevStatus(0, s.data(), kDevStatusLen)) m_st.fwRecord = ActiveRecord(s);
}

void CMpFlow::FillVersionTexts(bool withIds, bool fullInfo) {
  DevStatusBlock s{};
  // The status result is ignored; a failed read leaves zeros, which give code type 0 and bank 0.
  Cmd_GetDevStatus(0, s.data(), kDevStatusLen);
  ChipFamilyCode c = ReadChipFamily();
  uint8_t mode = ReadModeByte(c);
  // The page is zeroed and read only for version-page modes, so a non-null pointer is always
  // passed.
  uint8_t page[kVersionPageLen] = {};
  if (ModeUsesVersionPage(mode)) Cmd_GetDevStatus(kVersionPage, page, kVersionPageLen);
  m_st.fwRecord = ActiveRecord(s);
  m_st.fwVersionText = FwVersionText(s, page, mode, withIds, m_st.vid, m_st.pid);
  if (fullInfo) m_st.activeRecordText = ActiveRecordText(s, page, mode);
}

void CMpFlow::MP_GetDeviceInterInfo() {
  diag::TraceScope trace("CMpFlow::MP_GetDeviceInterInfo");
  if (!IsConnected()) {
    m_st.connectText = kNoDevice;
    m_st.fwVersionText = kNotAvailable;
    m_st.deviceText = kNotAvailable;
    return;
  }
  m_st.connectText = kConnected;
  session::Identity(m_st.vid, m_st.pid, m_st.rev, m_st.deviceText);
  ChipFamilyCode c = ReadChipFamily();
  uint8_t mode = ReadModeByte(c);
  diag::TraceLine(trace, "modeEx is %d\n", mode);
  if (c.chip() == 0xE010) {
    uint8_t sub[2] = {0, 0};
    Cmd_ReadMem(kRegSubType, 2, sub);
  }
  FillVersionTexts(true, false);
  m_st.familyA = IsFamilyA(c) ? 1 : 0;
  m_st.familyB = IsFamilyB(c) ? 1 : 0;
  // Only family B refreshes the boot text here; other families keep the previous value.
  if (m_st.familyB) m_st.bootModeText = BootModeText(ReadModeByte(c));
  // romReset is the inverse of the ROM test, which rereads the status block and also sets
  // fwVersionRead.
  m_st.romReset = MP_IsRomMode() != 1 ? 1 : 0;
}

void CMpFlow::MP_GetDeviceFWVer() {
  diag::TraceScope trace("CMpFlow::MP_GetDeviceFWVer");
  if (!IsConnected()) {
    m_st.fwVersionText = kNotAvailable;
    return;
  }
  FillVersionTexts(true, false);
}

void CMpFlow::MP_GetDeviceInfo() {
  diag::TraceScope trace("CMpFlow::MP_GetDeviceInfo");
  // Every text and flag is reset so no value from a previous device remains.
  if (!IsConnected()) {
    m_st.connectText = kNoDevice;
    m_st.fwVersionText = kNotAvailable;
    m_st.fwVersionRead = false;
    m_st.deviceText = kNotAvailable;
    m_st.activeRecordText = kNotAvailable;
    m_st.otpFwVersionText = kNotAvailable;
    m_st.deviceSerialText.clear();
    m_st.cameraChip = false;
    return;
  }
  m_st.connectText = kConnected;
  session::Identity(m_st.vid, m_st.pid, m_st.rev, m_st.deviceText);
  m_st.cameraChip = session::CameraChip();
  // Stations that write serial numbers see the one the unit answers with.
  if (ConfigInt("SaveSN", 0) != 0) session::DeviceSerial(m_st.deviceSerialText);
  // Here the version text has no VID/PID suffix, but the active-record text is filled as well.
  FillVersionTexts(false, true);

  // The buffer starts zeroed, so bytes the read does not fill read as zero and can produce the
  // empty "0.000.0000-0000.0000".
  std::vector<uint8_t> otp(2048, 0);
  session::ReadOtpConfigArea(otp.data());
  m_st.otpFwVersionText = OtpFwVersionText(otp.data(), static_cast<uint32_t>(otp.size()));

  // Example: vid 0x1234, pid 0xABCD give "VID_1234&PID_ABCD".
  m_st.vidPidText = platform::StrPrintf("VID_%04X&PID_%04X", m_st.vid, m_st.pid);
  m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
  m_st.nameVidPidRevText = platform::StrPrintf("%s&%s", session::DeviceName().c_str(), m_st.vidPidRevText.c_str());
  diag::TraceLine(trace, "path=%s\n", m_st.devicePath.c_str());

  ChipFamilyCode c = ReadChipFamily();
  m_st.familyA = IsFamilyA(c) ? 1 : 0;
  m_st.familyB = IsFamilyB(c) ? 1 : 0;
  // The request is sent only for these chip codes and only while a session is open.
  if ((c.swapped() == 0x56FF || c.family() == 0x8050) && session::IsOpen()) Cmd_Request6AWrite(0x2A, 0, 0);
  // Unlike MP_GetDeviceInterInfo, the boot text is set here for every family.
  m_st.bootModeText = BootModeText(ReadModeByte(c));
  m_st.romReset = MP_IsRomMode() != 1 ? 1 : 0;
}

}  // namespace flows
