// CMiravel_AllInOne_MoxproxyDlg: the controls of template 146, opening and
// destruction, and the window's part of the threads it talks to.
#include "window/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cstdio>

#include "window/dialog_message_box.h"
#include "app/result_banner.h"
#include "app/run_codes.h"
#include "app/stop_signals.h"
#include "core/report.h"
#include "core/status.h"
#include "diag/log.h"
#include "flows/programmer.h"
#include "flows/selection_view.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "settings/app_settings.h"

#ifndef TARNEL_FILE_VERSION
#error "TARNEL_FILE_VERSION is defined by the build"
#endif

namespace app {

namespace {

// The result banner: read from where the operator stands, several times the
// size of the other texts, with the error code under "FAIL".
constexpr int kResultFontPixels = 72;
constexpr int kErrorCodeFontPixels = 22;
// "WORKING 100 %" in the banner's width.
constexpr int kWorkingFontPixels = 54;
constexpr int kBannerHeight = 120;
// Under the start button, the line that says why it is off (up to three
// lines of text), then the banner.
constexpr int kStartBlockedTop = 144;
constexpr int kStartBlockedHeight = 50;
constexpr int kBannerTop = 148 + kStartBlockedHeight + 4;
// Everything below the banner moves down by this much.
constexpr int kBannerShift = kStartBlockedHeight + 4 + kBannerHeight + 8;
constexpr uint32_t kStartBlockedColour = 0xB71C1C;
// A field the tool fills itself: grey, like a disabled one, but readable.
constexpr uint32_t kReadOnlyBackground = 0xE0E0E0;
constexpr uint32_t kReadOnlyText = 0x212121;
constexpr int kMoveUpPixels = 35;
constexpr int kShrinkPixels = 40;
constexpr size_t kShortVersionMax = 15;

int Setting(const char* key) { return settings::GetConfigInt(0, settings::kConfigSection, key); }

// A no-op deleter: the window registers itself as the stop-request source
// for as long as it lives.
void KeepAlive(core::CThreadFlag*) {}

}  // namespace

std::string ShortVersionText(const std::string& fileVersion) {
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(fileVersion.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u", v[0], v[1], v[3]);
  std::string out = text;
  if (out.size() > kShortVersionMax) out.resize(kShortVersionMax);
  return out;
}

std::string FileVersionText() { return TARNEL_FILE_VERSION; }

CMiravel_AllInOne_MoxproxyDlg::CMiravel_AllInOne_MoxproxyDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Miravel_AllInOne_Moxproxy");
  setObjectName("dialog146");
  BuildControls();
  sink_ = std::make_shared<QtWindowSink>(this);
  std::shared_ptr<QtWindowSink> sink = sink_;
  list_ = std::make_unique<CDeviceListModel>(
      [this, sink] { sink->Queue([this] { ShowDeviceList(); }); },
      [this, sink] {
        sink->Queue([this] {
          if (readyLoop_) readyLoop_->quit();
        });
      });
}

void CMiravel_AllInOne_MoxproxyDlg::BuildControls() {
  // Template 146 is 337 x 142 dialog units; these are its pixel places at
  // the usual 8-point dialog font.
  resize(506, 231 + kBannerShift);
  auto place = [this](int id, QWidget* w, int x, int y, int cx, int cy) {
    w->setParent(this);
    w->setGeometry(x, y, cx, cy);
    w->setObjectName(QString("control%1").arg(id));
    if (id != 0) controls_[id] = w;
  };
  chipLabel_ = new QLabel("N/A:");
  place(IDC_CHIP_LABEL, chipLabel_, 10, 12, 75, 18);
  deviceList_ = new QComboBox;
  // Wide enough for an entry with its port.
  place(IDC_DEVICE_LIST, deviceList_, 85, 10, 321, 22);
  getVersion_ = new QPushButton("Get Version");
  place(IDC_GET_VERSION, getVersion_, 411, 9, 85, 24);
  auto* browser = new QPushButton("Browser");
  place(IDC_BROWSER, browser, 411, 9, 85, 24);
  browser->hide();
  fwPath_ = new QLineEdit;
  fwPath_->setReadOnly(true);
  place(IDC_FW_PATH, fwPath_, 10, 40, 486, 22);
  // The version text takes the room a long version needs.
  fwVersion_ = new QLabel("Ver: ");
  place(IDC_FW_VERSION, fwVersion_, 10, 70, 260, 18);
  place(0, new QLabel("SN:"), 275, 70, 25, 18);
  serial_ = new QLineEdit;
  place(IDC_SERIAL, serial_, 300, 68, 196, 22);
  deviceSerial_ = new QLabel("Device: N/A");
  deviceSerial_->setObjectName("deviceSerial");
  deviceSerial_->setParent(this);
  deviceSerial_->setGeometry(130, 104, 205, 18);
  place(IDC_LOOP_TOTAL, new QLabel("Total"), 10, 104, 40, 18);
  loopCount_ = new QSpinBox;
  loopCount_->setRange(0, 999999);
  loopCount_->setValue(1);
  place(IDC_LOOP_COUNT, loopCount_, 50, 102, 70, 22);
  loopLeft_ = new QLabel("Left:");
  place(IDC_LOOP_LEFT, loopLeft_, 10, 126, 110, 18);
  startBlocked_ = new QLabel;
  startBlocked_->setObjectName("startBlocked");
  startBlocked_->setParent(this);
  startBlocked_->setGeometry(10, kStartBlockedTop, 486, kStartBlockedHeight);
  startBlocked_->setWordWrap(true);
  startBlocked_->setTextFormat(Qt::PlainText);
  startBlocked_->setStyleSheet(QString::fromStdString("color: " + HexColour(kStartBlockedColour) + "; font-weight: bold;"));
  result_ = new QLabel("N/A");
  result_->setAlignment(Qt::AlignCenter);
  result_->setTextFormat(Qt::RichText);
  place(IDC_RESULT, result_, 10, kBannerTop, 486, kBannerHeight);
  start_ = new QPushButton("Start");
  place(IDC_START, start_, 345, 96, 151, 44);
  progress_ = new QProgressBar;
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  place(IDC_PROGRESS, progress_, 10, 148 + kBannerShift, 486, 18);
  place(IDC_CHIP_EXTRA, new QLabel("N/A"), 10, 174 + kBannerShift, 120, 18);
  place(IDC_FW_LABEL, new QLabel("N/A"), 140, 174 + kBannerShift, 120, 18);
  auto* edit1137 = new QLineEdit;
  edit1137->setEnabled(false);
  place(IDC_EDIT_1137, edit1137, 270, 172 + kBannerShift, 120, 22);
  statusLabel_ = new QLabel("Status: ");
  place(IDC_STATUS_LABEL, statusLabel_, 10, 207 + kBannerShift, 50, 18);
  status_ = new QLabel("Static");
  place(IDC_STATUS, status_, 60, 207 + kBannerShift, 436, 18);
  for (int id : {IDC_LOOP_TOTAL, IDC_LOOP_COUNT, IDC_LOOP_LEFT}) controls_[id]->hide();

  connect(start_, &QPushButton::clicked, this, [this] { OnBnClickedButtonStart(); });
  // A barcode scanner types the serial and presses Enter.
  connect(serial_, &QLineEdit::textEdited, this, [this](const QString& text) { serialText_ = text.toStdString(); });
  connect(serial_, &QLineEdit::returnPressed, this, [this] {
    if (settings::GetConfigInt(0, settings::kConfigSection, settings::kAutoRun) == 0 && start_->isEnabled())
      OnBnClickedButtonStart();
  });
  connect(getVersion_, &QPushButton::clicked, this, [this] { OnBnClickedGetVersion(); });
  connect(deviceList_, &QComboBox::activated, this, [this](int index) { OnSelchangeDeviceList(index); });
  // The About item of the window's menu.
  auto* about = new QAction("&About Tarnel...", this);
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

QWidget* CMiravel_AllInOne_MoxproxyDlg::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CMiravel_AllInOne_MoxproxyDlg::OnInitDialog() {
  diag::TraceScope trace("CMiravel_AllInOne_MoxproxyDlg::OnInitDialog");
  setWindowTitle(QString::fromStdString(std::string(kCaptionBase) + " " + ShortVersionText(FileVersionText())));
  QFont font = result_->font();
  font.setPixelSize(kResultFontPixels);
  font.setBold(true);
  result_->setFont(font);

  loopTest_ = Setting(settings::kLoopTest) != 0 ? 1 : 0;
  if (loopTest_) {
    for (int id : {IDC_LOOP_COUNT, IDC_LOOP_LEFT, IDC_LOOP_TOTAL}) controls_[id]->show();
  }

  // The window is the flows' report target, stop-request source, device
  // list and message box from here on.
  core::SetWindowSink(sink_);
  core::SetStopRequestSource(std::shared_ptr<core::CThreadFlag>(this, KeepAlive));
  flows::SetCurrentSelectionView(list_.get());
  previousBox_ = platform::SetMessageBox(std::make_shared<CDialogMessageBox>());
  {
    std::shared_ptr<QtWindowSink> sink = sink_;
    SetStopSignalHandler([this, sink] { sink->Queue([this] { OnStopSignal(); }); });
  }

  std::shared_ptr<QtWindowSink> sink = sink_;
  const bool registered = hotplug_.Register([this, sink](const DeviceChange& change) {
    sink->Queue([this, change] { OnDeviceChange(change); });
  });
  if (!registered) diag::TraceLine(trace, "Register device notification fail\n");

  logType_ = Setting(settings::kLogType);
  if (!worker_) {
    worker_ = std::make_unique<CMoxThread>(sink_.get());
    // A start waiting for the worker to finish its job hears of it.
    worker_->SetIdleNotice([this, sink] {
      sink->Queue([this] {
        if (readyLoop_) readyLoop_->quit();
      });
    });
    worker_->Start();
  }
  if (Setting(settings::kRtd3) != 0 && !wakeKeeper_) {
    wakeKeeper_ = std::make_unique<CWakeUpThread>();
    wakeKeeper_->Start();
  }

  EnableControls(0, 0);
  list_->DeviceReady().Reset();
  if (flows::CDevFlow* p = flows::CurrentProgrammer()) {
    // The first search runs here, before the window is shown; its reports
    // are queued and handled once the window runs.
    p->DEV_GetDefaultDeviceForAllInOne();
    ApplyChosenImageStorageKind();
  }

  autoStartArmed_ = Setting(settings::kAutoRun);
  resultFileMode_ = Setting(settings::kSaveResultToFile);

  chipLabel_->setText("Audio IC:");
  for (int id : {IDC_CHIP_EXTRA, IDC_FW_LABEL, IDC_EDIT_1137}) controls_[id]->hide();
  for (int id : {IDC_STATUS_LABEL, IDC_STATUS}) {
    QWidget* w = controls_[id];
    w->move(w->x(), w->y() - kMoveUpPixels);
  }
  resize(width(), height() - kShrinkPixels);
  static_cast<QLabel*>(controls_[IDC_FW_LABEL])->setText("Fw Version");
  initialised_ = true;
  PrepareSerialField(true);
  RefreshControls();
}

void CMiravel_AllInOne_MoxproxyDlg::PrepareSerialField(bool clearEntry) {
  const bool generated = SerialNumbersOn() && GeneratorOn();
  serial_->setReadOnly(generated);
  // A number the generator fills in looks like nothing to type into.
  serial_->setStyleSheet(generated ? QString::fromStdString("QLineEdit { background-color: " +
                                                            HexColour(kReadOnlyBackground) + "; color: " +
                                                            HexColour(kReadOnlyText) + "; }")
                                   : QString());
  serial_->setToolTip(generated ? "Filled in by the serial-number generator" : "Type or scan the unit's serial number");
  if (generated) {
    std::string message;
    if (!PeekGenerated(serialText_, message)) {
      serialText_.clear();
      statusText_ = message;
    }
  } else if (clearEntry) {
    serialText_.clear();
  }
  serial_->setText(QString::fromStdString(serialText_));
  // The scanner's entry goes to a field the operator fills; a generated
  // number is neither focused nor selected, as if it could be typed over.
  serial_->setFocusPolicy(generated ? Qt::NoFocus : Qt::StrongFocus);
  if (generated) {
    serial_->deselect();
    start_->setFocus();
  } else {
    serial_->setFocus();
    serial_->selectAll();
  }
}

void CMiravel_AllInOne_MoxproxyDlg::RefreshControls() {
  fwPath_->setText(QString::fromStdString(firmwarePath_));
  fwVersion_->setText(QString::fromStdString(versionText_));
  status_->setText(QString::fromStdString(statusText_));
  // The banner: white on dark blue with the progress while a run is in
  // progress, white on dark green for exactly "PASS", white on dark red with
  // the error code for "FAIL", neutral otherwise.
  const std::string shown =
      runState_ == RunState::Running ? WorkingBannerText(progress_->value()) : resultText_;
  QString banner = QString::fromStdString(shown).toHtmlEscaped();
  if (runState_ == RunState::Running)
    banner = QString("<span style=\"font-size:%1px\">%2</span>").arg(kWorkingFontPixels).arg(banner);
  if (resultText_ == "FAIL" && failCode_ != 0) {
    banner += QString("<br><span style=\"font-size:%1px\">Error code:%2</span>")
                  .arg(kErrorCodeFontPixels)
                  .arg(core::ExitCodeFromLastError(failCode_));
  }
  result_->setText(banner);
  const BannerColours colours = BannerColoursFor(shown);
  result_->setStyleSheet(QString::fromStdString("color: " + HexColour(colours.text) +
                                                "; background-color: " + HexColour(colours.background) + ";"));
  if (serial_->text().toStdString() != serialText_) serial_->setText(QString::fromStdString(serialText_));
  deviceSerial_->setText(QString::fromStdString("Device: " + deviceSerialText_));
  loopLeft_->setText(QString::fromStdString(counterText_));
  loopCount_->setValue(loopsLeft_.load());
  startBlocked_->setText(QString::fromStdString(startBlockedText_));
  startBlocked_->setVisible(!startBlockedText_.empty());
}

void CMiravel_AllInOne_MoxproxyDlg::ReadControls() { loopsLeft_ = loopCount_->value(); }

void CMiravel_AllInOne_MoxproxyDlg::ShowDeviceList() {
  const std::vector<std::string> items = list_->Items();
  const std::vector<std::string> ports = list_->PortPaths();
  const QSignalBlocker block(deviceList_);
  deviceList_->clear();
  // Two units of one VID/PID differ in where they sit.
  for (size_t i = 0; i < items.size(); ++i) {
    std::string shown = items[i];
    if (i < ports.size() && !ports[i].empty()) shown += "   port " + ports[i];
    deviceList_->addItem(QString::fromStdString(shown));
  }
  deviceList_->setCurrentIndex(list_->Selected());
}

void CMiravel_AllInOne_MoxproxyDlg::EnableControls(int a, int b) {
  enableA_ = a;
  busy_ = b;
  const bool checks = Setting(settings::kCheckVidPidIni) != 0 || Setting(settings::kCheckVidPidBin) != 0;
  const bool usable = checks ? deviceMatched_ != 0 : true;
  const bool enable = b == 0 && devicePresent_ != 0 && usable;
  for (int id : {IDC_START, IDC_GET_VERSION, IDC_CHIP_EXTRA, IDC_FW_VERSION}) controls_[id]->setEnabled(enable);
  // Start waits for a firmware file as well.
  if (firmwarePath_.empty()) start_->setEnabled(false);
  // Idle with Start off: say why. While a job runs the banner says it.
  std::string why;
  if (b == 0 && !start_->isEnabled()) {
    if (devicePresent_ == 0) {
      why = "no device found: plug in a unit";
    } else if (!usable) {
      why = (vidPidText_.empty() ? std::string("the device") : vidPidText_) +
            " is not on the permitted VID/PID list";
    } else if (firmwarePath_.empty()) {
      why = imageProblem_.empty() ? std::string("no firmware image (*.rfw) chosen") : imageProblem_;
    }
  }
  startBlockedText_ = why.empty() ? std::string() : "Start is off: " + why;
  startBlocked_->setText(QString::fromStdString(startBlockedText_));
  startBlocked_->setToolTip(startBlocked_->text());
  startBlocked_->setVisible(!startBlockedText_.empty());
  progress_->setValue(0);
}

void CMiravel_AllInOne_MoxproxyDlg::PostJob(uint32_t message, uintptr_t wParam) {
  postedJobs_.emplace_back(message, wParam);
  if (worker_) worker_->PostThreadMessage(message, wParam);
}

void CMiravel_AllInOne_MoxproxyDlg::PostToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  sink_->Post(message, wParam, lParam);
}

// ---- the worker's view of the window (worker thread)

void CMiravel_AllInOne_MoxproxyDlg::DisableStartButton() {
  sink_->Queue([this] { start_->setEnabled(false); });
}

bool CMiravel_AllInOne_MoxproxyDlg::LoopTestOn() { return loopTest_.load() != 0; }

int CMiravel_AllInOne_MoxproxyDlg::LoopsLeft() { return loopsLeft_.load(); }

void CMiravel_AllInOne_MoxproxyDlg::SetCounterText(const std::string& text) {
  sink_->Queue([this, text] {
    counterText_ = text;
    loopLeft_->setText(QString::fromStdString(counterText_));
  });
}

void CMiravel_AllInOne_MoxproxyDlg::PostStartClick() { sink_->Post(core::WM_COMMAND, IDC_START, 0); }

uint64_t CMiravel_AllInOne_MoxproxyDlg::FailuresPosted() { return sink_->FailuresPosted(); }

// ---- messages

void CMiravel_AllInOne_MoxproxyDlg::customEvent(QEvent* event) {
  if (event->type() != WindowMessageEvent::EventType()) return;
  const auto* m = static_cast<WindowMessageEvent*>(event);
  const uint32_t w = static_cast<uint32_t>(m->wParam);
  switch (m->message) {
    case core::UM_PROGRESS:
      OnProgress(w);
      break;
    case core::UM_STEP:
      OnStep(w);
      break;
    case core::UM_PASS:
      OnPass(w);
      break;
    case core::UM_FAIL:
      OnFail(w);
      break;
    case core::UM_DEVICE_INFO:
      OnDeviceInfo(w, m->lParam);
      break;
    case core::UM_WORKER_EXIT:
      OnWorkerExit();
      break;
    case core::WM_COMMAND:
      if ((w & 0xFFFF) == IDC_START) OnBnClickedButtonStart();
      if ((w & 0xFFFF) == IDC_GET_VERSION) OnBnClickedGetVersion();
      break;
    default:
      // UM_DEVICE_OPENED has no handler.
      break;
  }
}

void CMiravel_AllInOne_MoxproxyDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  OnClose();
}

