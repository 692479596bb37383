#include "app/tarnel_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/exit_code.h"
#include "app/parse_arg.h"
#include "app/run_codes.h"
#include "app/serial_source.h"
#include "app/stop_signals.h"
#include "app/window_module.h"
#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "core/thread_flag.h"
#include "device/port_claim.h"
#include "diag/debug_capture.h"
#include "diag/log.h"
#include "flows/programmer.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/win32_error.h"
#include "protocol/driver_service.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"
#include "sim/bench_file.h"
#include "usb/device_tree.h"
#include "usb/linux/linux_backend.h"
#include "usb/recorder.h"
#include "usb/sim/sim_backend.h"

namespace app {

namespace {

// Every later test of the customisation code sees this value.
constexpr int32_t kCustomizeCodeRunning = 6;

std::string ProgramDirectoryNoSlash() {
  std::string dir = platform::ProgramDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

int ConfigInt(const char* key) { return settings::GetConfigInt(0, settings::kConfigSection, key); }

}  // namespace

bool IsWindowMode(const std::vector<std::string>& argv) {
  std::string rest;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (i > 1) rest.push_back(' ');
    rest += argv[i];
  }
  std::transform(rest.begin(), rest.end(), rest.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return rest.empty() || rest == "/forcerestart";
}

void ReportDeviceAccess(const std::string& text) {
  if (!core::CommandLineMode()) std::fprintf(stderr, "%s\n", text.c_str());
  diag::TraceScope scope("CTarnelApp::DeviceAccess");
  diag::TraceLine(scope, "%s\n", text.c_str());
  core::SetDeviceNotice(text);
}


CTarnelApp::CTarnelApp(WindowFrontEnd windowFrontEnd) : windowFrontEnd_(windowFrontEnd) {}
CTarnelApp::~CTarnelApp() = default;

bool CTarnelApp::SelectBackend() {
  const char* benchPath = std::getenv(kBenchVariable);
  device::SetPortClaimFolder("");
  if (benchPath == nullptr || *benchPath == '\0') {
    // No bench: the chips attached to this machine, through libusb and udev.
    std::string error;
    if (!usb::linux_backend::Install(error, &ReportDeviceAccess)) {
      NoteFailureReason("USB is not available: " + error + " (set " + kBenchVariable +
                        " to a bench file to use the virtual bench)", true);
      return false;
    }
    return true;
  }
  sim::BenchFile file;
  std::string error;
  if (!sim::LoadBenchFile(benchPath, file, error)) {
    NoteFailureReason(error);
    return false;
  }
  if (file.virtualClock) {
    // Waits take no time, but the log name and result records still carry
    // the real time of the run.
    platform::RealClock real;
    platform::SetCurrentClock(std::make_shared<platform::VirtualClock>(real.NowMs(), real.Now()));
  }
  try {
    bench_ = sim::OpenBench(file);
  } catch (const std::exception& e) {
    NoteFailureReason(std::string(benchPath) + ": " + e.what());
    return false;
  }
  if (!bench_) {
    NoteFailureReason(std::string("cannot open the bench ") + benchPath);
    return false;
  }
  usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
  usb::SetBackend(backend.tree, backend.hotplug);
  // A bench's sockets are not the machine's: its stations claim them apart.
  device::UseBenchPortClaims(benchPath);
  return true;
}

void CTarnelApp::SetUpObjects() {
  parseArg_.reset();
  flows::ResetProgrammer();
  settings::CICTypeIni& catalogue = settings::RecreateICTypeIni();
  catalogue.BuildCatalogueList();
  catalogue.LoadStartupCatalogue();
  catalogue.ReadCatalogueBasics();
  parseArg_ = std::make_unique<CParseArg>();
  flows::DEV_CreateProgrammer();
}

void CTarnelApp::RunCommandLine(const std::vector<std::string>& argv) {
  // SIGINT and SIGTERM stop the job through the stop request the flows poll.
  core::SetStopRequestSource(CommandLineStopFlag());
  CParseArg& p = *parseArg_;
  // There is no raw command line here: it is rebuilt from the arguments.
  if (p.Parse_Arg(JoinCommandLine(argv), argv) == 1) {
    core::SetCommandLineMode(true);
    p.AttachParentConsole();
    p.ConsolePrint("\n");
    if (p.GetICInfo() != 0) p.Excute_Arg();
  }
  if (flows::CDevFlow* prog = flows::CurrentProgrammer()) prog->DEV_CloseDevice();
  core::SetStopRequestSource(nullptr);
}

void CTarnelApp::WriteFailResult() {
  CParseArg p;
  p.programDirectory = ProgramDirectoryNoSlash();
  p.SaveResultToFile = ConfigInt(settings::kSaveResultToFile);
  p.WriteFailResult();
}

bool CTarnelApp::InitInstance(const std::vector<std::string>& argv) {
  std::string lockProblem;
  instanceLock_ = platform::SingleInstanceLock::Acquire(kInstanceMutexName, &lockProblem);
  if (!instanceLock_ && !lockProblem.empty()) std::fprintf(stderr, "tarnel: %s\n", lockProblem.c_str());
  if (!instanceLock_ && platform::GetLastError() == platform::ERROR_ALREADY_EXISTS) {
    secondInstance_ = true;
    std::fputs(kAlreadyExists, stdout);
    std::fputs((ProgramDirectoryNoSlash() + ">").c_str(), stdout);
    std::fflush(stdout);
    core::SetLastErrorCode(core::status::kAlreadyRunning);
    if (!IsWindowMode(argv)) {
      // The settings are read for SaveResultToFile only; the running
      // instance owns them and writes them back.
      settings::LoadSettings();
      WriteFailResult();
    }
    return false;
  }

  settings::LoadSettings();
  settingsLoaded_ = true;
  if (settings::SettingsRefused()) {
    // Without its settings the station would run on defaults: no serial
    // numbers, no records.
    core::SetLastErrorCode(core::status::kConfigRefused);
    return false;
  }
  // This station's lock is held: a number its earlier runs left pending
  // belongs to a run that died.
  if (const int died = MarkDiedSerials(); died > 0) {
    std::fprintf(stderr, "tarnel: %d serial number(s) of a run that died marked \"died\" in %s\n", died,
                 JournalPath().c_str());
  }
  bool backend = SelectBackend();
  std::string recordError;
  if (backend && !usb::InstallRecorderFromEnvironment(recordError)) {
    NoteFailureReason("cannot record: " + recordError + ": correct or unset TARNEL_RECORD", true);
    backend = false;
  }

  if (ConfigInt(settings::kDebugLog) != 0) debugCapture_ = diag::StartDebugCapture();
  diag::LogInit();
  settings::TraceSettingsProblem();
  logStarted_ = true;

  core::SetCustomizeCode(ConfigInt(settings::kCustomizeUi));
  core::SetIniType(ConfigInt(settings::kIniType));
  SetUpObjects();

  core::SetLibType(ConfigInt(settings::kLibType));
  if (!backend) {
    core::SetLastErrorCode(core::status::kLoadMoxLibFail);
    if (!IsWindowMode(argv)) WriteFailResult();
    return false;
  }
  protocol::InstallProxyDriver(protocol::kDefaultOverrideImage);
  proxyInstalled_ = true;
  protocol::NotifyProxyDriverList();

  core::SetCustomizeCode(kCustomizeCodeRunning);
  if (IsWindowMode(argv)) {
    core::SetCommandLineMode(false);
    if (windowFrontEnd_ != nullptr) {
      windowFrontEnd_();
    } else {
      std::fputs("tarnel: this build has no window; give command-line arguments\n", stderr);
      core::SetLastErrorCode(core::status::kNotSupport);
    }
  } else {
    RunCommandLine(argv);
  }
  return false;
}

int CTarnelApp::ExitInstance() {
  if (secondInstance_) {
    // The log belongs to the instance that runs.
    ReportRunFailure(false);
    return core::ExitCodeFromLastError(core::status::kAlreadyRunning);
  }

  parseArg_.reset();
  flows::ResetProgrammer();
  if (proxyInstalled_) {
    protocol::RemoveProxyDriver();
    proxyInstalled_ = false;
  }
  usb::SetBackend(nullptr, nullptr);
  if (bench_) {
    std::string error;
    if (!bench_->Close(&error)) std::fprintf(stderr, "tarnel: %s\n", error.c_str());
    bench_.reset();
  }
  if (debugCapture_) diag::StopDebugCapture();
  // The outcome is final here: a failure is said once, with its reason.
  ReportRunFailure(logStarted_);
  if (logStarted_) diag::LogClose();
  if (settingsLoaded_) settings::SaveSettings();

  const int32_t code = core::ExitCodeFromLastError(core::LastErrorCode());
  if (code != 0) {
    core::SetLastErrorCode(code);
    if (logStarted_) diag::LogFailRename(code);
  }
  return code;
}

// Standard input, output and error closed by the caller are opened on
// /dev/null first, so that no log, capture or storage file the run opens
// takes descriptor 1 or 2 and receives console text.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int RunTarnel(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  std::vector<std::string> args(argv, argv + argc);
  StartStopSignalWatch();
  int status;
  {
    CTarnelApp app(&RunWindowModule);
    app.InitInstance(args);
    status = ExitStatusFromCode(app.ExitInstance());
  }
  EndStopSignalWatch();
  return status;
}

}  // namespace app
