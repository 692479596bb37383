// The operator's window, CMiravel_AllInOne_MoxproxyDlg (template 146): the
// firmware file and the attached chip, one start button, progress, the
// PASS/FAIL field and status line, the loop-test counter and the device
// list. Jobs run on the worker thread; the window starts them and reacts to
// the messages the flows post. It also owns the hot-plug registration, the
// result files and the audio wake-keeper.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/device_list_model.h"
#include "app/hotplug_watcher.h"
#include "app/moxthread.h"
#include "app/serial_source.h"
#include "app/text_file.h"
#include "window/wake_keeper.h"
#include "window/window_sink.h"
#include "core/thread_flag.h"
#include "platform/message_box.h"

namespace app {

// Control identifiers of template 146.
enum ControlId : int {
  IDC_FW_PATH = 1000,
  IDC_BROWSER = 1001,
  IDC_START = 1003,
  IDC_GET_VERSION = 1004,
  IDC_LOOP_COUNT = 1009,
  IDC_LOOP_LEFT = 1011,
  IDC_RESULT = 1016,
  IDC_SERIAL = 1028,
  IDC_FW_VERSION = 1030,
  IDC_PROGRESS = 1031,
  IDC_STATUS = 1033,
  IDC_DEVICE_LIST = 1050,
  IDC_CHIP_EXTRA = 1069,
  IDC_LOOP_TOTAL = 1071,
  IDC_EDIT_1137 = 1137,
  IDC_CHIP_LABEL = 1143,
  IDC_FW_LABEL = 1188,
  IDC_STATUS_LABEL = 1189,
};
inline constexpr int IDM_ABOUTBOX = 16;

inline constexpr const char* kCaptionBase = "Solvane_AllInOne";
inline constexpr const char* kNoFirmware = "Can not find the firmware binary file (*.rfw).";

// "a.b.c.d" -> "a.b.d" (at most 15 characters).
std::string ShortVersionText(const std::string& fileVersion);
// The tool's file version (major.minor.0.patch of the project's version).
std::string FileVersionText();

class CMiravel_AllInOne_MoxproxyDlg final : public QDialog, public core::CThreadFlag, public CMoxJobWindow {
 public:
  explicit CMiravel_AllInOne_MoxproxyDlg(QWidget* parent = nullptr);
  ~CMiravel_AllInOne_MoxproxyDlg() override;

  // OnInitDialog: builds the controls' state, registers the window with the
  // flows, starts the worker (and the wake-keeper with RTD3) and runs the
  // first device search.
  void OnInitDialog();

  QWidget* Control(int id) const;
  // Window members (read on the window thread).
  int lastResult() const { return lastResult_; }
  int busy() const { return busy_; }
  // No job runs on the worker and none waits for it.
  bool workerIdle() const { return !worker_ || worker_->Idle(); }
  int devicePresent() const { return devicePresent_; }
  int autoStartArmed() const { return autoStartArmed_; }
  int versionQueryPending() const { return versionQueryPending_; }
  int cancelRequestedValue() { return IsCancelRequested() ? 1 : 0; }
  std::string resultText() const { return resultText_; }
  std::string statusText() const { return statusText_; }
  std::string counterText() const { return counterText_; }
  std::string serialText() const { return serialText_; }
  std::string deviceSerialText() const { return deviceSerialText_; }
  // Why Start is off, shown under it; empty while Start is on or a job runs.
  std::string startBlockedText() const { return startBlockedText_; }
  CWakeUpThread* wakeKeeper() { return wakeKeeper_.get(); }
  // Window messages posted to the worker so far (for the refresh counts).
  std::vector<std::pair<uint32_t, uintptr_t>> postedJobs() const { return postedJobs_; }

  // Message handlers.
  void OnBnClickedButtonStart();
  void OnBnClickedGetVersion();
  void OnSelchangeDeviceList(int index);
  void OnPass(uint32_t code);
  void OnFail(uint32_t code);
  // A failure; `appendRecord` false when the record itself is what failed.
  void Fail(uint32_t code, bool appendRecord);
  void OnDeviceInfo(uint32_t wParam, intptr_t lParam);
  void OnStep(uint32_t code);
  void OnProgress(uint32_t percent);
  void OnWorkerExit();
  void OnDeviceChange(const DeviceChange& change);
  void OnSysCommand(int id);
  void OnClose();
  // SIGINT or SIGTERM: a running job is stopped and recorded as failed,
  // then the window closes.
  void OnStopSignal();

  void EnableControls(int a, int b);
  // IDOK and IDCANCEL: both close the window.
  void reject() override;
  void accept() override;

  // CMoxJobWindow (worker thread).
  void DisableStartButton() override;
  bool LoopTestOn() override;
  int LoopsLeft() override;
  void SetCounterText(const std::string& text) override;
  void PostStartClick() override;
  uint64_t FailuresPosted() override;