void CMiravel_AllInOne_MoxproxyDlg::reject() { OnClose(); }
void CMiravel_AllInOne_MoxproxyDlg::accept() { OnClose(); }

void CMiravel_AllInOne_MoxproxyDlg::OnClose() {
  if (closing_) return;
  closing_ = true;
  if (readyLoop_) readyLoop_->quit();
  if (autoStartTimer_ != 0) platform::CurrentClock().Cancel(autoStartTimer_);
  if (worker_) {
    SetCancelRequested(1);
    worker_->PostThreadMessage(core::WM_QUIT);
    retiredWorker_ = std::move(worker_);
  } else {
    PostToSelf(core::UM_WORKER_EXIT);
  }
  if (Setting(settings::kRtd3) != 0 && wakeKeeper_) {
    wakeKeeper_->SetStopFlag();
    wakeKeeper_->DoneEvent().Wait(platform::kInfinite);
    wakeKeeper_->Quit();
  }
}

void CMiravel_AllInOne_MoxproxyDlg::OnStopSignal() {
  if (stopSignalled_) return;
  stopSignalled_ = true;
  stoppedRun_ = busy_ != 0;
  // A question or message waiting for the operator is closed first: nobody
  // may be there to answer it.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == this) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    QCoreApplication::processEvents();
  }
  // The job gives up at its next check of the stop request, which closing
  // raises; its FAIL is recorded as stopped.
  OnClose();
}

