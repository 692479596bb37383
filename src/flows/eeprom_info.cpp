// CEepromInfo: the EEPROM storage drivers (downloads, read and erase jobs,
// command-line operations) and the two leaves' remaining slots.
#include <algorithm>
#include <cstring>

#include "core/status.h"
#include "flows/eeprom_flow.h"
#include "flows/env.h"
#include "flows/preflight.h"

namespace flows {

namespace {
inline constexpr uint32_t kEeprom8EraseLen = 64;
inline constexpr uint32_t kEeprom8EmptyLen = 64;
inline constexpr uint32_t kSmallestEeprom = 0x100;
inline constexpr uint32_t kEepromHeadLen = 8;  // the bytes around the tag at address 1
}  // namespace

int CEepromInfo::EEU16_Download() {
  diag::TraceScope trace("CEepromInfo::EEU16_Download");
  uint32_t code = core::status::kDownloadEepromCodeSucceed;
  if (!PreActionForAllInOne(code)) {
    PostFail(code);
    return 0;
  }
  if (uint32_t refused = DEV_PreflightCheck(m_image, core::StorageKind::EEPROM16)) {
    PostFail(refused);
    return 0;
  }
  if (!AllocReadBack(m_image.length())) return 0;
  int result = MP_OpenRomDevice();
  if (result) {
    MarkStorageTouched();
    result = EE16_Update(m_image.data(), m_image.length());
  }
  SerialNumberDisplayStep();
  if (result == 1) {
    PostProgress(100);
    PostPass(core::status::kDownloadEepromCodeSucceed);
  }
  if (!IsCommandLineMode()) MP_GetDeviceFWVer();
  return result;
}

int CEepromInfo::EEU8_Download() {
  diag::TraceScope trace("CEepromInfo::EEU8_Download");
  uint32_t flags = GetResetFlags();
  uint8_t* image = m_image.data();
  uint32_t len = m_image.length();
  int result = 0;
  // Each failure posts its code and goes straight to the status refresh; the
  // write protect is left as it is.
  do {
    uint32_t code = core::status::kDownloadEepromCodeSucceed;
    if (!PreActionForAllInOne(code)) {
      PostFail(code);
      break;
    }
    if (uint32_t refused = DEV_PreflightCheck(m_image, core::StorageKind::EEPROM8)) {
      PostFail(refused);
      break;
    }
    image = m_image.data();
    len = m_image.length();
    if (!AllocReadBack(len)) break;
    if (!MP_OpenRomDevice()) break;
    MarkStorageTouched();
    if (!MP_DisableEepromWriteProtect()) {
      PostFail(core::status::kDisableWriteProtectFail);
      break;
    }
    if (!Cmd_Eep8Erase(kEeprom8EraseLen)) {
      PostFail(core::status::kEraseEepromFail);
      break;
    }
    if (flags & kResetEmptyCheck) {
      uint8_t empty[kEeprom8EmptyLen];
      if (!MP_CheckEeprom8Empty(empty)) {
        PostFail(core::status::kCheckEmptyFail);
        break;
      }
    }
    if (flags & kResetWriteVerifyTag) {
      // As for EEPROM16: the tag byte is written last, after the read-back
      // matched, so that a partial image never boots.
      if (len > 1) image[1] = 0xFF;
      if (!MP_WriteEeprom8Code(image, len)) {
        PostFail(core::status::kUpdateEepromDataFail);
        break;
      }
      if (!MP_ReadEeprom8(m_readBack.data(), len)) {
        PostFail(core::status::kReadEepromFail);
        break;
      }
      if (std::memcmp(image, m_readBack.data(), len) != 0) {
        PostFail(core::status::kCompareDataFail);
        break;
      }
      if (!MP_WriteEeprom8Tag()) {
        PostFail(core::status::kWriteTagFail);
        break;
      }
    }
    if (!MP_EnableEepromWriteProtect()) {
      PostFail(core::status::kEnableWriteProtectFail);
      break;
    }
    result = 1;
    if (flags & kResetAfter) {
      PostStep(core::status::kResetToNewCode);
      result = MP_ResetDevEx(9, 0);
      if (!result) {
        PostFail(core::status::kResetDeviceFail);
        break;
      }
    }
    SerialNumberDisplayStep();
    if (result == 1) {
      PostProgress(100);
      PostPass(core::status::kDownloadEepromCodeSucceed);
    }
  } while (false);
  RefreshFwRecordFromStatus();
  MP_GetDeviceFWVer();
  return result;
}

int CEepromInfo::EEU16_Silence_WriteBin(const std::string& path) {
  diag::TraceScope trace("CEepromInfo::EEU16_Silence_WriteBin");
  if (!SilencePrologue(trace, path, FwCheck::Strict)) return 0;
  return DEV_Download();
}

int CEepromInfo::EEU8_Silence_WriteBin(const std::string& path) {
  diag::TraceScope trace("CEepromInfo::EEU8_Silence_WriteBin");
  if (!SilencePrologue(trace, path, FwCheck::Strict)) return 0;
  return DEV_Download();
}

namespace {

int VerifyBin(CEepromInfo& self, const diag::TraceScope& trace, const std::string& path, bool sixteen,
              ImageRecord& image) {
  image.SetImagePath(path);
  if (!image.LoadFileData()) {
    PostFail(core::status::kLoadFileDataFail);
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "Load File Data Fail!\n");
    return 0;
  }
  if (!self.PatchSerialForVerify()) return 0;
  SetImageSize(image.length());
  if (!self.EEPROM_ReadJob(sixteen)) return 0;
  return 1;
}

}  // namespace

