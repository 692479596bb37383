// The automatic start on a line: a unit is programmed once, although it
// comes back on the bus after its final reset; the start is armed again only
// when the unit has left, and the next arrival starts the next run. A FAIL
// unit likewise waits until it is taken out.
#include "app/hotplug_watcher.h"
#include "core/report.h"
#include "window_fixture.h"

namespace window_test {
namespace {

struct RearmCase {
  const char* name;
  bool wipStuck;       // the erase never finishes: the run ends in FAIL
  const char* result;  // what the window shows after the run
};

void PrintTo(const RearmCase& c, std::ostream* os) { *os << c.name; }

class WindowRearm : public WindowBench, public ::testing::WithParamInterface<RearmCase> {
 protected:
  // Handles events, with the clock moved well past every delay, for a while.
  void Settle() {
    for (int i = 0; i < 20; ++i) {
      clock_->Advance(1000);
      ASSERT_TRUE(HandleWindowMessages());
    }
  }
};

TEST_P(WindowRearm, UnitRunsOnceAndTheNextArrivalAfterItsRemovalStartsTheNextRun) {
  sim::DeviceConfig c;
  c.model = "QM840";
  c.chip.faults.wipStuck = GetParam().wipStuck;
  bench_->AddDevice(c);
  Install();
  FlashImage("QM840");
  WriteText("VidPidList.ini", "VID_1234&PID_5678\r\n");
  Settings("AutoRun=1\r\nAutoRunDelay=200\r\nCheckVIDPID_INI=1\r\n");
  auto& dlg = Open();

  // The unit in the socket when the window opens starts by itself.
  ASSERT_TRUE(WaitUntil([&] {
    clock_->Advance(50);
    return dlg.resultText() == GetParam().result && dlg.busy() == 0;
  }));
  Settle();
  // Whatever came back on the bus after the run (the unit after its final
  // reset), it was not started again.
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);
  EXPECT_EQ(dlg.resultText(), GetParam().result);
  EXPECT_EQ(dlg.autoStartArmed(), 0);
  if (!GetParam().wipStuck) {
    EXPECT_GT(bench_->Generation(0), 1u) << "the final reset re-enumerated the unit";
  }

  // A removal that reaches the window late, once the unit is back on the bus
  // after its reset, does not arm the start.
  dlg.OnDeviceChange(app::DeviceChange{app::DBT_DEVICEREMOVECOMPLETE, usb::InterfaceClass::KsAudio,
                                       bench_->PdoName(0)});
  ASSERT_TRUE(HandleWindowMessages());
  EXPECT_EQ(dlg.autoStartArmed(), 0);

  // The operator takes the unit out once the worker has closed it and
  // listed the bus again: armed, and nothing starts on an empty bus.
  ASSERT_TRUE(WaitUntil([&] {
    clock_->Advance(50);
    return dlg.workerIdle();
  }));
  ASSERT_TRUE(HandleWindowMessages());
  bench_->Unplug(0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.autoStartArmed() == 1 && dlg.devicePresent() == 0; }));
  Settle();
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 1u);

  // The next unit arrives: the next run.
  bench_->Plug(0);
  ASSERT_TRUE(WaitUntil([&] {
    clock_->Advance(50);
    return JobCount(core::UM_JOB_DOWNLOAD) == 2u && dlg.busy() == 0 && dlg.resultText() == GetParam().result;
  }));
  Settle();
  EXPECT_EQ(JobCount(core::UM_JOB_DOWNLOAD), 2u);
  EXPECT_EQ(dlg.autoStartArmed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WindowRearm,
                         ::testing::Values(RearmCase{"Pass", false, "PASS"}, RearmCase{"Fail", true, "FAIL"}),
                         [](const ::testing::TestParamInfo<RearmCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace window_test