void CMiravel_AllInOne_MoxproxyDlg::OnWorkerExit() {
  platform::Sleep(128);
  OnDestroy();
  QDialog::done(QDialog::Rejected);
}

void CMiravel_AllInOne_MoxproxyDlg::OnSysCommand(int id) {
  if (id != IDM_ABOUTBOX) return;
  QDialog about(this);
  about.setWindowTitle("About Tarnel");
  auto* layout = new QVBoxLayout(&about);
  auto* version = new QLabel(QString::fromStdString("Tarnel Version " + ShortVersionText(FileVersionText())));
  version->setObjectName("control1000");
  layout->addWidget(version);
  auto* notice = new QPlainTextEdit(&about);
  notice->setObjectName("control1001");
  notice->setReadOnly(true);
  notice->setPlainText(
      "Programs firmware images into the flash, EEPROM or OTP memory of USB audio and camera chips.\n"
      "For use on production lines and in service.\n"
      "Writing the wrong image can leave a device unusable; OTP memory can be written only once.\n"
      "Keep the device connected until the result is shown.");
  layout->addWidget(notice);
  auto* ok = new QPushButton("OK", &about);
  connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(ok);
  about.exec();
}

// ---- destruction

void CMiravel_AllInOne_MoxproxyDlg::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (autoStartTimer_ != 0) platform::CurrentClock().Cancel(autoStartTimer_);
  hotplug_.Unregister();
  // A worker asked to end may still be finishing its job; it may ask the
  // operator something meanwhile, so the window keeps handling events.
  for (std::unique_ptr<CMoxThread>* w : {&worker_, &retiredWorker_}) {
    if (!*w) continue;
    (*w)->PostThreadMessage(core::WM_QUIT);
    while (!(*w)->Finished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    (*w)->Join();
    w->reset();
  }
  if (wakeKeeper_) {
    wakeKeeper_->SetStopFlag();
    wakeKeeper_->DoneEvent().Wait(platform::kInfinite);
    wakeKeeper_->Quit();
    wakeKeeper_.reset();
  }
  if (flows::CDevFlow* p = flows::CurrentProgrammer()) p->DEV_CloseDevice();
  // A run that ended without reporting its outcome (it gave up before its
  // flows reported) still gets its one record.
  if (runState_ == RunState::Running) {
    runState_ = RunState::Failed;
    RecordOutcome(false, stopSignalled_ ? core::status::kStopped : core::status::kJobFailedNoCode);
  }
  imageCopy_.clear();
  resultTxt_.Close();
  ReleaseWindow();
  if (stoppedRun_) core::SetLastErrorCode(core::status::kStopped);
}

void CMiravel_AllInOne_MoxproxyDlg::ReleaseWindow() {
  if (!initialised_) return;
  initialised_ = false;
  sink_->Detach();
  SetStopSignalHandler(nullptr);
  core::SetWindowSink(nullptr);
  core::SetStopRequestSource(nullptr);
  if (flows::CurrentSelectionView() == list_.get()) flows::SetCurrentSelectionView(nullptr);
  platform::SetMessageBox(previousBox_);
  previousBox_.reset();
}

CMiravel_AllInOne_MoxproxyDlg::~CMiravel_AllInOne_MoxproxyDlg() {
  closing_ = true;
  OnDestroy();
  sink_->Detach();
  QCoreApplication::removePostedEvents(this);
}

}  // namespace app
