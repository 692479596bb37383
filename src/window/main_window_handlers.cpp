// CMiravel_AllInOne_MoxproxyDlg: the start button, the reports of a run, the
// device information, the device list and the device-change notifications.
#include <QEventLoop>
#include <algorithm>
#include <cctype>

#include "window/dialog_message_box.h"
#include "window/main_window.h"
#include "window/password_dialog.h"
#include "app/result_files.h"
#include "app/run_codes.h"
#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "device/enumeration.h"
#include "device/session.h"
#include "diag/log.h"
#include "flows/programmer.h"
#include "image/image_record.h"
#include "flows/session_access.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "protocol/proxy_connection.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"

namespace app {

namespace {

int Setting(const char* key) { return settings::GetConfigInt(0, settings::kConfigSection, key); }

std::string StatusTextOf(uint32_t code) { return RunCodeText(static_cast<int32_t>(code)); }

// The status line after a failure: its text and the code the console and
// the exit status carry.
std::string FailureStatusText(int32_t code) {
  std::string text = RunCodeText(code);
  if (!text.empty()) text += " ";
  return text + "Error code:" + std::to_string(core::ExitCodeFromLastError(code));
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string ProgramDirectoryNoSlash() {
  std::string dir = platform::ProgramDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The present device nodes of the classes the window follows.
std::vector<usb::DevInst> PresentNodes(usb::DeviceTree& tree) {
  std::vector<usb::DevInst> all;
  for (usb::InterfaceClass cls : {usb::InterfaceClass::KsAudio, usb::InterfaceClass::KsVideo,
                                  usb::InterfaceClass::VideoKind, usb::InterfaceClass::UsbDevice}) {
    std::vector<usb::DevInst> nodes;
    if (tree.InterfaceMembers(cls, nodes) == 0) all.insert(all.end(), nodes.begin(), nodes.end());
  }
  return all;
}

}  // namespace

// ---- start

bool CMiravel_AllInOne_MoxproxyDlg::HandleEventsUntil(const std::function<bool()>& done) {
  // The window keeps handling its events meanwhile; the device-ready event
  // and the worker's becoming idle wake this loop.
  waitingForDevice_ = true;
  while (!done() && !closing_) {
    QEventLoop loop;
    readyLoop_ = &loop;
    loop.exec();
    readyLoop_ = nullptr;
  }
  waitingForDevice_ = false;
  return !closing_;
}

bool CMiravel_AllInOne_MoxproxyDlg::WaitForDeviceReady() {
  diag::TraceScope trace("CMiravel_AllInOne_MoxproxyDlg::WaitForDeviceReady");
  diag::TraceLine(trace, "Waiting>>>\n");
  if (!HandleEventsUntil([this] { return list_->DeviceReady().IsSet(); })) return false;
  list_->DeviceReady().Reset();
  diag::TraceLine(trace, "Waiting<<<\n");
  return true;
}

void CMiravel_AllInOne_MoxproxyDlg::OnBnClickedButtonStart() {
  diag::TraceScope trace("CMiravel_AllInOne_MoxproxyDlg::OnBnClickedButtonStart");
  if (closing_) return;
  if (waitingForDevice_) {
    // A start that arrives while an earlier one waits for the device joins it.
    diag::TraceLine(trace, "Start ignored: already waiting for the device\n");
    return;
  }
  if (Setting(settings::kAutoRun) != 0 && !WaitForDeviceReady()) return;
  if (busy_) {
    SetCancelRequested(1);
    return;
  }
  // Device selection says the device is ready while its job still runs on
  // the worker with the programmer; the programmer is rebuilt below, so the
  // start waits until that job (and any queued behind it) is over.
  if (worker_ && !HandleEventsUntil([this] { return worker_ == nullptr || worker_->Idle(); })) return;

  flows::CDevFlow* old = flows::CurrentProgrammer();
  const uint32_t handle = old ? old->m_hDevice : 0;
  const int32_t index = old ? old->m_sel.deviceIndex : -1;
  const uint32_t otpUsage = old ? old->m_sel.otpUsage : 0;
  flows::CDevFlow* p = flows::DEV_CreateProgrammer();
  if (p == nullptr) {
    ShowDialogMessageBox(StatusTextOf(core::status::kNotSupport), "Tarnel", platform::MB_OK);
    return;
  }
  p->m_hDevice = handle;
  p->m_sel.deviceIndex = index;
  p->m_sel.otpUsage = otpUsage;

  if (firmwarePath_.empty()) {
    ShowDialogMessageBox(kNoFirmware, "Tarnel", platform::MB_OK);
    return;
  }
  p->m_image.SetImagePath(firmwarePath_);
  p->m_image.LoadFileData();
  // The unit's serial: the generator's next number, or what the operator
  // typed or scanned. None to be had: no job, nothing touched.
  unitSerial_ = ChooseSerial(GeneratorOn() && SerialNumbersOn() ? std::string() : serialText_);
  if (!unitSerial_.ok) {
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "%s\n", unitSerial_.message.c_str());
    statusText_ = unitSerial_.message;
    RefreshControls();
    PrepareSerialField(false);
    return;
  }
  p->m_image.record().serialNumber = unitSerial_.serial;
  if (!unitSerial_.serial.empty()) diag::TraceLine(trace, "Serial number %s\n", unitSerial_.serial.c_str());
  ReadControls();

  if (loopsLeft_.load() == 0) return;
  if (loopTest_) {
    const int left = --loopsLeft_;
    counterText_ = "Left : " + std::to_string(left);
  }

  resultText_ = "N/A";
  statusText_ = "Begin to Download";
  if (Setting(settings::kDebugLog) == 0 && core::LibType() == 1) {
    statusText_ = "Change Download Lib Type";
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "Change Download Lib Type\n");
  }
  EnableControls(0, 1);
  RefreshControls();
  SetCancelRequested(0);

