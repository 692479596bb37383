// What every storage driver shares: the image preparation before a download,
// the command-line prologue, read-to-file, the verify comparison and the
// serial-number display step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/file_open.h"
#include "core/status.h"
#include "flows/eeprom_flow.h"
#include "flows/env.h"
#include "flows/preflight.h"
#include "image/image_check.h"
#include "image/image_env.h"
#include "image/image_record.h"
#include "platform/clock.h"
#include "platform/text_format.h"

namespace flows {

namespace {

inline constexpr uint32_t kSnStepWaitMs = 1000;
// A read of the first bytes of a storage tells whether the chip has it.
inline constexpr uint32_t kStorageProbeLen = 8;
inline constexpr uint32_t kStorageProbeTries = 3;

bool IsAbsolute(const std::string& p) { return !p.empty() && (p[0] == '/' || p.find(':') != std::string::npos); }

// Creates every missing folder along the file's path.
bool CreateFolders(const std::string& file) {
  for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
    std::string dir = file.substr(0, pos);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) continue;
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      ConsolePrint(platform::StrPrintf("Create Directory (%s) : Failed !", dir.c_str()));
      return false;
    }
  }
  return true;
}

}  // namespace

int CEepromConfigInfo::PreActionForAllInOne(uint32_t& code) {
  diag::TraceScope trace("CEepromConfigInfo::PreActionForAllInOne");
  return m_image.PreActionForAllInOne(code) ? 1 : 0;
}

int CEepromConfigInfo::ParseDataSet1(const uint8_t* data, uint32_t length) {
  (void)length;  // the parse covers the whole of data set 1
  if (!m_image.IsData(data)) return 0;
  return m_image.Parse() ? 1 : 0;
}

int CEepromConfigInfo::SilencePrologue(const diag::TraceScope& trace, const std::string& path, FwCheck check) {
  m_image.SetImagePath(path);
  if (!m_image.LoadFileData()) {
    PostFail(core::status::kLoadFileDataFail);
    LogFail(trace, "Load File Data Fail!\n");
    return 0;
  }
  if (!m_image.Parse()) {
    PostFail(core::status::kParseFwFileFail);
    LogFail(trace, "Parse FW File Fail!\n");
    return 0;
  }
  if (!m_image.IsFWForDevice(check, m_st.subType)) {
    // A device that left while it was identified matched no catalogue
    // entry: it is lost, the image is not wrong.
    PostFail(DeviceHasLeft() ? core::status::kDetectDeviceFail : core::status::kFirmwareNotForDevice);
    LogFail(trace, "Firmware is not for this device\n");
    return 0;
  }
  return 1;
}

int CEepromConfigInfo::WriteReadBackToFile(const std::string& path) {
  if (m_readBack.empty() || path.empty()) return 0;
  std::string full = IsAbsolute(path) ? path : CurrentDirectory() + path;
  if (!CreateFolders(full)) return 0;
  const int fd = core::OpenRegularFile(full, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return 0;
  const uint8_t* p = m_readBack.data();
  size_t left = m_readBack.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  const bool ok = ::close(fd) == 0 && left == 0;
  return ok ? 1 : 0;
}

int CEepromConfigInfo::CompareDataSet1() {
  uint32_t len = m_image.length();
  if (m_readBack.size() < len || std::memcmp(m_image.data(), m_readBack.data(), len) != 0) {
    SetLastErrorCode(core::status::kCompareDataFail);
    return 0;
  }
  return 1;
}

// The window's serial-number field belongs to the operator and the serial
// source: the step only marks time, it no longer writes the field (the next
// unit took its serial from there).
void CEepromConfigInfo::SerialNumberDisplayStep() {
  if (IsCommandLineMode() || ConfigInt("SaveSN", 0) == 0) return;
  PostStep(0);
  platform::Sleep(kSnStepWaitMs);
  PostStep(0);
  platform::Sleep(kSnStepWaitMs);
}

int CEepromConfigInfo::PatchSerialForVerify() {
  if (ConfigInt("SaveSN", 0) == 0) return 1;
  image::CImageRecord& r = m_image.record();
  // The parse places the area the way the download found it.
  if (!r.image.empty()) r.ParseData(r.image.data());
  uint32_t code = image::CheckImageForDownload(r);
  std::vector<uint8_t> patched;
  uint32_t written = 0;
  if (code == 0 && !r.BuildSerialImage(patched, written)) code = core::status::kSaveSnFail;
  if (code != 0) {
    PostFail(code);
    return 0;
  }
  r.copy = patched;
  r.copyLength = static_cast<uint32_t>(patched.size());
  r.image = std::move(patched);
  return 1;
}

void CEepromConfigInfo::MarkStorageTouched() { m_image.record().storageTouched = true; }

bool CEepromConfigInfo::StorageAnswers(uint32_t kind) {
  uint8_t probe[kStorageProbeLen] = {0};
  switch (kind) {
    case core::StorageKind::EEPROM8:
      return Cmd_Eep8Read(0, kStorageProbeLen, probe);
    case core::StorageKind::EEPROM16:
      return Cmd_Eep16Read(0, kStorageProbeLen, probe);
    case core::StorageKind::OTP:
      // The OTP read has no retrying wrapper of its own.
      for (uint32_t i = 0; i < kStorageProbeTries; ++i)
        if (Cmd_OtpRead(0, kStorageProbeLen, probe)) return true;
      return false;
    default:
      return Cmd_SpiRead(0, kStorageProbeLen, probe);
  }
}

uint32_t CEepromConfigInfo::DEV_PreflightCheck(ImageRecord& image, uint32_t kind) {
  if (const uint32_t refused = CheckImageForStorage(image, kind)) return refused;
  if (kind == core::StorageKind::FLASH) {
    const FlashBootFacts chip{CatalogueChipInfo(), m_st.familyB != 0, CatalogueTagAddress()};
    return CheckFlashImageForChip(image, chip);
  }
  // An EEPROM or OTP image meets a chip that may have flash instead: the
  // loader entry would clear the flash's marker before the first EEPROM or
  // OTP command failed. A flash image needs no probe: nothing of its flow
  // reaches another storage.
  if (StorageAnswers(kind)) return 0;
  diag::TraceScope trace("CDevFlow::DEV_PreflightCheck");
  diag::TraceText(trace, "----------------: ");
  uint8_t id[2] = {0, 0};
  if (!Cmd_ReadMem(kRegChipId, 2, id)) {
    diag::TraceText(trace, "The device does not answer\n");
    return core::status::kResetDeviceFail;
  }
  diag::TraceText(trace, "The chip has no storage of the image's kind\n");
  return core::status::kFirmwareNotForDevice;
}

}  // namespace flows
