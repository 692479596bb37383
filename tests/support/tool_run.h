// Runs the built tarnel binary as a test station does: copied into its own
// program directory with its settings and images, started from a working
// directory with TARNEL_BENCH naming a bench file; collects the console
// output and the exit status.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct ToolResult {
  std::string out;   // standard output as bytes
  std::string err;   // standard error as bytes
  int status = -1;   // exit status (0..255), -1 when it did not exit normally
};

struct ToolRun {
  std::string program;                 // path of the copied binary
  std::vector<std::string> args;       // arguments after the program path
  std::string cwd;                     // working directory
  std::vector<std::string> env;        // extra NAME=value entries
  int stdoutFd = -1;                   // standard output instead of the capture file
};

// Starts the program and returns its process id; output goes to files in
// `captureDir`. Collect with Wait.
int Start(const ToolRun& run, const std::string& captureDir);
ToolResult Wait(int pid, const std::string& captureDir);
// True while the process has not exited (does not reap it).
bool StillRunning(int pid);

ToolResult Run(const ToolRun& run, const std::string& captureDir);

// A whole file as bytes (empty when it cannot be read), and its replacement.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& bytes);

}  // namespace e2e
