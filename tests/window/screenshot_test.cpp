// Pictures of the window for the documentation: idle with a device, after a
// passing run and after a failing run. They are written to the folder named
// by TARNEL_SCREENSHOT_DIR (scripts/screenshots points it at
// docs/screenshots), otherwise into the test's own folder.
#include <QImage>
#include <QPixmap>
#include <cstdlib>

#include "window_fixture.h"

namespace window_test {
namespace {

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

}  // namespace
}  // namespace window_test