  if (resultFileMode_ != 0) OpenResultTxt();

  imageCopy_.assign(p->m_image.data(), p->m_image.data() + p->m_image.length());
  diag::TraceLine(trace, "FW Path is %s\n", firmwarePath_.c_str());

  const std::string password = settings::GetSettingsString(settings::kConfigSection, settings::kOtpPassword, "");
  if (!password.empty() && p->m_sel.otpUsage > 0) {
    if (!AskOtpPassword(this, password)) {
      EnableControls(0, 0);
      return;
    }
  }
  runState_ = RunState::Running;
  awaitingRemoval_ = false;
  RefreshControls();
  PostJob(core::UM_JOB_DOWNLOAD, reinterpret_cast<uintptr_t>(static_cast<CMoxJobWindow*>(this)));
}

// ---- reports of a run

void CMiravel_AllInOne_MoxproxyDlg::OnProgress(uint32_t percent) {
  progress_->setValue(static_cast<int>(std::min(percent, 100u)));
  // The banner's percentage follows the bar.
  if (runState_ == RunState::Running) RefreshControls();
}

void CMiravel_AllInOne_MoxproxyDlg::OnStep(uint32_t code) {
  if (code != 0) statusText_ = StatusTextOf(code);
  RefreshControls();
}

void CMiravel_AllInOne_MoxproxyDlg::OnPass(uint32_t code) {
  // A run that posted a failure stays failed: its FAIL was shown and
  // recorded, and the pass that follows changes neither.
  if (runState_ == RunState::Failed) return;
  const bool recorded = runState_ == RunState::Passed;
  const int32_t recordCode = core::ClearsLastErrorCode(static_cast<int32_t>(code)) ? 0 : static_cast<int32_t>(code);
  // A unit without its record is not finished: as on the command line, the
  // run fails with the record's own code, and the loop test stops there.
  if (!recorded && logType_ != 0 && !AppendBurnResult(true, recordCode)) {
    if (loopTest_) loopsLeft_ = 0;
    Fail(core::status::kRecordNotWritten, false);
    return;
  }
  runState_ = RunState::Passed;
  if (!recorded) AwaitUnitRemoval();
  stoppedRun_ = false;
  resultText_ = "PASS";
  RefreshControls();
  progress_->setValue(0);
  lastResult_ = 1;
  // Unsaved, the number would come back after a restart: the operator must know.
  if (!recorded && !SpendSerial(unitSerial_))
    ShowDialogMessageBox("config.ini not written: SN Next not saved", "Tarnel", platform::MB_OK);
  if (!recorded) PrepareSerialField(true);
  if (worker_) {
    if (loopTest_ && loopsLeft_.load() == 0) {
      devicePresent_ = 0;
      PostJob(core::UM_JOB_CLOSE_DEVICE);
      PostJob(core::UM_JOB_REFRESH_DEVICES, 0);
    } else if (loopTest_) {
      // The device stays open and selected for the next loop, which the
      // worker starts; no device selection runs in between to say it is
      // ready, so say it here or an automatic-start setup waits for ever.
      list_->DeviceReady().Set();
    } else {
      devicePresent_ = 0;
      PostJob(core::UM_JOB_CLOSE_DEVICE);
      PostJob(core::UM_JOB_REFRESH_DEVICES, 1);
      if (!recorded) WriteResultTxt(true);
      if (Setting(settings::kAutoRun) == 2) worker_->PostThreadMessage(core::WM_QUIT);
    }
  }
  // With loop test on, Result.txt gets no pass result: it was created empty
  // at the start.
  if (loopTest_) resultTxt_.Close();
  EnableControls(0, 0);
  SetCancelRequested(0);
}

void CMiravel_AllInOne_MoxproxyDlg::OnFail(uint32_t code) { Fail(code, true); }

void CMiravel_AllInOne_MoxproxyDlg::Fail(uint32_t code, bool appendRecord) {
  // The records carry the code this report posted, not whatever a later
  // report has left in LastErrorCode by the time it is handled.
  const int32_t failCode = stopSignalled_ ? core::status::kStopped : static_cast<int32_t>(code);
  const bool recorded = runState_ == RunState::Failed;
  if (!recorded) failCode_ = failCode;
  if (!recorded) AwaitUnitRemoval();
  runState_ = RunState::Failed;
  resultText_ = "FAIL";
  lastResult_ = 2;
  lastFailureText_ = FailureStatusText(failCode_);
  // A device the system would not let the tool open: what to do about it.
  // It stays the failure's text, also when the list that follows the run
  // finds no device, until the next run.
  const std::string notice = core::TakeDeviceNotice();
  failureIsNotice_ = !notice.empty();
  if (failureIsNotice_) lastFailureText_ = notice;
  statusText_ = lastFailureText_;
  progress_->setValue(0);
  RefreshControls();
  // A unit whose storage the download may have changed keeps its number: it
  // is never handed to another unit, and its record names it. Otherwise the
  // number goes to the next unit and the operator's entry stays for a retry.
  flows::CDevFlow* prog = flows::CurrentProgrammer();
  const bool touched = prog != nullptr && prog->m_image.record().storageTouched;
  if (!recorded && prog != nullptr && !touched) prog->m_image.record().serialNumber.clear();
  if (logType_ != 0 && !recorded && appendRecord) AppendBurnResult(false, failCode_);
  if (!recorded) {
    if (touched) SpendSerial(unitSerial_);
    PrepareSerialField(false);
  }
  SetCancelRequested(0);
  if (worker_) {
    // As after a pass: the worker closes the device and lists the bus again,
    // reading the programmer; Start stays off until the device is back, so a
    // click cannot rebuild the programmer under that job.
    devicePresent_ = 0;
    PostJob(core::UM_JOB_CLOSE_DEVICE);
    PostJob(core::UM_JOB_REFRESH_DEVICES, 1);
  }
  if (!recorded) WriteResultTxt(false);
  EnableControls(0, 0);
}

void CMiravel_AllInOne_MoxproxyDlg::RecordOutcome(bool pass, int32_t code) {
  if (logType_ != 0) AppendBurnResult(pass, code);
  WriteResultTxt(pass);
}

// ---- result files

void CMiravel_AllInOne_MoxproxyDlg::OpenResultTxt() {
  resultTxt_.Close();
  resultTxt_.Create(JoinPath(ProgramDirectoryNoSlash(), kResultTxtName));
}

void CMiravel_AllInOne_MoxproxyDlg::WriteResultTxt(bool pass) {
  if (!resultTxt_.IsOpen()) return;
  flows::CDevFlow* p = flows::CurrentProgrammer();
  const std::string text =
      p ? WindowResultText(resultFileMode_, pass, p->m_st.vid, p->m_st.pid, p->m_st.rev) : std::string();
  if (!text.empty()) resultTxt_.WriteString(text);
  resultTxt_.Close();
}

bool CMiravel_AllInOne_MoxproxyDlg::AppendBurnResult(bool pass, int32_t code) {
  // Appended in one locked write, as the command line does: windows and
  // command lines sharing a working folder keep every record.
  CTextFile file;
  if (!file.OpenAppend(kBurnResultName)) {
    ShowDialogMessageBox(kCantOpenBurnResult, "Tarnel", platform::MB_OK);
    return false;
  }
  flows::CDevFlow* p = flows::CurrentProgrammer();
  const std::string serial = p ? p->m_image.record().serialNumber : std::string();
  std::string problem;
  if (!file.AppendLocked(std::string(kBurnResultHeader1) + kBurnResultHeader2,
                         FormatBurnRecord(platform::CurrentClock().Now(), serial, pass, code), problem)) {
    diag::DebugTrace("burn_result.txt: record not written: %s\n", problem.c_str());
    ShowDialogMessageBox(std::string(kBurnResultName) + ": record not written: " + problem, "Tarnel", platform::MB_OK);
    return false;
  }
  return true;
}

// ---- device information and automatic start

void CMiravel_AllInOne_MoxproxyDlg::OnDeviceInfo(uint32_t wParam, intptr_t lParam) {
  RememberInstanceIds();
  deviceMatched_ = 1;
  flows::CDevFlow* p = flows::CurrentProgrammer();
  QWidget* extra = Control(IDC_CHIP_EXTRA);
  const std::string notice = core::TakeDeviceNotice();
  if (wParam == core::status::kCheckDeviceInfoSucceed && p != nullptr) {
    if (Setting(settings::kBcdType) != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "Current FW: 0x%04x", p->m_st.rev);
      versionText_ = text;
    } else {
      versionText_ = "Current FW: " + p->m_st.fwVersionText;
    }
    statusText_ = p->m_st.devDescText.empty() ? p->m_st.connectText : p->m_st.devDescText;
    if (lastResult_ == 1) statusText_ = "Download Succeed";
    if (lastResult_ == 2) statusText_ = lastFailureText_;
    const uint8_t kind = settings::ICTypeIni().chipKind;
    extra->setVisible(kind == 10 || kind == 15);
    deviceSerialText_ = p->m_st.deviceSerialText.empty() ? "N/A" : p->m_st.deviceSerialText;
    chipLabel_->setText(p->m_st.cameraChip ? "Camera IC:" : "Audio IC:");
    vidPidText_ = p->m_st.vidPidText;
    devicePresent_ = 1;
    firmwarePath_ = p->m_image.ImagePath();
    // Why the search chose no image, for the line under Start.
    const image::ImageSearch& search = p->m_image.record().search;
    imageProblem_ = firmwarePath_.empty() && search.done ? image::ImageSearchProblem(search) : std::string();
  } else {
    versionText_ = "Current FW: N/A";
    if (!notice.empty()) {
      statusText_ = notice;
    } else {
      // A failed run's text and code stay, also when the failure was the
      // unit leaving the bus, until the next run or the next unit.
      statusText_ = lastResult_ == 2 ? lastFailureText_ : "No Mox Audio";
    }
    deviceSerialText_ = "N/A";
    extra->hide();
    devicePresent_ = 0;
    firmwarePath_ = p ? p->m_image.ImagePath() : std::string();
  }
  if (devicePresent_ && p != nullptr) {
    deviceMatched_ = p->m_sel.vidPidCheck;
    const bool ini = Setting(settings::kCheckVidPidIni) != 0;
    const bool bin = Setting(settings::kCheckVidPidBin) != 0;
    const bool qualifies = deviceMatched_ != 0 && (ini || bin);
    if (qualifies && autoStartArmed_ != 0 && lParam == 0) {
      autoStartArmed_ = 0;
      const int delay = settings::GetSettingsInt(settings::kConfigSection, settings::kAutoRunDelay, 0);
      ScheduleAutoStart(delay > 0 ? static_cast<uint32_t>(delay) : 0);
    }
  }
  EnableControls(0, 0);
  RefreshControls();
  PostToSelf(core::UM_PROGRESS, 0);
}

