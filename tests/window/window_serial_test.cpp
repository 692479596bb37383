// Serial numbers in the window: the generator gives every unit its own
// number, shown in the serial field before the start; the chip, the result
// log and config.ini agree; a unit refused before its storage changed keeps
// the number for the next one.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <fstream>
#include <iterator>

#include "image/desc_area.h"
#include "support/serial_in_area.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using testsupport::SerialInArea;

using WindowSerial = WindowBench;

constexpr size_t kArea = 0xF000;  // QM840's ConfigAddress

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(WindowSerial, TwentyUnitsGetTwentyNumbersAndARefusedUnitSpendsNone) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  const std::vector<uint8_t> img = FlashImage("QM840");
  // The same image with an area that claims to run past the file's end.
  std::vector<uint8_t> lying = img;
  lying[kArea + 3] = 0xFF;
  lying[kArea + 4] = 0xFF;
  Settings(
      "SaveSN=1\r\nSN Address=1\r\nLogType=1\r\nSN Source=1\r\nSN Prefix=L1.\r\nSN Width=4\r\nSN Next=0001\r\n");
  auto& dlg = Open();
  auto* field = static_cast<QLineEdit*>(dlg.Control(app::IDC_SERIAL));
  EXPECT_TRUE(field->isReadOnly());

  std::vector<std::string> onChip;
  for (int run = 0; run < 21; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1 && dlg.busy() == 0; }));
    const bool refused = run == 10;
    if (refused) WriteFile("fw.rfw", lying);
    const std::string shown = field->text().toStdString();
    ClickStart();
    ASSERT_TRUE(WaitUntil([&] {
      return (dlg.resultText() == "PASS" || dlg.resultText() == "FAIL") && dlg.devicePresent() == 1;
    }));
    if (refused) {
      EXPECT_EQ(dlg.resultText(), "FAIL");
      EXPECT_EQ(field->text().toStdString(), shown);  // the number waits for the next unit
      WriteFile("fw.rfw", img);
      continue;
    }
    ASSERT_EQ(dlg.resultText(), "PASS");
    onChip.push_back(SerialInArea(bench_->GetChip(0).StorageBytes(), kArea));
    EXPECT_EQ(onChip.back(), shown);
  }

  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    char s[16];
    std::snprintf(s, sizeof s, "L1.%04d", i);
    expected.push_back(s);
  }
  EXPECT_EQ(onChip, expected);
  EXPECT_EQ(field->text().toStdString(), "L1.0021");
  EXPECT_NE(Slurp(dir_ + "config.ini").find("SN Next=0021"), std::string::npos);

  // One record per unit with its serial, each number once; the refused
  // unit's record carries none (its number went to the next unit).
  const std::string burn = Slurp("burn_result.txt");
  for (const std::string& s : expected) {
    const size_t at = burn.find(s + ",");
    EXPECT_NE(at, std::string::npos) << s;
    EXPECT_EQ(burn.find(s + ",", at + 1), std::string::npos) << s;
  }
  EXPECT_NE(burn.find("," + std::string(26, ' ') + "Fail,    41531:"), std::string::npos) << burn;
}

TEST_F(WindowSerial, TypedSerialGoesToTheChipAndTheFieldEmptiesAfterThePass) {
  sim::DeviceConfig c;
  c.model = "QM840";
  c.serial = "USB-SN-9";
  bench_->AddDevice(c);
  Install();
  FlashImage("QM840");
  Settings("SaveSN=1\r\nSN Address=1\r\n");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  auto* field = static_cast<QLineEdit*>(dlg.Control(app::IDC_SERIAL));
  EXPECT_FALSE(field->isReadOnly());
  // Beside the field: the serial the attached device answers with.
  EXPECT_EQ(dlg.deviceSerialText(), "USB-SN-9");
  EXPECT_EQ(dlg.findChild<QLabel*>("deviceSerial")->text().toStdString(), "Device: USB-SN-9");

  // Nothing typed: refused before any job, the chip untouched.
  const std::vector<uint8_t> before = bench_->GetChip(0).StorageBytes();
  ClickStart();
  ASSERT_TRUE(HandleWindowMessages());
  EXPECT_EQ(dlg.busy(), 0);
  EXPECT_EQ(dlg.statusText(), "No serial number");
  EXPECT_EQ(bench_->GetChip(0).StorageBytes(), before);

  // A scanner types the serial and presses Enter.
  field->setFocus();
  field->setText("");
  for (char c : std::string("SCAN-77")) QTest::keyClick(field, c);
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS" && dlg.devicePresent() == 1; }));
  EXPECT_EQ(SerialInArea(bench_->GetChip(0).StorageBytes(), kArea), "SCAN-77");
  EXPECT_EQ(field->text().toStdString(), "");
}

}  // namespace
}  // namespace window_test
