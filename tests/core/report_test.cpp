/*
 * Pins the behaviour of PostToWindow and the globals around it: which reports set, keep or clear
 * the process-wide LastErrorCode, and that a report reaches a window sink only while one is
 * installed. It also pins the numeric message values, how StopRequested follows a registered
 * thread flag, and the defaults ResetGlobals restores. Every test works on shared process state.
 * Each one seeds what it reads and puts the error code, sink or stop source back to zero or null
 * before it ends.
 */
#include "core/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/globals.h"
#include "core/status.h"
#include "core/thread_flag.h"

namespace {

using namespace core;

struct Posted {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const Posted&) const = default;
};

class RecordingSink : public WindowSink {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    posted.push_back({message, wParam, lParam});
  }
  std::vector<Posted> posted;
};

struct Report {
  uint32_t message;
  uintptr_t wParam;
};

// A sequence of reports and the LastErrorCode they leave.
struct Case {
  const char* name;
  std::vector<Report> reports;
  int32_t lastErrorCode;
};

// The cases show these rules: UM_FAIL, UM_STEP and UM_PROGRESS store their wParam, so progress 0
// clears the code. UM_WORKER_EXIT leaves the code alone whatever its wParam. UM_PASS and
// UM_DEVICE_INFO clear it only for the success codes listed below, and store any other wParam, as
// 41753 and 41930 do.
TEST(PostToWindow, LastReportDecidesTheCodeAndSuccessCodesClearIt) {
  const Case cases[] = {
      {"fail then progress 0", {{UM_FAIL, 41705}, {UM_PROGRESS, 0}}, 0},
      {"fail stays", {{UM_STEP, 41719}, {UM_FAIL, 41705}}, 41705},
      {"progress overwrites", {{UM_FAIL, 41512}, {UM_PROGRESS, 30}}, 30},
      {"step overwrites", {{UM_STEP, 41721}}, 41721},
      {"worker exit keeps the code", {{UM_FAIL, 41705}, {UM_WORKER_EXIT, 0}}, 41705},
      {"worker exit ignores its wParam", {{UM_PASS, 41755}, {UM_WORKER_EXIT, 41705}}, 0},
      {"firmware update passes", {{UM_FAIL, 41709}, {UM_PASS, 41755}}, 0},
      {"flash erase passes", {{UM_PASS, 41752}}, 0},
      {"eeprom erase passes", {{UM_PASS, 41852}}, 0},
      {"device info", {{UM_DEVICE_INFO, 41906}}, 0},
      {"not every success code clears", {{UM_PASS, 41753}}, 41753},
      {"update OTP keeps", {{UM_PASS, 41930}}, 41930},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The code is process-wide, so each case starts from zero to stay independent of the case
    // before it.
    SetLastErrorCode(0);
    for (const Report& r : c.reports) PostToWindow(r.message, r.wParam, 0);
    EXPECT_EQ(LastErrorCode(), c.lastErrorCode);
  }
  // Every code here must clear the error code. Starting from the nonzero 41512 makes a clear
  // visible, since an ignored report would leave 41512 in place.
  for (int32_t code : {41751, 41752, 41755, 41851, 41852, 41854, 41906, 41910, 41913, 41929, 41931}) {
    SetLastErrorCode(41512);
    PostToWindow(UM_PASS, static_cast<uintptr_t>(code), 0);
    EXPECT_EQ(LastErrorCode(), 0) << code;
  }
  SetLastErrorCode(0);
}

TEST(PostToWindow, PostsUnchangedToTheWindowWhenOneIsSetAndNowhereOtherwise) {
  auto sink = std::make_shared<RecordingSink>();
  SetLastErrorCode(0);
  PostToWindow(UM_FAIL, 41705, 0);  // command-line mode: no window
  EXPECT_EQ(LastErrorCode(), 41705);

  // SetWindowSink returns the sink it replaces; nullptr here means no earlier test left a sink
  // installed.
  auto previous = SetWindowSink(sink);
  EXPECT_EQ(previous, nullptr);
  PostToWindow(UM_DEVICE_INFO, 41906, 1);
  PostToWindow(UM_WORKER_EXIT, 0, 0);
  SetWindowSink(nullptr);
  PostToWindow(UM_PROGRESS, 100, 0);
  // The report posted after the sink was removed must not appear, and lParam 1 must arrive
  // unchanged.
  EXPECT_EQ(sink->posted, (std::vector<Posted>{{UM_DEVICE_INFO, 41906, 1}, {UM_WORKER_EXIT, 0, 0}}));
  SetLastErrorCode(0);
}

TEST(MessageValues, AreThoseOfTheWindowProtocol) {
  EXPECT_EQ(UM_WORKER_EXIT, 1042u);
  EXPECT_EQ(UM_PROGRESS, 1043u);
  EXPECT_EQ(UM_FAIL, 1044u);
  EXPECT_EQ(UM_PASS, 1046u);
  EXPECT_EQ(UM_STEP, 1047u);
  EXPECT_EQ(UM_DEVICE_INFO, 1048u);
  EXPECT_EQ(UM_DEVICE_OPENED, 1055u);
  EXPECT_EQ(UM_JOB_DOWNLOAD, 1073u);
  EXPECT_EQ(UM_JOB_FW_VERSION, 1082u);
  EXPECT_EQ(UM_JOB_REFRESH_DEVICES, 1084u);
  EXPECT_EQ(UM_JOB_SELECT_DEVICE, 1085u);
  EXPECT_EQ(UM_JOB_CLOSE_DEVICE, 1089u);
  EXPECT_STREQ(MessageName(UM_FAIL), "UM_FAIL");
}

TEST(StopRequest, OnlyAWindowThatAskedStopsTheFlows) {
  EXPECT_FALSE(StopRequested());  // command line: never
  auto flag = std::make_shared<CThreadFlag>();
  SetStopRequestSource(flag);
  EXPECT_FALSE(StopRequested());
  flag->SetCancelRequested(1);
  EXPECT_TRUE(StopRequested());
  flag->SetCancelRequested(0);
  EXPECT_FALSE(StopRequested());
  SetStopRequestSource(nullptr);
}

TEST(Globals, StartValuesAndResetAfterChanges) {
  SetStorageKind(StorageKind::OTP);
  SetImageSize(0x10000);
  SetCommandLineMode(true);
  SetResetFlags(0x17);
  EXPECT_EQ(static_cast<int>(GetStorageKind()), 6);
  ResetGlobals();
  EXPECT_EQ(GetStorageKind(), StorageKind::FLASH);
  EXPECT_EQ(ImageSize(), 0x200000u);
  EXPECT_FALSE(CommandLineMode());
  EXPECT_EQ(ResetFlags(), 0x13u);
  EXPECT_EQ(static_cast<int>(StorageKind::EEPROM8), 2);
  EXPECT_EQ(static_cast<int>(StorageKind::EEPROM16), 3);
  EXPECT_EQ(static_cast<int>(StorageKind::MTP), 4);
}

}  // namespace
