// The operator window driven against the bench: a run to PASS, a run to
// FAIL, the loop test, a start while busy, the empty firmware path.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/report.h"
#include "core/status.h"
#include "app/hotplug_watcher.h"
#include "flows/programmer.h"
#include "image/rfw_builder.h"
#include "sim/models.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using WindowRun = WindowBench;

// Calls back for every UM_PASS the window is about to handle.
class PassWatch final : public QObject {
 public:
  explicit PassWatch(std::function<void()> onPass) : onPass_(std::move(onPass)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == app::WindowMessageEvent::EventType() &&
        static_cast<app::WindowMessageEvent*>(e)->message == core::UM_PASS)
      onPass_();
    return false;
  }

 private:
  std::function<void()> onPass_;
};

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

TEST_F(WindowRun, StartEndsInGreenPassWithTheFlashProgrammedAndTheListRefreshed) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  const std::vector<uint8_t> img = FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  // The caption carries the project's version, as every program's --version does.
  EXPECT_EQ(dlg.windowTitle().toStdString(), "Solvane_AllInOne " TARNEL_VERSION);
  EXPECT_EQ(static_cast<QLineEdit*>(dlg.Control(app::IDC_FW_PATH))->text().toStdString(), dir_ + "fw.rfw");
  ASSERT_NE(Head(bench_->GetChip(0).StorageBytes(), 0x1000), Head(img, 0x1000));
  // The list tells the unit by where it sits.
  EXPECT_EQ(static_cast<QComboBox*>(dlg.Control(app::IDC_DEVICE_LIST))->currentText().toStdString(),
            "VID_1234&PID_5678&REV_0100   port 1-3");

  ClickStart();
  EXPECT_EQ(dlg.busy(), 1);
  EXPECT_FALSE(dlg.Control(app::IDC_START)->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS" && dlg.devicePresent() == 1; }));

  EXPECT_EQ(Head(bench_->GetChip(0).StorageBytes(), 0x1000), Head(img, 0x1000));
  auto* result = static_cast<QLabel*>(dlg.Control(app::IDC_RESULT));
  EXPECT_EQ(result->text(), "PASS");
  EXPECT_NE(result->styleSheet().toStdString().find("color: #FFFFFF; background-color: #1B5E20;"), std::string::npos)
      << result->styleSheet().toStdString();
  EXPECT_EQ(result->font().pixelSize(), 72);
  EXPECT_EQ(static_cast<QProgressBar*>(dlg.Control(app::IDC_PROGRESS))->value(), 0);
  EXPECT_EQ(JobCount(core::UM_JOB_REFRESH_DEVICES, 1), 1u);
  EXPECT_EQ(dlg.lastResult(), 1);
  EXPECT_EQ(dlg.statusText(), "Download Succeed");
  EXPECT_TRUE(dlg.Control(app::IDC_START)->isEnabled());
  // The programmed unit is still in its socket: no automatic start for it.
  EXPECT_EQ(dlg.autoStartArmed(), 0);
}

TEST_F(WindowRun, FailureOnTheBenchEndsInRedFailWithTheStatusTextOfItsCode) {
  sim::DeviceConfig c;
  c.model = "QM840";
  c.chip.faults.wipStuck = true;  // the erase never finishes: the flash stays unchecked
  bench_->AddDevice(c);
  Install();
  FlashImage("QM840");
  Settings("LogType=1\r\nSaveResultToFile=1\r\n");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  ClickStart();
  // The refreshed device information shows the failure's text and code.
  const std::string status = std::string(core::StatusText(41717)) + " Error code:1717";
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "FAIL" && dlg.statusText() == status; })) << dlg.statusText();
  Pump();
  EXPECT_EQ(dlg.statusText(), status);

  auto* result = static_cast<QLabel*>(dlg.Control(app::IDC_RESULT));
  EXPECT_EQ(result->text().toStdString().rfind("FAIL<br>", 0), 0u) << result->text().toStdString();
  EXPECT_NE(result->text().toStdString().find("Error code:1717"), std::string::npos);
  EXPECT_NE(result->styleSheet().toStdString().find("color: #FFFFFF; background-color: #B71C1C;"), std::string::npos);
  EXPECT_EQ(dlg.lastResult(), 2);
  EXPECT_EQ(JobCount(core::UM_JOB_CLOSE_DEVICE), 1u);
  EXPECT_EQ(JobCount(core::UM_JOB_REFRESH_DEVICES, 1), 1u);

  std::ifstream burn("burn_result.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(burn)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Fail,    41717:\r\r\n"), std::string::npos) << text;
  std::ifstream res(dir_ + "Result.txt", std::ios::binary);
  std::string r((std::istreambuf_iterator<char>(res)), std::istreambuf_iterator<char>());
  EXPECT_EQ(r, "fail");
}

