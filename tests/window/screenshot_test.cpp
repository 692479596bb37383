// Pictures of the window for the documentation: idle with a device, a run in
// progress, after a passing run, after a failing run, Start off with its
// reason, two fitting images refused, and in the middle of a shift. They are
// written to the folder named by TARNEL_SCREENSHOT_DIR (scripts/screenshots
// points it at docs/screenshots), otherwise into the test's own folder.
#include <QImage>
#include <QPixmap>
#include <cstdlib>

#include "core/report.h"
#include "window_fixture.h"

namespace window_test {
namespace {

// The vendor request that carries a block of flash data, and the block the
// shift picture is taken at.
constexpr uint8_t kFlashWriteRequest = 0x2F;
constexpr int kHoldAtBlock = 5;

class WindowPicture : public WindowBench {
 protected:
  void Save(app::CMiravel_AllInOne_MoxproxyDlg& dlg, const std::string& name) {
    const char* dir = std::getenv("TARNEL_SCREENSHOT_DIR");
    const std::string path = (dir && *dir ? std::string(dir) + "/" : dir_) + name;
    Pump();
    const QImage image = dlg.grab().toImage();
    ASSERT_EQ(image.width(), dlg.width());
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    QImage back(QString::fromStdString(path));
    EXPECT_EQ(back.size(), image.size());
  }
};

TEST_F(WindowPicture, Idle) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  Save(dlg, "idle.png");
}

TEST_F(WindowPicture, Working) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->armed = true;
    gate_->at = [blocks = 0](const usb::SetupPacket& s) mutable {
      return s.bRequest == kFlashWriteRequest && !s.IsIn() && ++blocks == kHoldAtBlock;
    };
  }
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->holding;
  }));
  Pump();
  Save(dlg, "working.png");
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = true;
  }
  gate_->cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS" && dlg.busy() == 0; }));
}

TEST_F(WindowPicture, StartOffImageForAnotherModel) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  WriteFile("qm842_v3.rfw", ModelFlashImage("QM842"));
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1 && !dlg.startBlockedText().empty(); }));
  Save(dlg, "start-off.png");
}

TEST_F(WindowPicture, TwoFittingImagesRefused) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  const std::vector<uint8_t> img = FlashImage("QM840");
  WriteFile("fw_v2.rfw", img);
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1 && !dlg.startBlockedText().empty(); }));
  Save(dlg, "two-images.png");
}

TEST_F(WindowPicture, Pass) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return dlg.statusText() == "Download Succeed"; }));
  Save(dlg, "pass.png");
}

TEST_F(WindowPicture, Fail) {
  sim::DeviceConfig c;
  c.model = "QM840";
  c.chip.faults.wipStuck = true;
  bench_->AddDevice(c);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "FAIL" && dlg.statusText() == "Check Empty Fail! Error code:1717"; }));
  Save(dlg, "fail.png");
}

TEST_F(WindowPicture, Shift) {
  // A line with the automatic start and generated serial numbers: three
  // units done, the fourth caught while its flash is being programmed.
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  WriteText("VidPidList.ini", "VID_1234&PID_5678\r\n");
  Settings("AutoRun=1\r\nCheckVIDPID_INI=1\r\nLogType=1\r\nSaveSN=1\r\nSN Address=1\r\nSN Source=1\r\n"
           "SN Prefix=L1.\r\nSN Width=4\r\nSN Next=0001\r\n");
  auto& dlg = Open();
  auto passed = [&](size_t units) {
    return WaitUntil([&] {
      clock_->Advance(50);
      return JobCount(core::UM_JOB_DOWNLOAD) == units && dlg.resultText() == "PASS" && dlg.busy() == 0;
    });
  };
  ASSERT_TRUE(passed(1));
  for (size_t unit = 2; unit <= 4; ++unit) {
    bench_->Unplug(0);
    ASSERT_TRUE(WaitUntil([&] { return dlg.autoStartArmed() == 1; }));
    if (unit == 4) {
      // Held at a block of the flash program.
      std::lock_guard<std::mutex> lock(gate_->mutex);
      gate_->armed = true;
      gate_->at = [blocks = 0](const usb::SetupPacket& s) mutable {
        return s.bRequest == kFlashWriteRequest && !s.IsIn() && ++blocks == kHoldAtBlock;
      };
    }
    bench_->Plug(0);
    if (unit < 4) {
      ASSERT_TRUE(passed(unit));
    }
  }
  ASSERT_TRUE(WaitUntil([&] {
    clock_->Advance(10);
    std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->holding;
  }));
  Pump();
  Save(dlg, "shift.png");
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = true;
  }
  gate_->cv.notify_all();
  ASSERT_TRUE(passed(4));
}

}  // namespace
}  // namespace window_test
