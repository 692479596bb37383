/*
 * Maps status codes to operator texts through a table sorted by code and sorts codes into phase,
 * success and failure by fixed ranges. It also holds LastErrorCode as an atomic and turns it into
 * a process exit code. StatusText and StatusTable read the same constant table. The table must
 * stay in ascending code order, because lookup is a binary search over it. Any code outside the
 * phase and success ranges counts as a failure.
 */
#include "core/status.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace core {

namespace {

// Texts exactly as the operator sees them (spelling included).
constexpr StatusEntry kStatusTable[] = {
    {41500, "Not Support!"},
    {41501, "Load MOX Lib Fail!"},
    {41502, "Load MOX Fun Fail!"},
    {41511, "Detect Device Fail!"},
    {41512, "Reset Device Fail!"},
    {41513, "Detected more than one device!"},
    {41530, "Load File Data Fail!"},
    {41531, "Parse FW File Fail!"},
    {41702, "Get Code Size Fail!"},
    {41704, "Read Flash Fail!"},
    {41705, "Erase Flash Fail!"},
    {41706, "Update Flash Fail!"},
    {41708, "Malloc Data Fail!"},
    {41709, "Compare Data Fail!"},
    {41710, "Disable Write Protect Fail!"},
    {41711, "Enable Write Protect Fail!"},
    {41712, "Write Tag Fail!"},
    {41713, "Save SN Fail!"},
    {41714, "The Vid/Pid does not Match!"},
    {41715, "Firmware is not for the device!"},
    {41716, "FW Version Error!"},
    {41717, "Check Empty Fail!"},
    {41718, "Wait device to reset"},
    {41719, "Erasing"},
    {41720, "Check empty"},
    {41721, "Download"},
    {41722, "Verify"},
    {41723, "Write Tag"},
    {41724, "Reset to new code"},
    {41725, "Get SN Length from Config Error!"},
    {41726, "SN Length Doesnot Match!"},
    {41727, "Sensor Ver Doesnot Match!"},
    {41728, "REV ID Doesnot MaTCH!"},
    {41729, "Vendor ID Doesnot Match!"},
    {41730, "Product ID Doesnot Match!"},
    {41731, "Accelerate 8619 Download Fail!"},
    {41732, "Accelerate 8647 Download Fail!"},
    {41733, "Read CRC"},
    {41734, "Compare CRC"},
    {41735, "Read"},
    {41751, "Read Flash Code Succeed."},
    {41752, "Erase Flash Code Succeed."},
    {41753, "Update Flash Code Succeed."},
    {41754, "Check Flash Data Succeed."},
    {41755, "Firmware Update Succeed."},
    {41756, "Show FW Ver."},
    {41801, "Load EEPROM Data Fail!"},
    {41802, "Read EERPOM Fail!"},
    {41803, "Erase EEPROM Fail!"},
    {41804, "Update EEPROM Data Fail!"},
    {41851, "Read EEPROM Code Succeed."},
    {41852, "Erase EEPROM Code Succeed."},
    {41853, "Update EEPROM Code Succeed."},
    {41854, "Download EEPROM Code Succeed."},
    {41901, "Load MTP Data Fail!"},
    {41902, "Read MTP Fail!"},
    {41903, "Erase MTP Fail!"},
    {41904, "Update MTP Data Fail!"},
    {41905, "Can't Enter cache code!"},
    {41906, "Check Device Info Succeed."},
    {41907, "Can't Enter rom code!"},
    {41908, "Can't find SFIN File!"},
    {41910, "Read MTP Code Succeed."},
    {41911, "Erase MTP Code Succeed."},
    {41912, "Update MTP Code Succeed."},
    {41913, "Download MTP Code Succeed."},
    {41914, "Write OTP Fail!"},
    {41915, "Write OTP Block Fail!"},
    {41916, "Not Enough VD Block"},
    {41917, "Code Exceed Max Length!"},
    {41918, "OTP Locked,Can't Program!"},
    {41919, "Error Num Exceed 8!"},
    {41920, "Not Enough ECC NUM!"},
    {41921, "ECC Num become 0!"},
    {41922, "Reduant Fail!"},
    {41923, "ECC Num lower than Error Num!"},
    {41924, "Not Find VDBlock!"},
    {41925, "Get VD Code Fail!"},
    {41926, "Fail Address!"},
    {41927, "Write Block Fail!"},
    {41928, "Read OTP Fail!"},
    {41929, "ReadOTP Succeed."},
    {41930, "UpdateOTP Succeed."},
    {41931, "DownloadOTP Succeed."},
    {41932, "AC Power is not plug in!"},
    {41933, "OTP Code Not Exist!"},
    {41934, "Device is not in rom mode."},
    {41935, "Device is not in cache mode."},
    {41936, "FW Not Finish!"},
    {41937, "Last OTP Write Abnormal!"},
    {42040, "Depends on FW"},
    {42041, "Cann't find correct option"},
    {42042, "ECDSA Check Fail!"},
    {42043, "All Zero Data"},
};

// Atomic, so the flows and the front end can read and write it from different threads without a
// lock.
std::atomic<int32_t> g_lastErrorCode{0};

}  // namespace

const char* StatusText(int32_t code) {
  // lower_bound is valid only because kStatusTable is sorted by code; an entry added out of order
  // could make some codes no longer found.
  auto it = std::lower_bound(std::begin(kStatusTable), std::end(kStatusTable), code,
                             [](const StatusEntry& e, int32_t c) { return e.code < c; });
  // For example, 41709 finds "Compare Data Fail!", while 41750 lands on 41751, fails the equality
  // test and returns nullptr, as does any code above 42043.
  return (it != std::end(kStatusTable) && it->code == code) ? it->text : nullptr;
}

StatusKind StatusKindOf(int32_t code) {
  // Phases come first. For example, 41725 falls between the two phase ranges and drops through to
  // Failure.
  if ((code >= status::kWaitDeviceToReset && code <= status::kResetToNewCode) ||
      (code >= status::kReadCrc && code <= status::kRead))
    return StatusKind::Phase;
  // The ranges skip 41905, 41907 and 41908 inside the 419xx block, so those codes are reported as
  // failures.
  if ((code >= status::kReadFlashCodeSucceed && code <= status::kShowFwVer) ||
      (code >= status::kReadEepromCodeSucceed && code <= status::kDownloadEepromCodeSucceed) ||
      code == status::kCheckDeviceInfoSucceed ||
      (code >= status::kReadMtpCodeSucceed && code <= status::kDownloadMtpCodeSucceed) ||
      (code >= status::kReadOtpSucceed && code <= status::kDownloadOtpSucceed)) {
    return StatusKind::Success;
  }
  // This also covers codes that are not in the table at all, such as the front end's 421xx codes,
  // and 0.
  return StatusKind::Failure;
}

const StatusEntry* StatusTable(int* count) {
  // count may be null when only the pointer is needed.
  if (count) *count = static_cast<int>(std::size(kStatusTable));
  return kStatusTable;
}

int32_t LastErrorCode() { return g_lastErrorCode.load(); }
void SetLastErrorCode(int32_t code) { g_lastErrorCode.store(code); }

// For example, 41704 exits with 1704, and 42102 exits with 2102.
int32_t ExitCodeFromLastError(int32_t code) { return code == 0 ? 0 : code - kStatusBase; }

}  // namespace core
