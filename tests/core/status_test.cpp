/*
 * Checks the status table that maps numeric codes to display texts. The texts must match verbatim,
 * misspellings included, and codes outside the table must give null. The table must be sorted,
 * unique and inside two code ranges, and each code must fall into the right StatusKind. The named
 * constants of core::status must cover the table one to one. The file also fixes how a last error
 * code becomes a process exit code.
 */
#include "core/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(StatusTable, TextsAreTheSystemsOwnIncludingTheirSpelling) {
  // Texts are compared byte for byte, so slips such as "Doesnot MaTCH" and "Reduant" must be kept
  // as they are.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {41500, "Not Support!"},
      {41512, "Reset Device Fail!"},
      {41705, "Erase Flash Fail!"},
      {41718, "Wait device to reset"},
      {41728, "REV ID Doesnot MaTCH!"},
      {41752, "Erase Flash Code Succeed."},
      {41802, "Read EERPOM Fail!"},
      {41852, "Erase EEPROM Code Succeed."},
      {41918, "OTP Locked,Can't Program!"},
      {41922, "Reduant Fail!"},
      {41929, "ReadOTP Succeed."},
      {42041, "Cann't find correct option"},
      {42043, "All Zero Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // ASSERT ends the whole test on a missing entry, so the remaining cases are never compared
    // against a null text.
    ASSERT_NE(core::StatusText(c.code), nullptr);
    EXPECT_STREQ(core::StatusText(c.code), c.text);
  }
  // Zero, gaps inside the ranges such as 41503 and 41707, and neighbours just outside them such as
  // 41499 and 41938 must all have no text.
  for (int32_t missing : {0, 41499, 41503, 41707, 41750, 41909, 41938, 42039, 42044}) {
    EXPECT_EQ(core::StatusText(missing), nullptr) << missing;
  }
}

TEST(StatusTable, HoldsEachCodeOnceInOrderWithinTheTwoRanges) {
  int count = 0;
  // StatusTable returns the array and writes its length through the pointer; 94 entries are
  // expected.
  const core::StatusEntry* table = core::StatusTable(&count);
  EXPECT_EQ(count, 94);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].code);
    bool inRange = (table[i].code >= 41500 && table[i].code <= 41937) ||
                   (table[i].code >= 42040 && table[i].code <= 42043);
    EXPECT_TRUE(inRange);
    EXPECT_GT(std::string(table[i].text).size(), 0u);
    if (i > 0) {
      // A strictly rising order also proves that no code appears twice.
      EXPECT_LT(table[i - 1].code, table[i].code);
    }
  }
}

TEST(StatusTable, KindsFollowTheCodeRanges) {
  using core::StatusKind;
  const struct {
    int32_t code;
    StatusKind kind;
  } cases[] = {
      {41717, StatusKind::Failure}, {41718, StatusKind::Phase},   {41724, StatusKind::Phase},
      {41725, StatusKind::Failure}, {41733, StatusKind::Phase},   {41735, StatusKind::Phase},
      {41751, StatusKind::Success}, {41756, StatusKind::Success}, {41801, StatusKind::Failure},
      {41854, StatusKind::Success}, {41906, StatusKind::Success}, {41907, StatusKind::Failure},
      {41910, StatusKind::Success}, {41913, StatusKind::Success}, {41914, StatusKind::Failure},
      {41930, StatusKind::Success}, {41932, StatusKind::Failure}, {42042, StatusKind::Failure},
  };
  // The cases sit in pairs on either side of a change of kind, such as 41717 and 41718 or 41724
  // and 41725. Moving a range bound by one therefore fails here.
  for (const auto& c : cases) EXPECT_EQ(core::StatusKindOf(c.code), c.kind) << c.code;
}