int CEepromInfo::EEU16_Silence_VerifyBin(const std::string& path) {
  diag::TraceScope trace("CEepromInfo::EEU16_Silence_VerifyBin");
  if (!VerifyBin(*this, trace, path, true, m_image)) return 0;
  return CompareDataSet1();
}

int CEepromInfo::EEU8_Silence_VerifyBin(const std::string& path) {
  diag::TraceScope trace("CEepromInfo::EEU8_Silence_VerifyBin");
  if (!VerifyBin(*this, trace, path, false, m_image)) return 0;
  return CompareDataSet1();
}

int CEepromInfo::EEPROM_ReadJob(bool sixteen) {
  if (!MP_OpenRomDevice()) return 0;
  if (!AllocReadBack(GetImageSize())) return 0;
  uint32_t len = static_cast<uint32_t>(m_readBack.size());
  int ok = sixteen ? MP_ReadEeprom16(m_readBack.data(), len) : MP_ReadEeprom8(m_readBack.data(), len);
  if (!ok) {
    PostFail(core::status::kReadEepromFail);
    return 0;
  }
  PostStep(core::status::kResetToNewCode);
  if (!MP_ResetDevEx(9, 0)) {
    PostFail(core::status::kResetDeviceFail);
    return 0;
  }
  PostProgress(100);
  PostPass(core::status::kReadEepromCodeSucceed);
  return 1;
}

uint32_t CEepromInfo::EepromSize(bool sixteen) {
  // Parts come in powers of two up to what the addressing reaches; a read of
  // the last byte of a size the part does not have is refused (a part that
  // wraps its addresses around answers every size, and the erase then simply
  // covers its cells more than once).
  const uint32_t reach = StorageCapacity(sixteen ? core::StorageKind::EEPROM16 : core::StorageKind::EEPROM8);
  uint32_t size = 0;
  for (uint32_t s = kSmallestEeprom; s <= reach; s *= 2) {
    uint8_t b = 0;
    if (!(sixteen ? Cmd_Eep16Read(s - 1, 1, &b) : Cmd_Eep8Read(s - 1, 1, &b))) break;
    size = s;
  }
  return size;
}

int CEepromInfo::EEPROM_EraseJob(bool sixteen) {
  if (!MP_OpenRomDevice()) return 0;
  // The whole part is erased, whatever image was named: what an older, longer
  // image left behind would otherwise stay.
  const uint32_t len = EepromSize(sixteen);
  if (len == 0) {
    PostFail(core::status::kEraseEepromFail);
    return 0;
  }
  int result = 0;
  if (sixteen) {
    if (!MP_DisableEepromWriteProtect()) {
      PostFail(core::status::kDisableWriteProtectFail);
      return 0;
    }
    bool erased = Cmd_Eep16Fill(len);
    MP_EnableEepromWriteProtect();
    if (!erased) {
      PostFail(core::status::kEraseEepromFail);
      return 0;
    }
  } else if (!Cmd_Eep8Erase(len)) {
    PostFail(core::status::kEraseEepromFail);
    return 0;
  }
  // The boot tag must be gone: a part that took the erase's answer but not
  // its bytes would still boot.
  uint8_t head[kEepromHeadLen] = {0};
  if (!(sixteen ? Cmd_Eep16Read(0, kEepromHeadLen, head) : Cmd_Eep8Read(0, kEepromHeadLen, head)) ||
      !std::all_of(head, head + kEepromHeadLen, [](uint8_t b) { return b == 0xFF; })) {
    PostFail(core::status::kEraseEepromFail);
    return 0;
  }
  result = 1;
  if (GetResetFlags() & kResetAfter) {
    PostStep(core::status::kResetToNewCode);
    if (!MP_ResetDevEx(9, 0)) {
      PostFail(core::status::kResetDeviceFail);
      return 0;
    }
  }
  if (result == 1) {
    PostProgress(100);
    PostPass(core::status::kEraseEepromCodeSucceed);
  }
  return result;
}

namespace {
void SetResetAfter(int flag) {
  uint32_t f = GetResetFlags();
  SetResetFlags(flag ? (f | kResetAfter) : (f & ~kResetAfter));
}
}  // namespace

int CEepromInfo16_USB::DEV_SilenceReadBin(const std::string& path) {
  return EEPROM_ReadJob(true) ? WriteReadBackToFile(path) : 0;
}
int CEepromInfo16_USB::DEV_EraseEx(int flag) {
  SetResetAfter(flag);
  return EEPROM_EraseJob(true);
}
int CEepromInfo8_USB::DEV_SilenceReadBin(const std::string& path) {
  return EEPROM_ReadJob(false) ? WriteReadBackToFile(path) : 0;
}
int CEepromInfo8_USB::DEV_EraseEx(int flag) {
  SetResetAfter(flag);
  return EEPROM_EraseJob(false);
}

}  // namespace flows
