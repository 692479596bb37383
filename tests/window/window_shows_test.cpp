// What the window shows an operator: the banner in each state and its
// colours as drawn, why Start is off, which kind of chip is attached, the
// version text in full and a serial field the generator fills.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>

#include "app/result_banner.h"
#include "core/report.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using WindowShows = WindowBench;

// The vendor request that carries a block of flash data.
constexpr uint8_t kFlashWriteRequest = 0x2F;

// The colours the banner is drawn with, read back from its style sheet.
app::BannerColours DrawnColours(const QLabel* banner) {
  const QString sheet = banner->styleSheet();
  const QRegularExpression text("(?:^|[^-])color: #([0-9A-Fa-f]{6})");
  const QRegularExpression background("background-color: #([0-9A-Fa-f]{6})");
  const QRegularExpressionMatch t = text.match(sheet);
  const QRegularExpressionMatch b = background.match(sheet);
  EXPECT_TRUE(t.hasMatch() && b.hasMatch()) << sheet.toStdString();
  return {t.captured(1).toUInt(nullptr, 16), b.captured(1).toUInt(nullptr, 16)};
}

// The banner's rich text, laid out in its font, fits the banner.
bool DrawnWhole(const QLabel* banner) {
  QTextDocument doc;
  doc.setDefaultFont(banner->font());
  doc.setDocumentMargin(0);
  doc.setHtml(banner->text());
  const QRect room = banner->contentsRect();
  return doc.idealWidth() <= room.width() && doc.size().height() <= room.height();
}

TEST_F(WindowShows, EachStateHasItsOwnReadableBannerAndARunSaysWorkingWithItsProgress) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  auto* banner = static_cast<QLabel*>(dlg.Control(app::IDC_RESULT));
  auto* bar = static_cast<QProgressBar*>(dlg.Control(app::IDC_PROGRESS));
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  EXPECT_EQ(static_cast<QLabel*>(dlg.Control(app::IDC_CHIP_LABEL))->text(), "Audio IC:");
  // The version text is drawn whole.
  auto* version = static_cast<QLabel*>(dlg.Control(app::IDC_FW_VERSION));
  ASSERT_NE(version->text().toStdString().find("Current FW: "), std::string::npos);
  EXPECT_LE(version->fontMetrics().horizontalAdvance(version->text()), version->contentsRect().width())
      << version->text().toStdString();
  const app::BannerColours idle = DrawnColours(banner);
  EXPECT_EQ(dlg.startBlockedText(), "");

  // Held at the fifth block of the flash program.
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->armed = true;
    gate_->at = [blocks = 0](const usb::SetupPacket& s) mutable {
      return s.bRequest == kFlashWriteRequest && !s.IsIn() && ++blocks == 5;
    };
  }
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->holding;
  }));
  ASSERT_TRUE(WaitUntil([&] { return bar->value() > 0; }));
  Pump();
  EXPECT_NE(banner->text().toStdString().find(">WORKING " + std::to_string(bar->value()) + " %<"), std::string::npos)
      << banner->text().toStdString();
  EXPECT_TRUE(DrawnWhole(banner));
  const app::BannerColours working = DrawnColours(banner);
  EXPECT_EQ(dlg.startBlockedText(), "");  // Start is off, and the banner says why
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->open = true;
  }
  gate_->cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "PASS" && dlg.devicePresent() == 1; }));
  const app::BannerColours pass = DrawnColours(banner);
  EXPECT_TRUE(DrawnWhole(banner));

  core::PostToWindow(core::UM_FAIL, 41717, 0);
  ASSERT_TRUE(WaitUntil([&] { return dlg.resultText() == "FAIL" && dlg.busy() == 0; }));
  const app::BannerColours fail = DrawnColours(banner);
  EXPECT_TRUE(DrawnWhole(banner));

  const std::pair<const char*, app::BannerColours> states[] = {
      {"idle", idle}, {"working", working}, {"PASS", pass}, {"FAIL", fail}};
  for (size_t i = 0; i < std::size(states); ++i) {
    EXPECT_GE(app::ContrastRatio(states[i].second.text, states[i].second.background), 4.5) << states[i].first;
    for (size_t j = i + 1; j < std::size(states); ++j)
      EXPECT_NE(states[i].second.background, states[j].second.background) << states[i].first << " / " << states[j].first;
  }
}