TEST_F(WindowRun, ADeviceTheSystemWouldNotOpenIsExplainedInTheStatusLine) {
  Install();
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.statusText() == "No Mox Audio"; })) << dlg.statusText();
  // What the Linux backend leaves when opening a device node is refused.
  const std::string notice =
      "Access denied to USB device /dev/bus/usb/001/005: install the tool's udev rule (tarnel-udev-rules) and add "
      "the user to the group \"tarnel\"";
  core::SetDeviceNotice(notice);
  core::PostToWindow(core::UM_DEVICE_INFO, 41511, 0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.statusText() == notice; })) << dlg.statusText();
  // Said once: the next look at the bus is the usual one.
  core::PostToWindow(core::UM_DEVICE_INFO, 41511, 0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.statusText() == "No Mox Audio"; })) << dlg.statusText();
  // A run that fails because of it says so too.
  core::SetDeviceNotice(notice);
  core::PostToWindow(core::UM_FAIL, 41511, 0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "FAIL" && dlg.statusText() == notice; })) << dlg.statusText();
  EXPECT_TRUE(core::TakeDeviceNotice().empty());
}

TEST_F(WindowRun, UnitThatDoesNotComeBackInItsCodeIsOneFailEverywhere) {
  // (0x10, 0x70) takes the first catalogue entry's layout, which this chip's
  // loader does not boot: the unit does not come back in its code, and the
  // download fails with "Device is not in cache mode." and nothing else.
  Add("QM71", sim::StorageKind::Flash);
  Install();
  image::RfwDescription d;
  d.storageCode = 0x30;
  d.icType = 17;
  d.configAddress = 0xAE00;
  d.tagAddress = sim::FindChipModel("QM71")->tagAddress;
  std::vector<uint8_t> img;
  ASSERT_TRUE(image::BuildRfwImage(d, img));
  WriteFile("fw.rfw", img);
  Settings("LogType=1\r\nSaveResultToFile=1\r\nLoop Test=1\r\n");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  static_cast<QSpinBox*>(dlg.Control(app::IDC_LOOP_COUNT))->setValue(2);
  int passes = 0;
  PassWatch watch([&] { ++passes; });
  dlg.installEventFilter(&watch);
  ClickStart();
  const std::string status = "Device is not in cache mode. Error code:1935";
  ASSERT_TRUE(WaitUntil([&] {
    return dlg.resultText() == "FAIL" && dlg.statusText() == status && dlg.devicePresent() == 1;
  })) << dlg.statusText();
  Pump();
  dlg.removeEventFilter(&watch);

  EXPECT_EQ(passes, 0);
  EXPECT_EQ(dlg.lastResult(), 2);
  EXPECT_EQ(dlg.statusText(), status);
  // The failed run ends the loop test.
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);
  std::ifstream burn("burn_result.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(burn)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Fail,    41935:\r\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pass,"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "two header lines and one record: " << text;
  std::ifstream res(dir_ + "Result.txt", std::ios::binary);
  std::string r((std::istreambuf_iterator<char>(res)), std::istreambuf_iterator<char>());
  EXPECT_EQ(r, "fail");
}