void CMiravel_AllInOne_MoxproxyDlg::ScheduleAutoStart(uint32_t delayMs) {
  diag::DebugTrace("AutoRun start in %u ms\n", delayMs);
  if (delayMs == 0) {
    PostToSelf(core::WM_COMMAND, IDC_START);
    return;
  }
  // The delay runs on the clock; the window goes on meanwhile.
  std::shared_ptr<QtWindowSink> sink = sink_;
  autoStartTimer_ = platform::CurrentClock().Schedule(delayMs, [sink] { sink->Post(core::WM_COMMAND, IDC_START, 0); });
}

// ---- buttons and list

void CMiravel_AllInOne_MoxproxyDlg::OnBnClickedGetVersion() {
  lastResult_ = 0;
  devicePresent_ = 0;
  versionQueryPending_ = 1;
  PostJob(core::UM_JOB_FW_VERSION);
  EnableControls(0, 0);
}

void CMiravel_AllInOne_MoxproxyDlg::OnSelchangeDeviceList(int index) {
  if (index < 0) return;
  lastResult_ = 0;
  if (flows::CDevFlow* p = flows::CurrentProgrammer()) p->m_sel.deviceIndex = index;
  list_->SelectByOperator(index);
  PostJob(core::UM_JOB_SELECT_DEVICE);
  EnableControls(0, 1);
}