 protected:
  void customEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void RefreshControls();  // members -> controls
  void ReadControls();     // controls -> members
  void ShowDeviceList();
  void PostJob(uint32_t message, uintptr_t wParam = 0);
  void PostToSelf(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Handles window events until done() holds; false when the window closes
  // meanwhile.
  bool HandleEventsUntil(const std::function<bool()>& done);
  bool WaitForDeviceReady();
  void ScheduleAutoStart(uint32_t delayMs);
  void OpenResultTxt();
  void WriteResultTxt(bool pass);
  // False (after saying why in a message box) when the record is not in
  // the file.
  bool AppendBurnResult(bool pass, int32_t code);
  // The one record of a run: burn_result.txt (with LogType) and Result.txt.
  void RecordOutcome(bool pass, int32_t code);
  void ReleaseWindow();
  // Instance IDs of the present device nodes: a removed node's ID can no
  // longer be asked for when its removal is reported.
  void RememberInstanceIds();
  // IDs of the node and of its functions (children), '\\' written as '#'.
  std::vector<std::string> InstanceIdsOf(uint32_t node);
  // The automatic start after a run: armed again only once the run's unit
  // has left the bus, so the unit's own return after its final reset does
  // not start it a second time; the next unit to arrive starts the next run.
  void AwaitUnitRemoval();
  void RearmOnceUnitGone();
  // True while a device sits where the run's unit sat (its hub and port).
  bool UnitInSocket();
  void OnDestroy();
  // Fills the serial field for the next unit: the generator's next number
  // (read-only), or the operator's entry (cleared after a pass), with focus.
  void PrepareSerialField(bool clearEntry);

  std::map<int, QWidget*> controls_;
  QLineEdit* fwPath_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* getVersion_ = nullptr;
  QLabel* fwVersion_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* result_ = nullptr;
  QLineEdit* serial_ = nullptr;     // the unit's serial: typed, scanned or generated
  QLabel* deviceSerial_ = nullptr;  // the serial the attached device answers with
  QLabel* loopLeft_ = nullptr;
  QLabel* chipLabel_ = nullptr;
  QLabel* startBlocked_ = nullptr;
  QSpinBox* loopCount_ = nullptr;
  QComboBox* deviceList_ = nullptr;

  // Bound members.
  std::string firmwarePath_;
  std::string versionText_ = "N/A";
  std::string statusText_ = "Static";
  std::string resultText_ = "N/A";
  std::string serialText_;
  std::string deviceSerialText_ = "N/A";
  std::string counterText_ = "Left : 0";
  std::string startBlockedText_;
  // What the device information said: why no image was chosen (empty when
  // one was), and the device's VID/PID.
  std::string imageProblem_;
  std::string vidPidText_;
  std::atomic<int> loopsLeft_{1};

  // Window state.
  std::atomic<int> loopTest_{0};
  int devicePresent_ = 0;
  int deviceMatched_ = 1;
  int busy_ = 0;
  int enableA_ = 0;
  int autoStartArmed_ = 0;
  int resultFileMode_ = 0;
  int logType_ = 0;
  int lastResult_ = 0;
  std::string lastFailureText_;
  bool failureIsNotice_ = false;  // lastFailureText_ is a device notice, not a code's text
  // The run the start button launched: its first outcome is recorded, and a
  // failure it posted decides what the window shows.
  enum class RunState { Idle, Running, Passed, Failed };
  RunState runState_ = RunState::Idle;
  int32_t failCode_ = 0;  // code of the FAIL shown
  bool stopSignalled_ = false;
  bool stoppedRun_ = false;  // a job ran when the stop signal came
  std::vector<uint8_t> imageCopy_;
  SerialChoice unitSerial_;  // the serial of the running or last unit
  int versionQueryPending_ = 0;
  bool initialised_ = false;
  bool waitingForDevice_ = false;
  bool closing_ = false;
  bool destroyed_ = false;
  QEventLoop* readyLoop_ = nullptr;

  std::shared_ptr<QtWindowSink> sink_;
  std::unique_ptr<CDeviceListModel> list_;
  std::shared_ptr<platform::MessageBoxUi> previousBox_;
  std::unique_ptr<CMoxThread> worker_;
  std::unique_ptr<CMoxThread> retiredWorker_;
  std::unique_ptr<CWakeUpThread> wakeKeeper_;
  CHotplugWatcher hotplug_;
  CTextFile resultTxt_;
  std::vector<std::pair<uint32_t, uintptr_t>> postedJobs_;
  uint64_t autoStartTimer_ = 0;
  bool awaitingRemoval_ = false;  // a run ended; its unit is still in its socket
  struct Socket {
    uint32_t port = 0;
    uint32_t hub = 0;
  };
  Socket runSocket_;  // where that unit sits
  struct KnownNode {
    std::string id;
    uint32_t parent = 0;
  };
  std::map<uint32_t, KnownNode> knownNodes_;
};

}  // namespace app
