// The command-line job: open the device, load and match the image, run the
// job, print its outcome and write the result records.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/dev_run_job.h"
#include "app/parse_arg.h"
#include "app/result_files.h"
#include "app/run_codes.h"
#include "app/serial_source.h"
#include "image/image_record.h"
#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "diag/log.h"
#include "flows/programmer.h"
#include "platform/paths.h"
#include "platform/text_format.h"
#include "image/image_check.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"

namespace app {

namespace {


// Rebuilds the programmer for the current storage kind; the device the old
// one had open stays open for the new one.
flows::CDevFlow* RebuildKeepingDevice(flows::CDevFlow* old) {
  const uint32_t handle = old != nullptr ? old->m_hDevice : 0;
  const uint32_t access = old != nullptr ? old->m_dwAccessFlags : 0;
  flows::CDevFlow* rebuilt = flows::DEV_CreateProgrammer();
  if (rebuilt != nullptr) {
    rebuilt->m_hDevice = handle;
    rebuilt->m_dwAccessFlags = access;
  }
  return rebuilt;
}

// Finds the catalogue entry the loaded image fits and parses the image for
// it, which sets the storage kind; the programmer is rebuilt for a kind other
// than flash. Returns the programmer to go on with; null when the storage kind
// has no driver (41500 recorded).
flows::CDevFlow* MatchImageToChip(const diag::TraceScope& scope, flows::CDevFlow* prog, const std::string& firmwarePath) {
  settings::CICTypeIni& catalogue = settings::ICTypeIni();
  const size_t entries = catalogue.EntryCount();
  for (size_t i = 0; i < entries; ++i) {
    if (!catalogue.SelectCatalogue(prog->m_st.chipId[0], prog->m_st.chipId[1], i)) continue;
    int configAddress = 0;
    catalogue.GetVendorInfo("ConfigAddress", &configAddress);
    catalogue.ReadCatalogueBasics();

    uint8_t* data = prog->m_image.data();
    const uint32_t length = prog->m_image.length();
    if (data == nullptr || length == 0) continue;
    // The same test rfwinfo applies to every catalogue entry ("takes:").
    const bool takes = image::AreaFitsCatalogueEntry(data, length, static_cast<uint32_t>(configAddress)) &&
                       prog->DEV_ParseData(data, length) != 0;
    diag::TraceText(scope, "Catalogue entry %s %s the image\n", image::CatalogueEntryModel(catalogue, i).c_str(),
                    takes ? "takes" : "does not take");
    if (!takes) continue;

    if (core::GetStorageKind() != core::StorageKind::FLASH) {
      prog = RebuildKeepingDevice(prog);
      if (prog == nullptr) {
        core::SetLastErrorCode(core::status::kNotSupport);
        return nullptr;
      }
      prog->m_image.SetImagePath(firmwarePath);
      prog->m_image.LoadFileData();
    }
    return prog;
  }
  // No entry fits: the image stays loaded in the programmer built at start.
  diag::TraceText(scope, "%s", "No catalogue entry takes the image\n");
  return prog;
}

// An erase writes no image, but it empties the storage an image is built
// for: the named image's when it loads (the erase then covers its length, as
// a verify reads it), else that of the image in the program directory that
// fits the chip, as the window picks one; without either the start-up kind
// stays.
int PickEraseStorage(const diag::TraceScope& scope, flows::CDevFlow* prog, const std::string& firmwarePath) {
  prog->m_image.SetImagePath(firmwarePath);
  if (!firmwarePath.empty() && prog->m_image.LoadFileData()) {
    core::SetImageSize(prog->m_image.length());
    return MatchImageToChip(scope, prog, firmwarePath) != nullptr ? 1 : 0;
  }
  prog->m_image.SearchFWFile(prog->m_st.chipId[0], prog->m_st.chipId[1], prog->m_st.subType);
  // Two images that fit the chip may be built for different storage: which
  // one the erase is for cannot be told, so nothing is erased.
  const image::ImageSearch& search = prog->m_image.record().search;
  if (search.fitting.size() > 1) {
    const std::string problem = image::ImageSearchProblem(search);
    diag::TraceText(scope, "----------------: ");
    diag::TraceText(scope, "%s\n", problem.c_str());
    NoteFailureReason(problem + ": name the image: -f -erase IMAGE", true);
    core::SetLastErrorCode(core::status::kLoadFileDataFail);
    return 0;
  }
  if (core::GetStorageKind() != core::StorageKind::FLASH && RebuildKeepingDevice(prog) == nullptr) {
    core::SetLastErrorCode(core::status::kNotSupport);
    return 0;
  }
  return 1;
}

// Where the image loader looked for `path` (a name without a folder of its
// own is taken from the program directory) and why nothing loaded.
std::string ImageLoadReason(const std::string& path) {
  if (path.empty()) return "no image named on the command line";
  const bool rooted = path.front() == '/' || path.find(':') != std::string::npos;
  const std::string tried = rooted ? path : platform::ProgramDirectory() + path;
  struct stat st {};
  if (::stat(tried.c_str(), &st) != 0) return "no image at " + tried + " (" + std::strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return tried + " is not a regular file";
  if (::access(tried.c_str(), R_OK) != 0) return "cannot read " + tried + " (" + std::strerror(errno) + ")";
  return "cannot read " + tried;
}

const char* StorageKindName(core::StorageKind kind) {
  switch (kind) {
    case core::StorageKind::FLASH: return "SPI flash";
    case core::StorageKind::EEPROM8: return "EEPROM8";
    case core::StorageKind::EEPROM16: return "EEPROM16";
    case core::StorageKind::MTP: return "MTP";
    case core::StorageKind::OTP: return "OTP";
  }
  return "unknown storage";
}

// Why an image is "not for the device": the chip's model as the catalogue
// identifies it and the models the image is built for. Leaves the chip's own
// catalogue entry selected.
std::string ModelMismatchReason(flows::CDevFlow& prog) {
  settings::CICTypeIni& catalogue = settings::ICTypeIni();
  const uint8_t id1 = prog.m_st.chipId[0];
  const uint8_t id2 = prog.m_st.chipId[1];
  const image::CImageRecord& image = prog.m_image.record();
  const std::string chip = image::ChipModels(id1, id2);
  // The parsed image's identity on this chip's variant: the window's answer
  // (ModelsOfImage) takes either variant and reads the area anew per entry.
  const std::string built = image::ModelsOfImageKind(image.icType, image.chipId, prog.m_st.subType != 0);
  for (size_t i = 0; i < catalogue.EntryCount(); ++i) {
    if (catalogue.SelectCatalogue(id1, id2, i)) break;
  }
  const std::string chipText =
      chip.empty() ? platform::StrPrintf("a chip of no catalogue model (ID %02X %02X)", id1, id2) : "a " + chip;
  const std::string kindText = StorageKindName(core::GetStorageKind());
  if (built.empty()) {
    return platform::StrPrintf("the chip is %s; the image (%s, IC type %u, chip %04X) is for no catalogue model",
                               chipText.c_str(), kindText.c_str(), image.icType, image.chipId);
  }
  if (built == chip) {
    return "the image is for " + built + " with " + kindText + ", and this " + chip + " has no " + kindText;
  }
  return "the chip is " + chipText + ", the image is for " + built + " (" + kindText + ")";
}

// Why a dump file was not written, from the errno the failed write or
// open left.
std::string DumpWriteReason(const std::string& path, int error) {
  const std::string full = !path.empty() && path.front() == '/' ? path : JoinPath(platform::CurrentDirectory(), path);
  return "cannot write the dump " + full + (error != 0 ? std::string(" (") + std::strerror(error) + ")" : "");
}

void PrintErrorCode(CParseArg& p) {
  const int32_t last = core::LastErrorCode();
  if (last != 0) p.ConsolePrint(platform::StrPrintf("Error code:%d\r\n", core::ExitCodeFromLastError(last)));
}

struct JobTexts {
  uint8_t mode;
  const char* begin;  // null: none
  const char* pass;
  const char* fail;   // null: the error-code line alone
};

constexpr std::array<JobTexts, 7> kJobTexts = {{
    {kModeWrite, "Begin to Write fw!\r\n", "Write fw pass!\r\n", "Write fw fail!\r\n"},
    {kModeErase, "Begin to Erase!\r\n", "Erase pass!\r\n", "Erase fail!\r\n"},
    {kModeVerify, "Begin to Verify fw!\r\n", "Verify fw pass!\r\n", "Verify fw fail!\r\n"},
    {kModeDumpOtp, "Begin to Dump OTP!\r\n", "Dump OTP pass!\r\n", "Dump OTP fail!\r\n"},
    {kModeDumpSpi, "Begin to Dump SPI!\r\n", "Dump SPI pass!\r\n", "Dump SPI fail!\r\n"},
    {kModeDetect, nullptr, "Begin to Check OTP Status!\r\n", nullptr},
    {kModeReset, "Begin to reset device!\r\n", "Reset device Complete!\r\n", nullptr},
}};

const JobTexts* TextsOf(uint8_t mode) {
  for (const auto& t : kJobTexts) {
    if (t.mode == mode) return &t;
  }
  return nullptr;
}

}  // namespace

int CParseArg::GetICInfo() {
  if (SaveResultToFile != 0) OpenResultTxt();
  if (LoadICTypeIni() != 0) {
    flows::CurrentProgrammer()->DEV_GetDeviceInfo();
    return 1;
  }
  if (SaveResultToFile == 1) {
    resultTxt.WriteString("fail");
  } else if (SaveResultToFile == 2) {
    resultTxt.WriteString("TestResult = fail");
  }
  if (SaveResultToFile != 0) resultTxt.Close();
  if (core::LastErrorCode() == 0) {
    NoteFailureReason("no device was opened for the job: check the plug, the VID/PID list and the udev rule", true);
  }
  SettleFailureCode(core::status::kJobFailedNoCode);
  ConsolePrint("Get IC Info Fail\n");
  PrintErrorCode(*this);
  ConsolePrompt();
  return 0;
}

int CParseArg::LoadICTypeIni() {
  diag::TraceScope scope("CParseArg::LoadICTypeIni");
  flows::CDevFlow* prog = flows::CurrentProgrammer();
  if (prog == nullptr) {
    // The storage kind has no driver: there is nothing to open a device with.
    core::SetLastErrorCode(core::status::kNotSupport);
    return 0;
  }

  if (settings::GetConfigInt(0, settings::kConfigSection, settings::kCheckVidPidIni) != 0) {
    if (prog->DEV_OpenDeviceByVIDPID() == 0) return 0;
  } else {
    bool opened = false;
    for (int32_t i = 0; i < 3 && !opened; ++i) {
      opened = prog->DEV_OpenDeviceByICIni(static_cast<uint32_t>(deviceIndex + i)) != 0;
    }
    if (!opened) return 0;
  }

  if (mode == kModeVersion || mode == kModeDumpSpi || mode == kModeReset) return 1;
  if (mode == kModeErase) return PickEraseStorage(scope, prog, firmwarePath);

  if (mode == kModeDumpOtp) {
    core::SetStorageKind(core::StorageKind::OTP);
    if (RebuildKeepingDevice(prog) == nullptr) {
      core::SetLastErrorCode(core::status::kNotSupport);
      return 0;
    }
    return 1;
  }

  prog->m_image.SetImagePath(firmwarePath);
  if (!prog->m_image.LoadFileData()) {
    NoteFailureReason(ImageLoadReason(firmwarePath));
    core::PostToWindow(core::UM_FAIL, core::status::kLoadFileDataFail, 0);
    diag::TraceText(scope, "%s", "----------------: ");
    diag::TraceText(scope, "%s", "Load File Data Fail!\n");
    ConsolePrint("Load File Data Fail!\n");
    return 0;
  }

  return MatchImageToChip(scope, prog, firmwarePath) != nullptr ? 1 : 0;
}

int CParseArg::Excute_Arg() {
  diag::TraceScope scope("CParseArg::Excute_Arg");
  flows::CDevFlow* prog = flows::CurrentProgrammer();
  if (prog != nullptr) prog->PrepareResetFlags();

  LogType = settings::GetConfigInt(0, settings::kConfigSection, settings::kLogType);
  bool burnOpen = false;
  if (LogType != 0) burnOpen = OpenBurnResult();

  int result = Excute_Arg_Normal();

  // A unit without its records is not finished: the run fails with a code
  // of its own, said on standard error and in the log, even when the chip
  // passed. Result.txt, which a script reads, never keeps an older text.
  const auto recordLost = [&](const std::string& what) {
    diag::TraceText(scope, "%s", "----------------: ");
    diag::TraceText(scope, "Record not written: %s\n", what.c_str());
    if (result != 0) {
      // The record is why this run fails: its last line says so.
      core::SetLastErrorCode(core::status::kRecordNotWritten);
      NoteFailureReason("record not written: " + what);
      PrintErrorCode(*this);
      result = 0;
    } else {
      // The run fails for its own reason; the lost record is said beside it.
      std::fprintf(stderr, "tarnel: record not written: %s\n", what.c_str());
      std::fflush(stderr);
    }
  };
  if (SaveResultToFile > 0 && !resultTxt.IsOpen()) recordLost(JoinPath(programDirectory, kResultTxtName) + ": " + resultProblem);
  if (LogType != 0 && !(burnOpen && AppendBurnResult(result != 0))) {
    recordLost(std::string(kBurnResultName) + ": " + burnProblem);
  }
  if (SaveResultToFile > 0 && resultTxt.IsOpen()) {
    if (!resultTxt.WriteString(CommandLineResultText(SaveResultToFile, result != 0)) || !resultTxt.Close()) {
      std::fprintf(stderr, "tarnel: %s: not written\n", JoinPath(programDirectory, kResultTxtName).c_str());
    }
  }
  return result;
}

int CParseArg::Excute_Arg_Normal() {
  diag::TraceScope scope("CParseArg::Excute_Arg_Normal");
  flows::CDevFlow* prog = flows::CurrentProgrammer();
  if (prog == nullptr) {
    core::SetLastErrorCode(core::status::kNotSupport);
    return 0;
  }
  prog->m_dwAccessFlags = 0x40;

  if (mode == kModeVersion) {
    // The versions were read while the device was prepared; the run passes
    // when the status block behind them could be read.
    const int read = prog->m_st.fwVersionRead ? 1 : 0;
    if (read == 0) SettleFailureCode(core::status::kFwVersionError);
    ConsolePrint("Begin to Get FW Ver!\r\n");
    ConsolePrint(platform::StrPrintf("Current FW Version: %s!\r\n", prog->m_st.fwVersionText.c_str()));
    ConsolePrint(platform::StrPrintf("Current OTP FW Version: %s!\r\n", prog->m_st.otpFwVersionText.c_str()));
    ConsolePrompt();
    PrintErrorCode(*this);
    return read;
  }

  const JobTexts* texts = TextsOf(mode);
  if (texts != nullptr && texts->begin != nullptr) ConsolePrint(texts->begin);

  // The serial number goes with writes and verifies; a verify checks the unit
  // written before, so it takes only the one given with "-sn".
  SerialChoice serial;
  serial.ok = true;
  if (mode == kModeWrite || mode == kModeVerify) {
    if (mode == kModeVerify && serialOption.empty() && SerialNumbersOn()) {
      serial.ok = false;
      serial.message = "No serial number (-sn)";
    } else {
      serial = ChooseSerial(serialOption);
    }
    prog->m_image.record().serialNumber = serial.serial;
    prog->m_image.record().storageTouched = false;
  }
  // A generated number is issued, durably, before the job may change the
  // unit: no crash from here on lets the next unit get it too.
  if (serial.ok && mode == kModeWrite && !IssueSerial(serial, prog->m_sel.portNo)) serial.ok = false;
  if (!serial.ok) {
    prog->m_image.record().serialNumber.clear();
    diag::TraceText(scope, "%s", "----------------: ");
    diag::TraceText(scope, "%s\n", serial.message.c_str());
    core::SetLastErrorCode(core::status::kSaveSnFail);
    ConsolePrint(serial.message + "\r\n");
    if (texts != nullptr && texts->fail != nullptr) ConsolePrint(texts->fail);
    PrintErrorCode(*this);
    ConsolePrompt();
    return 0;
  }
  prog->m_image.record().serialNumber = serial.serial;
  if (!serial.serial.empty()) diag::TraceText(scope, "Serial number %s\n", serial.serial.c_str());

  errno = 0;
  int result = DEV_RunJob(*prog, mode, firmwarePath);
  const int jobErrno = errno;
  if (result == 0) {
    const bool dump = mode == kModeDumpOtp || mode == kModeDumpSpi;
    // A dump whose read passed but whose file could not be written has no
    // code of its own; the errno of the failed write says why.
    if (dump && core::LastErrorCode() == 0) {
      NoteFailureReason(DumpWriteReason(firmwarePath, jobErrno) +
                            ": free disk space or correct the folder's permissions, then dump again",
                        true);
    }
    if (mode == kModeDetect && core::LastErrorCode() == 0) NoteFailureReason(ImageLoadReason(firmwarePath));
    // A failed job always leaves a code.
    SettleFailureCode(mode == kModeDetect ? core::status::kLoadFileDataFail : core::status::kJobFailedNoCode);
    flows::CDevFlow* now = flows::CurrentProgrammer();
    if (now != nullptr && core::LastErrorCode() == core::status::kFirmwareNotForDevice)
      NoteFailureReason(ModelMismatchReason(*now));
    if (now != nullptr && core::LastErrorCode() == core::status::kParseFwFileFail) {
      NoteFailureReason(now->m_image.record().imagePath +
                        " holds no configuration area the tool can parse: a damaged or truncated file, or no image");
    }
  }
  // The job may have rebuilt nothing, but read the programmer afresh anyway.
  prog = flows::CurrentProgrammer();
  if (mode == kModeWrite && prog != nullptr) {
    const bool touched = prog->m_image.record().storageTouched;
    SettleSerial(serial, result != 0 ? SerialOutcome::Pass : touched ? SerialOutcome::Fail : SerialOutcome::Unused);
    // The serial never reached the chip: the record names none.
    if (result == 0 && !touched) prog->m_image.record().serialNumber.clear();
  }
  if (texts != nullptr) {
    if (result != 0) {
      ConsolePrint(texts->pass);
      if (mode == kModeDetect && prog != nullptr) ConsolePrint(prog->m_st.connectText + "\r\n");
    } else {
      if (texts->fail != nullptr) ConsolePrint(texts->fail);
      PrintErrorCode(*this);
    }
  } else if (result == 0) {
    PrintErrorCode(*this);
  }
  ConsolePrompt();
  return result;
}

}  // namespace app
