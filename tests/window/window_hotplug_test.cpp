// Device arrival and removal in the window, the automatic start, and the OTP
// password asked before a second programming.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "app/image_storage_kind.h"
#include "window/password_dialog.h"
#include "core/globals.h"
#include "core/report.h"
#include "flows/programmer.h"
#include "image/rfw_builder.h"
#include "sim/models.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using WindowHotplug = WindowBench;

// settings is appended after the AutoRun lines; starts says whether the plug should lead to a
// download.
struct AutoRunCase {
  const char* settings;
  bool starts;
};

// Names each case in gtest output instead of a raw byte dump.
void PrintTo(const AutoRunCase& c, std::ostream* os) { *os << (c.starts ? "check on" : "checks off"); }

class WindowAutoRun : public WindowBench, public ::testing::WithParamInterface<AutoRunCase> {};

// The device is unplugged before Install, so the window opens on an empty bus with the start
// armed. The listed ID matches the device's VID and PID.
TEST_P(WindowAutoRun, PluggingAListedDeviceStartsARunAfterTheDelayOnlyWithACheckOn) {
  Add("QM840", sim::StorageKind::Flash);
  bench_->Unplug(0);
  Install();
  FlashImage("QM840");
  WriteText("VidPidList.ini", "VID_1234&PID_5678\r\n");
  Settings(std::string("AutoRun=1\r\nAutoRunDelay=700\r\n") + GetParam().settings);
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.statusText() == "No Mox Audio"; }));
  EXPECT_EQ(dlg.autoStartArmed(), 1);

  bench_->Plug(0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  // The arrival posts exactly one refresh with 0.
  EXPECT_EQ(JobCount(core::UM_JOB_REFRESH_DEVICES, 0), 1u);
  // Lets every queued message run before checking that no download was posted.
  ASSERT_TRUE(HandleWindowMessages());
  // Nothing starts before the delay has passed on the clock.
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 0u);
  // 699 of the 700 ms: still nothing. The next 1 ms reaches the delay exactly. Only the virtual
  // clock counts, so machine load cannot change the outcome.
  clock_->Advance(699);
  ASSERT_TRUE(HandleWindowMessages());
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 0u);
  clock_->Advance(1);
  if (GetParam().starts) {
    ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS"; }));
    EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);
  } else {
    // With both checks off, a further minute still starts nothing, and the start stays armed.
    clock_->Advance(60000);
    ASSERT_TRUE(HandleWindowMessages());
    EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 0u);
    EXPECT_EQ(dlg.resultText(), "N/A");
    EXPECT_EQ(dlg.autoStartArmed(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, WindowAutoRun,
                         ::testing::Values(AutoRunCase{"CheckVIDPID_INI=1\r\n", true},
                                           AutoRunCase{"CheckVIDPID_INI=0\r\nCheckVIDPID_BIN=0\r\n", false}));

TEST_F(WindowHotplug, UnpluggingTheProgrammedDeviceAfterPassClearsTheResultAndRefreshes) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return dlg.statusText() == "Download Succeed"; }));
  ASSERT_EQ(dlg.lastResult(), 1);
  // Counted after PASS, so only refreshes caused by the removal add to it. GE allows for more than
  // one.
  const size_t before = JobCount(core::UM_JOB_REFRESH_DEVICES, 0);

  bench_->Unplug(0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.lastResult() == 0 && dlg.devicePresent() == 0; }));
  EXPECT_GE(JobCount(core::UM_JOB_REFRESH_DEVICES, 0), before + 1);
  EXPECT_EQ(dlg.statusText(), "No Mox Audio");
  EXPECT_FALSE(dlg.Control(app::IDC_START)->isEnabled());
  EXPECT_NE(ReadLog().find("Condition3"), std::string::npos);
}

// With when set, transfers made before the programmer is connected pass, and the first one after
// connecting holds.
TEST_F(WindowHotplug, UnpluggingTheOpenDeviceDuringARunOnlyTellsTheSession) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->armed = true;
    gate_->when = [] { return flows::CurrentProgrammer()->IsConnected(); };
  }
  ClickStart();
  // Held inside the job with the device open.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->holding && flows::CurrentProgrammer()->IsConnected();
  }));
  bench_->Unplug(0);
  ASSERT_TRUE(HandleWindowMessages());
  EXPECT_EQ(JobCount(core::UM_JOB_REFRESH_DEVICES), 0u);
  EXPECT_EQ(dlg.busy(), 1);
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = true;
  }
  // Notified after the lock is released; the waiter rechecks open under the mutex.
  gate_->cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "FAIL"; }));
  EXPECT_NE(ReadLog().find("Condition1"), std::string::npos);
  // The failing code stays in the status line and under FAIL after the list
  // that follows the run finds the bus empty.
  const std::string status = dlg.statusText();
  const size_t at = status.find("Error code:");
  ASSERT_NE(at, std::string::npos) << status;
  auto* version = static_cast<QLabel*>(dlg.Control(app::IDC_FW_VERSION));
  // After the run, a refresh finds the bus empty. The checks after it show that the failing code
  // survives that refresh.
  ASSERT_TRUE(WaitUntil([&] { return version->text() == "Current FW: N/A"; }));
  ASSERT_TRUE(HandleWindowMessages());
  EXPECT_EQ(dlg.statusText(), status);
  EXPECT_NE(static_cast<QLabel*>(dlg.Control(app::IDC_RESULT))->text().toStdString().find(status.substr(at)),
            std::string::npos);
}

