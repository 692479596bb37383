// Start-up and exit of the tool: refuses a second instance, loads the
// settings, starts the log, builds the process-wide objects, sets up the USB
// backend and the proxy, runs one front end and returns the exit status.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sim {
class Bench;
}

namespace platform {
class SingleInstanceLock;
}

namespace app {

class CParseArg;

// The name of the single-instance lock.
inline constexpr const char* kInstanceMutexName = "Tarnel_0284OTP0284_850";
inline constexpr const char* kAlreadyExists = "\r\nApplication already exists!\r\n";
// The environment variable naming a bench file; unset: real USB.
inline constexpr const char* kBenchVariable = "TARNEL_BENCH";

// Window mode: no arguments after the program path, or only "/forcerestart"
// in any case.
bool IsWindowMode(const std::vector<std::string>& argv);

// The window front end (the window module's entry); without one a
// window-mode start reports that no window is built in.
using WindowFrontEnd = void (*)();

// A device the user may not open, as the USB backend words it: said where
// the operator looks, in the log and with the failure that follows (the
// window's status line; in command-line mode the run's last line on
// standard error, where it is the reason of a run that found no device, see
// ReportRunFailure). The window also has it on standard error at once.
void ReportDeviceAccess(const std::string& text);

class CTarnelApp {
 public:
  explicit CTarnelApp(WindowFrontEnd windowFrontEnd = nullptr);
  ~CTarnelApp();
  CTarnelApp(const CTarnelApp&) = delete;
  CTarnelApp& operator=(const CTarnelApp&) = delete;

  // Runs the front end chosen by the arguments; always false (no message
  // loop follows).
  bool InitInstance(const std::vector<std::string>& argv);
  // The exit steps; returns the exit code (LastErrorCode − 40000, or 0).
  int ExitInstance();

 private:
  bool SelectBackend();
  void SetUpObjects();
  void RunCommandLine(const std::vector<std::string>& argv);
  // Result.txt of a command-line run that ends before its front end runs.
  void WriteFailResult();

  WindowFrontEnd windowFrontEnd_ = nullptr;
  // The command-line object, built with the other process-wide objects.
  std::unique_ptr<CParseArg> parseArg_;
  std::unique_ptr<platform::SingleInstanceLock> instanceLock_;
  bool secondInstance_ = false;
  bool settingsLoaded_ = false;
  bool logStarted_ = false;
  bool debugCapture_ = false;
  bool proxyInstalled_ = false;
  std::shared_ptr<sim::Bench> bench_;
};

// main(): the process's whole life; returns the 8-bit exit status.
int RunTarnel(int argc, char** argv);

}  // namespace app