struct StartOffCase {
  const char* name;
  bool device;
  std::vector<std::pair<std::string, std::string>> images;  // file, model
  std::string why;  // after "Start is off: "; {dir} is the station folder
};

class WindowStartOff : public WindowBench, public ::testing::WithParamInterface<StartOffCase> {};

TEST_P(WindowStartOff, SaysWhy) {
  const StartOffCase& c = GetParam();
  if (c.device) Add("QM840", sim::StorageKind::Flash);
  Install();
  for (const auto& [file, model] : c.images) WriteFile(file, ModelFlashImage(model));
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.statusText() != "Static"; }));
  Pump();
  std::string why = c.why;
  if (const size_t at = why.find("{dir}"); at != std::string::npos) why.replace(at, 5, dir_.substr(0, dir_.size() - 1));
  EXPECT_EQ(dlg.startBlockedText(), "Start is off: " + why);
  EXPECT_FALSE(dlg.Control(app::IDC_START)->isEnabled());
  auto* shown = dlg.findChild<QLabel*>("startBlocked");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->text().toStdString(), dlg.startBlockedText());
  EXPECT_LE(shown->heightForWidth(shown->width()), shown->height()) << "the reason is cut";
  // No image is taken on a guess.
  EXPECT_TRUE(static_cast<QLineEdit*>(dlg.Control(app::IDC_FW_PATH))->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowStartOff,
    ::testing::Values(
        StartOffCase{"NoDevice", false, {{"fw.rfw", "QM840"}}, "no device found: plug in a unit"},
        StartOffCase{"NoImage", true, {}, "No firmware image (*.rfw) in {dir}"},
        StartOffCase{"ImageForAnotherModel", true, {{"fw.rfw", "QM842"}}, "fw.rfw is for QM842; this chip is QM840"},
        StartOffCase{"TwoImagesFit",
                     true,
                     {{"new.rfw", "QM840"}, {"old.rfw", "QM840"}, {"cam.rfw", "QM685"}},
                     "More than one image in {dir} fits this chip (QM840): new.rfw, old.rfw; keep only the one to "
                     "program"}),
    [](const ::testing::TestParamInfo<StartOffCase>& info) { return std::string(info.param.name); });

TEST_F(WindowShows, CameraChipIsLabelledCamera) {
  sim::DeviceConfig c;
  c.model = "QM840";
  c.function = sim::FunctionKind::Video;
  bench_->AddDevice(c);
  Install();
  FlashImage("QM840");
  auto& dlg = Open();
  ASSERT_TRUE(WaitUntil([&] { return dlg.devicePresent() == 1; }));
  EXPECT_EQ(static_cast<QLabel*>(dlg.Control(app::IDC_CHIP_LABEL))->text(), "Camera IC:");
}

TEST_F(WindowShows, GeneratedSerialFieldIsReadOnlyAndDrawnUnlikeATypedOne) {
  Add("QM840", sim::StorageKind::Flash);
  Install();
  FlashImage("QM840");
  // The colour inside the field's right end, where no text is.
  auto fieldColour = [&](app::CMiravel_AllInOne_MoxproxyDlg& dlg) {
    auto* field = static_cast<QLineEdit*>(dlg.Control(app::IDC_SERIAL));
    Pump();
    const QImage img = field->grab().toImage();
    return std::make_pair(field->isReadOnly(), img.pixelColor(img.width() - 6, img.height() / 2).rgb() & 0xFFFFFFu);
  };
  Settings("SaveSN=1\r\nSN Source=1\r\nSN Prefix=L1.\r\nSN Width=4\r\nSN Next=0001\r\n");
  const auto generated = fieldColour(Open());
  auto* field = static_cast<QLineEdit*>(dlg_->Control(app::IDC_SERIAL));
  EXPECT_EQ(field->text(), "L1.0001");
  // Not offered for typing: neither selected nor reachable with the keyboard.
  EXPECT_FALSE(field->hasSelectedText());
  EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
  dlg_.reset();
  Settings("SaveSN=1\r\n");
  const auto typed = fieldColour(Open());
  EXPECT_TRUE(generated.first);
  EXPECT_FALSE(typed.first);
  EXPECT_NE(generated.second, typed.second);
  // Grey, and the number on it readable.
  EXPECT_EQ(generated.second, 0xE0E0E0u);
}

}  // namespace
}  // namespace window_test