// A second device on port 5 is kept off the bus until the first run is held.
TEST_F(WindowHotplug, ArrivalWhileBusyIsIgnored) {
  Add("QM840", sim::StorageKind::Flash);
  Add("QM840", sim::StorageKind::Flash, 5);
  bench_->Unplug(1);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->armed = true;
  }
  ClickStart();
  // busy is set inside the click itself, before any job runs.
  ASSERT_EQ(dlg.busy(), 1);
  bench_->Plug(1);
  ASSERT_TRUE(HandleWindowMessages());
  EXPECT_EQ(JobCount(core::UM_JOB_REFRESH_DEVICES), 0u);
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = true;
  }
  gate_->cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS"; }));
}

struct PasswordCase {
  const char* typed;
  bool accept;
  bool posts;
  // Checked as *message, so an empty string means no message box is expected.
  const char* message;  // "" when none
};

// The label follows from accept and posts: not accepted is cancelled, accepted and posting is
// right, else wrong.
void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << (!c.accept ? "cancelled" : c.posts ? "right" : "wrong");
}

class WindowPassword : public WindowBench, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(WindowPassword, PasswordGuardsASecondOtpProgramming) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  Settings("OTP Password=Secret7\r\n");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  // The chip's OTP already holds data.
  flows::CurrentProgrammer()->m_sel.otpUsage = 0x120;
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->armed = true;  // keeps a posted job from finishing while we look
  }
  // Built before ClickStart, so it answers the password dialog inside the click; captions are
  // filled by the time ClickStart returns.
  ModalResponder responder;
  responder.password = GetParam().typed;
  responder.acceptPassword = GetParam().accept;
  ClickStart();
  EXPECT_TRUE(responder.passwordMasked);
  ASSERT_FALSE(responder.captions.empty());
  EXPECT_EQ(responder.captions.front(), app::kPasswordCaption);
  // Only the right password posts the download; a wrong or cancelled one shows its message and
  // leaves the window idle.
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), GetParam().posts ? 1u : 0u);
  if (*GetParam().message) {
    EXPECT_EQ(responder.messages, std::vector<std::string>{GetParam().message});
    EXPECT_EQ(dlg.busy(), 0);
  } else {
    EXPECT_TRUE(responder.messages.empty());
    EXPECT_EQ(dlg.busy(), 1);
  }
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    // Opened in every case, so a posted job is never left held.
    gate_->open = true;
  }
  gate_->cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return dlg.busy() == 0; }));
  ASSERT_TRUE(HandleWindowMessages());
  // The typed text never reaches the log.
  EXPECT_EQ(ReadLog().find(GetParam().typed), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Entries, WindowPassword,
                         ::testing::Values(PasswordCase{"Secret7", true, true, ""},
                                           PasswordCase{"secret7", true, false, app::kPasswordWrong},
                                           PasswordCase{"Secret7", false, false, app::kPasswordCancelled}));

// With the OTP usage left as found, the start opens no modal dialog at all.
TEST_F(WindowHotplug, NoPasswordIsAskedWhileTheOtpIsEmpty) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  Settings("OTP Password=Secret7\r\n");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  ModalResponder responder;
  ClickStart();
  EXPECT_TRUE(responder.captions.empty());
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS"; }));
}

TEST(ImageStorageKind, AreaHeaderNamesTheKindWhereverTheSearchFindsTheArea) {
  struct Case {
    uint8_t code;
    bool areaOnly;
    int kind;
  } cases[] = {{0x30, false, 0}, {0x11, false, 2}, {0x12, false, 3}, {0x60, true, 6}, {0x40, true, 4}, {0x77, false, -1}};
  for (const Case& c : cases) {
    image::RfwDescription d;
    d.storageCode = c.code;
    d.areaOnly = c.areaOnly;
    std::vector<uint8_t> img;
    ASSERT_TRUE(image::BuildRfwImage(d, img));
    EXPECT_EQ(app::StorageKindOfImage(img, 0xF000), c.kind) << std::hex << int(c.code);
  }
  EXPECT_EQ(app::StorageKindOfImage(std::vector<uint8_t>(0x10000, 0xFF), 0xF000), -1);
}

// Code 0x12 maps to kind 3 in the table above. Once the device appears, the window has set the
// storage kind to EEPROM16.
TEST_F(WindowHotplug, EepromChipIsProgrammedWithTheKindItsImageNames) {
  Add("QM840", sim::StorageKind::Eeprom16);
  Install();
  const sim::ChipModel* m = sim::FindChipModel("QM840");
  image::RfwDescription d;
  d.storageCode = 0x12;
  d.icType = m->chipInfo;
  std::vector<uint8_t> img;
  ASSERT_TRUE(image::BuildRfwImage(d, img));
  WriteFile("fw.rfw", img);
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  EXPECT_EQ(core::GetStorageKind(), core::StorageKind::EEPROM16);
  ClickStart();
  // Waits for either result, so a FAIL ends the wait at once and the next line prints its status.
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS" || dlg.resultText() == "FAIL"; }));
  EXPECT_EQ(dlg.resultText(), "PASS") << dlg.statusText();
  const std::vector<uint8_t>& eeprom = bench_->GetChip(0).StorageBytes();
  // Size checked first, so the compare of bytes 2 to 0xFF stays inside the chip storage.
  ASSERT_GE(eeprom.size(), 0x100u);
  EXPECT_TRUE(std::equal(img.begin() + 2, img.begin() + 0x100, eeprom.begin() + 2));
}

}  // namespace
}  // namespace window_test
