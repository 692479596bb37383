// The status codes of the system (40000-based) with their texts, and
// LastErrorCode, the process-wide last status code that every posted report
// updates and that becomes the exit code.
#pragma once

#include <cstdint>

namespace core {

// Every status code of the system under one name each, named after its text
// in the status table (status.cpp), which holds the texts. The codes 421xx
// are the front end's own: they have no text in the table (see
// app/run_codes.h). Unscoped so that a code converts to the plain integers
// LastErrorCode and the window messages carry.
namespace status {

enum Code : int32_t {
  kNotSupport = 41500,
  kLoadMoxLibFail = 41501,
  kLoadMoxFunFail = 41502,
  kDetectDeviceFail = 41511,
  kResetDeviceFail = 41512,
  kDetectedMoreThanOneDevice = 41513,
  kLoadFileDataFail = 41530,
  kParseFwFileFail = 41531,
  kGetCodeSizeFail = 41702,
  kReadFlashFail = 41704,
  kEraseFlashFail = 41705,
  kUpdateFlashFail = 41706,
  kMallocDataFail = 41708,
  kCompareDataFail = 41709,
  kDisableWriteProtectFail = 41710,
  kEnableWriteProtectFail = 41711,
  kWriteTagFail = 41712,
  kSaveSnFail = 41713,
  kVidPidDoesNotMatch = 41714,
  kFirmwareNotForDevice = 41715,
  kFwVersionError = 41716,
  kCheckEmptyFail = 41717,
  // Phases (UM_STEP).
  kWaitDeviceToReset = 41718,
  kErasing = 41719,
  kCheckEmpty = 41720,
  kDownload = 41721,
  kVerify = 41722,
  kWriteTag = 41723,
  kResetToNewCode = 41724,
  kGetSnLengthFromConfigError = 41725,
  kSnLengthDoesNotMatch = 41726,
  kSensorVerDoesNotMatch = 41727,
  kRevIdDoesNotMatch = 41728,
  kVendorIdDoesNotMatch = 41729,
  kProductIdDoesNotMatch = 41730,
  kAccelerate8619DownloadFail = 41731,
  kAccelerate8647DownloadFail = 41732,
  kReadCrc = 41733,
  kCompareCrc = 41734,
  kRead = 41735,
  kReadFlashCodeSucceed = 41751,
  kEraseFlashCodeSucceed = 41752,
  kUpdateFlashCodeSucceed = 41753,
  kCheckFlashDataSucceed = 41754,
  kFirmwareUpdateSucceed = 41755,
  kShowFwVer = 41756,
  kLoadEepromDataFail = 41801,
  kReadEepromFail = 41802,
  kEraseEepromFail = 41803,
  kUpdateEepromDataFail = 41804,
  kReadEepromCodeSucceed = 41851,
  kEraseEepromCodeSucceed = 41852,
  kUpdateEepromCodeSucceed = 41853,
  kDownloadEepromCodeSucceed = 41854,
  kLoadMtpDataFail = 41901,
  kReadMtpFail = 41902,
  kEraseMtpFail = 41903,
  kUpdateMtpDataFail = 41904,
  kCantEnterCacheCode = 41905,
  kCheckDeviceInfoSucceed = 41906,
  kCantEnterRomCode = 41907,
  kCantFindSfinFile = 41908,
  kReadMtpCodeSucceed = 41910,
  kEraseMtpCodeSucceed = 41911,
  kUpdateMtpCodeSucceed = 41912,
  kDownloadMtpCodeSucceed = 41913,
  kWriteOtpFail = 41914,
  kWriteOtpBlockFail = 41915,
  kNotEnoughVdBlock = 41916,
  kCodeExceedMaxLength = 41917,
  kOtpLockedCantProgram = 41918,
  kErrorNumExceed8 = 41919,
  kNotEnoughEccNum = 41920,
  kEccNumBecome0 = 41921,
  kRedundantFail = 41922,
  kEccNumLowerThanErrorNum = 41923,
  kNotFindVdBlock = 41924,
  kGetVdCodeFail = 41925,
  kFailAddress = 41926,
  kWriteBlockFail = 41927,
  kReadOtpFail = 41928,
  kReadOtpSucceed = 41929,
  kUpdateOtpSucceed = 41930,
  kDownloadOtpSucceed = 41931,
  kAcPowerNotPluggedIn = 41932,
  kOtpCodeNotExist = 41933,
  kDeviceNotInRomMode = 41934,
  kDeviceNotInCacheMode = 41935,
  kFwNotFinish = 41936,
  kLastOtpWriteAbnormal = 41937,
  kDependsOnFw = 42040,
  kCantFindCorrectOption = 42041,
  kEcdsaCheckFail = 42042,
  kAllZeroData = 42043,
  // The front end's own outcomes.
  kAlreadyRunning = 42100,    // another instance runs from the same folder
  kJobFailedNoCode = 42101,   // a job failed without a code of its own
  kStopped = 42102,           // stopped by SIGINT, SIGTERM or SIGHUP
  kRecordNotWritten = 42103,  // the job's record could not be written
  kConfigRefused = 42104,     // config.ini is a link or not a regular file
};

}  // namespace status

enum class StatusKind { Failure, Phase, Success };

struct StatusEntry {
  int32_t code;
  const char* text;
};

// Offset between a status code and the number the command line prints and
// the process exits with.
inline constexpr int32_t kStatusBase = 40000;

// The text of a status code; nullptr when the code has none.
const char* StatusText(int32_t code);
// Phase: 41718-41724 and 41733-41735; success: 41751-41756, 41851-41854,
// 41906, 41910-41913, 41929-41931; any other code of the table: failure.
StatusKind StatusKindOf(int32_t code);
// The whole table in code order (for tests and the window's text lookup).
const StatusEntry* StatusTable(int* count);

// LastErrorCode: 0 for none.
int32_t LastErrorCode();
void SetLastErrorCode(int32_t code);
// The exit code of a run: LastErrorCode - 40000, or 0 when it is 0.
int32_t ExitCodeFromLastError(int32_t code);

}  // namespace core