// A unit whose record cannot be written is not a PASS: burn_result.txt is a
// folder, so the record of a good download cannot go in. The run ends in
// FAIL with the record's code, Result.txt says fail, and the loop test stops.
TEST_F(WindowRun, ARunWhoseRecordCannotBeWrittenIsAFail) {
  for (const int loops : {0, 2}) {
    SCOPED_TRACE(loops);
    TearDown();
    SetUp();
    Add("QM840", sim::StorageKind::Flash);
    Install();
    const std::vector<uint8_t> img = FlashImage("QM840");
    std::filesystem::create_directory("burn_result.txt");
    Settings(std::string("LogType=1\r\nSaveResultToFile=1\r\n") + (loops != 0 ? "Loop Test=1\r\n" : ""));
    ModalResponder responder;
    auto& dlg = Open();
    ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
    if (loops != 0) static_cast<QSpinBox*>(dlg.Control(app::IDC_LOOP_COUNT))->setValue(loops);
    ClickStart();
    const std::string status = "Record not written! Error code:2103";
    ASSERT_TRUE(WaitUntil([&] {
      return dlg.resultText() == "FAIL" && dlg.statusText() == status && dlg.devicePresent() == 1 && dlg.workerIdle();
    })) << dlg.resultText() << " / " << dlg.statusText();
    // The worker may have asked for the next loop before the window took
    // the record's failure: that start is handled, and starts nothing.
    Pump();
    ASSERT_TRUE(WaitUntil([&] { return dlg.workerIdle(); }));
    // The download itself was good; only its record is missing.
    EXPECT_EQ(Head(bench_->GetChip(0).StorageBytes(), 0x1000), Head(img, 0x1000));
    EXPECT_EQ(dlg.lastResult(), 2);
    EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);
    EXPECT_NE(std::find(responder.messages.begin(), responder.messages.end(), "Can't Open burn_result.txt"),
              responder.messages.end())
        << ::testing::PrintToString(responder.messages);
    std::ifstream res(dir_ + "Result.txt", std::ios::binary);
    std::string r((std::istreambuf_iterator<char>(res)), std::istreambuf_iterator<char>());
    EXPECT_EQ(r, "fail");
    std::filesystem::remove("burn_result.txt");
  }
}

// The loop test alone, and with automatic start on: there every start
// first waits for the device to be ready, also the starts of the next loops.
class WindowLoop : public WindowBench, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowLoop, LoopTestOfThreeProgramsThreeTimesAndCountsDown) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  Settings(std::string("Loop Test=1\r\nSaveResultToFile=1\r\n") + GetParam());
  auto& dlg = Open();
  ASSERT_TRUE(dlg.Control(app::IDC_LOOP_COUNT)->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  static_cast<QSpinBox*>(dlg.Control(app::IDC_LOOP_COUNT))->setValue(3);

  // The counter as each pass arrives.
  std::vector<std::string> counters;
  PassWatch watch([&] { counters.push_back(dlg.counterText()); });
  dlg.installEventFilter(&watch);
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return counters.size() == 3 && dlg.devicePresent() == 1; }))
      << ::testing::PrintToString(counters);
  Pump();
  dlg.removeEventFilter(&watch);

  EXPECT_EQ(counters, (std::vector<std::string>{"Left : 2", "Left : 1", "Left : 0"}));
  EXPECT_EQ(dlg.counterText(), "Left : 0");
  EXPECT_EQ(counters.size(), 3u);
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 3u);
  // The last pass closes the device and refreshes the list with 0.
  EXPECT_EQ(JobCount(core::UM_JOB_REFRESH_DEVICES, 0), 1u);
  // In a loop test Result.txt gets no pass result.
  std::ifstream res(dir_ + "Result.txt", std::ios::binary);
  std::string r((std::istreambuf_iterator<char>(res)), std::istreambuf_iterator<char>());
  EXPECT_EQ(r, "");
}

INSTANTIATE_TEST_SUITE_P(Starts, WindowLoop, ::testing::Values("", "AutoRun=1\r\n"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "AutoRun" : "Manual");
                         });

