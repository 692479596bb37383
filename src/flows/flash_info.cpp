// CFlashInfo: the SPI flash storage driver (download, command-line write and
// verify, read and erase jobs) and the leaf's remaining slots.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "core/status.h"
#include "flows/env.h"
#include "flows/flash_flow.h"
#include "flows/preflight.h"
#include "flows/session_access.h"
#include "flows/type50_carry.h"
#include "image/desc_area.h"
#include "platform/atomic_file.h"
#include "platform/text_format.h"

namespace flows {

namespace {
inline constexpr uint16_t kCarryVid = 0x0B05;
inline constexpr uint16_t kCarryPid = 0x18A6;
inline constexpr uint32_t kDefaultAreaAddress = 0xF000;
inline constexpr uint32_t kDefaultAreaLen = 4096;
inline constexpr uint8_t kAreaValidByte = 0x55;

// The kept copy of a socket's carried data: one file per USB port path in
// the program directory, so that a rerun in the same socket finds it.
std::string KeptType50Path(const std::string& portPath) {
  return ProgramDirectory() + platform::StrPrintf("type50_%016llx.bin",
                                                  static_cast<unsigned long long>(std::hash<std::string>{}(portPath)));
}
std::string ReadKeptFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

void CFlashInfo::CarryOverType50() {
  diag::TraceScope trace("CFlashInfo::CarryOverType50");
  const uint32_t len = m_image.length();
  uint32_t areaAt = CatalogueVendorInt("ConfigAddress");
  uint32_t areaLen = CatalogueVendorInt("ConfigSize");
  if (areaAt == 0) areaAt = kDefaultAreaAddress;
  if (areaLen == 0) areaLen = kDefaultAreaLen;
  // The area is read where the download of this chip kind puts it, before
  // anything of the unit is cleared.
  std::vector<uint8_t> area(areaLen, 0xFF);
  Cmd_SpiRead(FlashAddressOf(areaAt, len), areaLen, area.data());
  const std::string kept = KeptType50Path(m_st.devicePath);
  std::vector<uint8_t> payload;
  if (area[0] == kAreaValidByte) {
    if (!FindType50Payload(area.data(), areaLen, payload)) return;
    // Kept until a download of this socket passes: a failed one may have
    // erased the unit's only copy.
    const std::string bytes(payload.begin(), payload.end());
    if (!platform::ReplaceFile(kept, bytes)) diag::TraceText(trace, "The carried data could not be kept\n");
  } else {
    // No area: the unit's own was cleared by a download of this socket that
    // then failed, or it never had one.
    const std::string bytes = ReadKeptFile(kept);
    if (bytes.empty() || bytes.size() > kType50MaxPayload) {
      ShowError("Error", "SPI code not exist.");
      return;
    }
    diag::TraceText(trace, "Carrying the data kept from the failed download of this socket\n");
    payload.assign(bytes.begin(), bytes.end());
  }
  if (len <= areaAt) return;
  const uint32_t room = len - areaAt;
  PutType50(m_image.data() + areaAt, room < areaLen ? room : areaLen, payload);
}

void CFlashInfo::DropKeptType50() {
  std::error_code ec;
  std::filesystem::remove(KeptType50Path(m_st.devicePath), ec);
}

int CFlashInfo::FFU_Download() {
  diag::TraceScope trace("CFlashInfo::FFU_Download");
  diag::DebugTrace("Start Download VID is %04x PID is %04x RevID is %04x", m_st.vid, m_st.pid, m_st.rev);
  int result = 0;
  uint32_t code = core::status::kFirmwareUpdateSucceed;
  if (!PreActionForAllInOne(code)) {
    PostFail(code);
    return 0;
  }
  if (uint32_t refused = DEV_PreflightCheck(m_image, core::StorageKind::FLASH)) {
    PostFail(refused);
    return 0;
  }
  const bool carries = m_st.vid == kCarryVid && m_st.pid == kCarryPid;
  if (carries) CarryOverType50();
  uint8_t chipInfo = CatalogueChipInfo();
  bool open = true;
  if (chipInfo == 26) {
    if (m_image.forceUpdate6()) Cmd_Request70Set(1);
  } else if (chipInfo == 23) {
  } else if (chipInfo == 30) {
    uint8_t r = 0;
    Cmd_ReadByte(kRegEraseMode, r);
    if ((r & 0x80) == 0) open = MP_OpenRomDevice() != 0;
  } else {
    open = MP_OpenRomDevice() != 0;
  }
  if (open) {
    MarkStorageTouched();
    result = FF_Update(m_image.data(), m_image.length());
    SerialNumberDisplayStep();
    if (result == 1) {
      if (carries) DropKeptType50();
      std::string text;
      session::Identity(m_st.vid, m_st.pid, m_st.rev, text);
      PostProgress(100);
      PostPass(core::status::kFirmwareUpdateSucceed);
    }
  }
  diag::DebugTrace("After Download VID is %04x PID is %04x RevID is %04x", m_st.vid, m_st.pid, m_st.rev);
  if (!IsCommandLineMode()) {
    RefreshFwRecordFromStatus();
    MP_GetDeviceFWVer();
  }
  return result;
}

int CFlashInfo::FFU_Silence_WriteBin(const std::string& path) {
  diag::TraceScope trace("CFlashInfo::FFU_Silence_WriteBin");
  if (!SilencePrologue(trace, path, FwCheck::FlashWrite)) return 0;
  return DEV_Download();
}

int CFlashInfo::FFU_Silence_VerifyBin(const std::string& path) {
  diag::TraceScope trace("CFlashInfo::FFU_Silence_VerifyBin");
  m_image.SetImagePath(path);
  if (!m_image.LoadFileData()) {
    PostFail(core::status::kLoadFileDataFail);
    LogFail(trace, "Load File Data Fail!\n");
    return 0;
  }
  if (!PatchSerialForVerify()) return 0;
  SetImageSize(m_image.length());
  std::vector<uint8_t> expected(m_image.data(), m_image.data() + m_image.length());
  TagAsDownloaded(expected);
  // The 16 KiB form goes to the register-based families rearranged into its
  // block layout: that is what the download wrote.
  if (m_st.familyB != 0 && expected.size() == kSimulateOtpLength) {
    image::CDescArea area;
    area.SplitSimulatedOTP(expected);
  }
  // The download put image offset o at the chip kind's flash address for o;
  // the comparison reads it back from there.
  if (!FlashReadJob(true)) return 0;
  if (m_readBack.size() < expected.size() || !std::equal(expected.begin(), expected.end(), m_readBack.begin())) {
    SetLastErrorCode(core::status::kCompareDataFail);
    return 0;
  }
  return 1;
}

void CFlashInfo::TagAsDownloaded(std::vector<uint8_t>& code) {
  const uint32_t len = static_cast<uint32_t>(code.size());
  const uint32_t tag = CatalogueTagAddress();
  if (tag + 1 >= len) return;
  const uint8_t chipInfo = CatalogueChipInfo();
  // Chips that keep the code at flash offset 0 get the image's tag there,
  // except the register-based families: their image is written with a blank
  // tag and none is written after it.
  if (!IsMappedChip(chipInfo)) {
    if (m_st.familyB != 0) code[tag] = code[tag + 1] = 0xFF;
    return;
  }
  // Kinds 23 and 26 get the code with a blank tag; the tag itself goes to
  // the unmapped tag address, below their code region.
  if (chipInfo != 30) {
    code[tag] = code[tag + 1] = 0xFF;
    return;
  }
  // Kind 30 gets the image's tag bytes with the code and, outside the
  // register-based families, 0x00 0x00 over them afterwards, at the tag's
  // mapped address whatever the chip's base.
  if (m_image.areaAtZero() || m_st.familyB != 0) return;
  code[tag] = code[tag + 1] = 0x00;
}

int CFlashInfo::FlashReadJob(bool mapped) {
  ChipFamilyCode c = ReadChipFamily();
  // A chip whose loader can only be entered by zeroing its tag is read in
  // place, while its code runs: a read must leave the flash as it found it.
  bool inPlace = c.family() == 0xE010 || c.family() == 0x1010 || LoaderEntryClearsTag(c);
  if (!inPlace && !MP_OpenRomDevice()) return 0;
  int result = FF_ReadFlow(mapped);
  if (result == 1) {
    PostProgress(100);
    PostPass(core::status::kReadFlashCodeSucceed);
  }
  if (result != 0) MP_FinalResetToRom();
  return result;
}

int CFlashInfo::FlashEraseJob() {
  if (!MP_OpenRomDevice()) return 0;
  int result = FF_EraseFlow();
  if (result == 1) {
    PostProgress(100);
    PostPass(core::status::kEraseFlashCodeSucceed);
  }
  return result;
}

int CSPIFlashInfo_USB::DEV_SilenceReadBin(const std::string& path) {
  return FlashReadJob() ? WriteReadBackToFile(path) : 0;
}

int CSPIFlashInfo_USB::DEV_EraseEx(int flag) {
  uint32_t f = GetResetFlags();
  SetResetFlags(flag ? (f | kResetAfter) : (f & ~kResetAfter));
  return FlashEraseJob();
}

}  // namespace flows