// ---- device-change notifications

void CMiravel_AllInOne_MoxproxyDlg::RememberInstanceIds() {
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return;
  for (usb::DevInst node : PresentNodes(*tree)) {
    KnownNode known;
    if (tree->GetInstanceId(node, known.id) != 0) continue;
    tree->GetParent(node, known.parent);
    knownNodes_[node] = known;
  }
}

std::vector<std::string> CMiravel_AllInOne_MoxproxyDlg::InstanceIdsOf(uint32_t node) {
  std::vector<std::string> ids;
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  std::string id;
  if (tree != nullptr && tree->GetInstanceId(node, id) == 0)
    ids.push_back(id);
  else if (auto it = knownNodes_.find(node); it != knownNodes_.end())
    ids.push_back(it->second.id);
  // The open device is the USB device; the notification names its function.
  for (const auto& [child, known] : knownNodes_)
    if (known.parent == node && child != node) ids.push_back(known.id);
  for (std::string& s : ids) {
    if (s.size() > 200) s.resize(200);
    std::replace(s.begin(), s.end(), '\\', '#');
  }
  return ids;
}

bool CMiravel_AllInOne_MoxproxyDlg::UnitInSocket() {
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return false;
  for (usb::DevInst node : PresentNodes(*tree)) {
    uint32_t port = 0;
    usb::DevInst hub = 0;
    std::string path;
    if (device::GetDeviceLocation(node, port, hub, path) == 0 && port == runSocket_.port && hub == runSocket_.hub)
      return true;
  }
  return false;
}