TEST_F(WindowRun, StartWaitsUntilTheWorkerHasFinishedTheDeviceListBeforeRebuildingTheProgrammer) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  Pump();
  // An arrival: the worker lists the bus, held at a transfer with the
  // programmer in its hands.
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->armed = true;
  }
  dlg.OnDeviceChange(app::DeviceChange{app::DBT_DEVICEARRIVAL, usb::InterfaceClass::KsAudio, ""});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->holding;
  }));
  flows::CDevFlow* const listing = flows::CurrentProgrammer();
  // Seen from inside the start, while the list job is still held.
  flows::CDevFlow* duringHold = nullptr;
  size_t downloadsDuringHold = 99;
  QTimer::singleShot(300, [&] {
    duringHold = flows::CurrentProgrammer();
    downloadsDuringHold = JobCount(core::UM_JOB_DOWNLOAD);
    {
      std::lock_guard<std::mutex> lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->cv.notify_all();
  });
  ClickStart();
  EXPECT_EQ(duringHold, listing) << "the start went on while the worker was listing the bus";
  EXPECT_EQ(downloadsDuringHold, 0u);
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS"; }));
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);
}

TEST_F(WindowRun, StartWhileBusyOnlyAsksToStopAndTheRunGivesUp) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->armed = true;
  }
  ClickStart();
  // The worker is inside the job, held at its first transfer.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->holding;
  }));
  // A second start while busy: the start button is off, so it arrives as the
  // worker's or the automatic start's click.
  QCoreApplication::postEvent(&dlg, new app::WindowMessageEvent(core::WM_COMMAND, app::IDC_START, 0));
  Pump(5);
  EXPECT_EQ(dlg.cancelRequestedValue(), 1);
  EXPECT_EQ(dlg.busy(), 1);
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = true;
  }
  gate_->cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "FAIL"; }));
  EXPECT_EQ(dlg.cancelRequestedValue(), 0);
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);
}

TEST_F(WindowRun, EmptyFirmwarePathKeepsStartOffAndAStartShowsTheMessage) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  Pump();
  // The device is there, the firmware file is not: nothing to start.
  EXPECT_FALSE(dlg.Control(app::IDC_START)->isEnabled());
  EXPECT_TRUE(dlg.Control(app::IDC_GET_VERSION)->isEnabled());
  // A start that arrives all the same (the automatic start) says why.
  ModalResponder responder;
  QCoreApplication::postEvent(&dlg, new app::WindowMessageEvent(core::WM_COMMAND, app::IDC_START, 0));
  Pump(5);
  EXPECT_EQ(responder.messages, std::vector<std::string>{"Can not find the firmware binary file (*.rfw)."});
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 0u);
  EXPECT_EQ(dlg.busy(), 0);
}

TEST_F(WindowRun, ClosingEndsTheWorkerAndTheWindow) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  dlg.reject();
  EXPECT_EQ(dlg.cancelRequestedValue(), 1);
  ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
  EXPECT_EQ(core::CurrentWindowSink(), nullptr);
}

}  // namespace
}  // namespace window_test

namespace window_test {
namespace {

TEST_F(WindowBench, Rtd3KeepsTheUsbCaptureDeviceBusyUntilTheWindowCloses) {
  const std::string conf = dir_ + "alsa.conf";
  WriteText("alsa.conf", "pcm.benchcap {\n type null\n hint { show on description \"Bench USB Capture\" }\n}\n");
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  Add("QM840", sim::StorageKind::Flash);
  Install();
  Settings("RTD3=1\r\n");
  auto& dlg = Open();
  ASSERT_NE(dlg.wakeKeeper(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return dlg.wakeKeeper()->Cycles() >= 2; }));
  EXPECT_EQ(dlg.wakeKeeper()->PickedEndpoint(), "benchcap");
  dlg.reject();
  // Closing stops the loop and waits for it before the window goes.
  EXPECT_TRUE(dlg.wakeKeeper()->DoneEvent().IsSet());
  ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
  unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
}  // namespace window_test