// Each code has one name, each name one code, and every code of the status
// table a name; the names are the table's texts.
TEST(StatusCodes, EveryCodeOfTheTableHasOneNameAfterItsText) {
  namespace S = core::status;
  const S::Code named[] = {
      S::kNotSupport, S::kLoadMoxLibFail, S::kLoadMoxFunFail, S::kDetectDeviceFail, S::kResetDeviceFail,
      S::kDetectedMoreThanOneDevice, S::kLoadFileDataFail, S::kParseFwFileFail, S::kGetCodeSizeFail,
      S::kReadFlashFail, S::kEraseFlashFail, S::kUpdateFlashFail, S::kMallocDataFail, S::kCompareDataFail,
      S::kDisableWriteProtectFail, S::kEnableWriteProtectFail, S::kWriteTagFail, S::kSaveSnFail,
      S::kVidPidDoesNotMatch, S::kFirmwareNotForDevice, S::kFwVersionError, S::kCheckEmptyFail,
      S::kWaitDeviceToReset, S::kErasing, S::kCheckEmpty, S::kDownload, S::kVerify, S::kWriteTag,
      S::kResetToNewCode, S::kGetSnLengthFromConfigError, S::kSnLengthDoesNotMatch,
      S::kSensorVerDoesNotMatch, S::kRevIdDoesNotMatch, S::kVendorIdDoesNotMatch, S::kProductIdDoesNotMatch,
      S::kAccelerate8619DownloadFail, S::kAccelerate8647DownloadFail, S::kReadCrc, S::kCompareCrc, S::kRead,
      S::kReadFlashCodeSucceed, S::kEraseFlashCodeSucceed, S::kUpdateFlashCodeSucceed,
      S::kCheckFlashDataSucceed, S::kFirmwareUpdateSucceed, S::kShowFwVer, S::kLoadEepromDataFail,
      S::kReadEepromFail, S::kEraseEepromFail, S::kUpdateEepromDataFail, S::kReadEepromCodeSucceed,
      S::kEraseEepromCodeSucceed, S::kUpdateEepromCodeSucceed, S::kDownloadEepromCodeSucceed,
      S::kLoadMtpDataFail, S::kReadMtpFail, S::kEraseMtpFail, S::kUpdateMtpDataFail, S::kCantEnterCacheCode,
      S::kCheckDeviceInfoSucceed, S::kCantEnterRomCode, S::kCantFindSfinFile, S::kReadMtpCodeSucceed,
      S::kEraseMtpCodeSucceed, S::kUpdateMtpCodeSucceed, S::kDownloadMtpCodeSucceed, S::kWriteOtpFail,
      S::kWriteOtpBlockFail, S::kNotEnoughVdBlock, S::kCodeExceedMaxLength, S::kOtpLockedCantProgram,
      S::kErrorNumExceed8, S::kNotEnoughEccNum, S::kEccNumBecome0, S::kRedundantFail,
      S::kEccNumLowerThanErrorNum, S::kNotFindVdBlock, S::kGetVdCodeFail, S::kFailAddress,
      S::kWriteBlockFail, S::kReadOtpFail, S::kReadOtpSucceed, S::kUpdateOtpSucceed, S::kDownloadOtpSucceed,
      S::kAcPowerNotPluggedIn, S::kOtpCodeNotExist, S::kDeviceNotInRomMode, S::kDeviceNotInCacheMode,
      S::kFwNotFinish, S::kLastOtpWriteAbnormal, S::kDependsOnFw, S::kCantFindCorrectOption,
      S::kEcdsaCheckFail, S::kAllZeroData, S::kAlreadyRunning, S::kJobFailedNoCode, S::kStopped,
      S::kRecordNotWritten, S::kConfigRefused,
  };
  std::set<int32_t> codes;
  int inTable = 0;
  for (S::Code code : named) {
    SCOPED_TRACE(code);
    // insert returns false on a repeat, so two names sharing one code fail here.
    EXPECT_TRUE(codes.insert(code).second);
    // Codes from 42100 up belong to the front end and must stay out of the table; every code below
    // 42100 must be in it.
    if (code >= 42100) {
      EXPECT_EQ(core::StatusText(code), nullptr);  // the front end's own
    } else {
      EXPECT_NE(core::StatusText(code), nullptr);
      ++inTable;
    }
  }
  int count = 0;
  core::StatusTable(&count);
  // Names are unique and each one below 42100 is in the table, so an equal count means every table
  // entry has exactly one name.
  EXPECT_EQ(inTable, count);
  // The codes that once went by several names.
  EXPECT_STREQ(core::StatusText(S::kGetCodeSizeFail), "Get Code Size Fail!");
  EXPECT_STREQ(core::StatusText(S::kParseFwFileFail), "Parse FW File Fail!");
  EXPECT_STREQ(core::StatusText(S::kCheckDeviceInfoSucceed), "Check Device Info Succeed.");
  EXPECT_STREQ(core::StatusText(S::kSaveSnFail), "Save SN Fail!");
  EXPECT_STREQ(core::StatusText(S::kLoadMoxLibFail), "Load MOX Lib Fail!");
  EXPECT_STREQ(core::StatusText(S::kFirmwareNotForDevice), "Firmware is not for the device!");
  EXPECT_STREQ(core::StatusText(S::kRead), "Read");
  EXPECT_STREQ(core::StatusText(S::kEcdsaCheckFail), "ECDSA Check Fail!");
}

TEST(LastErrorCode, ExitCodeIsTheCodeLessTheBase) {
  // Zero maps to zero; other codes lose 40000, so 41512 gives 1512.
  EXPECT_EQ(core::ExitCodeFromLastError(0), 0);
  EXPECT_EQ(core::ExitCodeFromLastError(41500), 1500);
  EXPECT_EQ(core::ExitCodeFromLastError(41512), 1512);
}

}  // namespace