void CMiravel_AllInOne_MoxproxyDlg::AwaitUnitRemoval() {
  autoStartArmed_ = 0;
  awaitingRemoval_ = true;
  // Where the run's unit sits: as the job found it, or, while the session
  // still holds it, where it came back after its last reset.
  runSocket_ = {};
  if (flows::CDevFlow* p = flows::CurrentProgrammer()) runSocket_ = {p->m_sel.portNo, p->m_sel.hubNode};
  if (const usb::DevInst node = flows::session::DeviceInstance(); node != 0) {
    std::string path;
    device::GetDeviceLocation(node, runSocket_.port, runSocket_.hub, path);
  }
  RearmOnceUnitGone();
}

void CMiravel_AllInOne_MoxproxyDlg::RearmOnceUnitGone() {
  // A removal seen late, after the unit came back from its final reset,
  // finds it on the bus and changes nothing.
  if (!awaitingRemoval_ || UnitInSocket()) return;
  awaitingRemoval_ = false;
  autoStartArmed_ = 1;
  diag::DebugTrace("AutoRun armed: the unit has left\n");
}

void CMiravel_AllInOne_MoxproxyDlg::OnDeviceChange(const DeviceChange& change) {
  diag::TraceScope trace("CMiravel_AllInOne_MoxproxyDlg::OnDeviceChange");
  if (closing_) return;
  flows::CDevFlow* p = flows::CurrentProgrammer();
  switch (change.eventCode) {
    case DBT_DEVNODES_CHANGED:
      diag::TraceLine(trace, "DeviceChange - DevNodes changed\n");
      return;
    case DBT_DEVICEARRIVAL:
      diag::TraceLine(trace, "DeviceChange - Device arrival\n");
      RememberInstanceIds();
      if (!IsWatchedClass(change.cls)) return;
      if ((p == nullptr || !p->IsConnected()) && busy_ == 0) {
        diag::TraceLine(trace, "Condition4\n");
        statusText_ = "Device Opened";
        RefreshControls();
        PostJob(core::UM_JOB_REFRESH_DEVICES, 0);
        versionQueryPending_ = 0;
      }
      return;
    case DBT_DEVICEREMOVECOMPLETE:
      break;
    default:
      return;
  }
  diag::TraceLine(trace, "DeviceChange - Device remove complete\n");
  if (!IsWatchedClass(change.cls)) return;
  diag::TraceLine(trace, "remove info is %s\n", change.name.c_str());
  if (p != nullptr && p->IsConnected()) {
    bool found = false;
    const std::string name = Lower(change.name);
    for (const std::string& id : InstanceIdsOf(flows::session::DeviceInstance())) {
      diag::TraceLine(trace, "open device is %s\n", id.c_str());
      if (!id.empty() && name.find(Lower(id)) != std::string::npos) found = true;
    }
    if (found) {
      if (busy_ != 0) {
        diag::TraceLine(trace, "Condition1\n");
        if (core::LibType() == 0 && protocol::Proxy().IsOpen())
          if (device::CMoxCam* cam = device::CurrentMoxCam()) cam->DeviceRemoved();
        return;
      }
      diag::TraceLine(trace, "Condition2\n");
      lastResult_ = 0;
      PostJob(core::UM_JOB_REFRESH_DEVICES, 0);
    }
  }
  if (busy_ == 0 && versionQueryPending_ == 0) {
    diag::TraceLine(trace, "Condition3\n");
    lastResult_ = 0;
    PostJob(core::UM_JOB_REFRESH_DEVICES, 0);
  }
  if (runState_ != RunState::Running) RearmOnceUnitGone();
}

}  // namespace app
