/*
 * Runs a program as a child process with standard input from /dev/null and standard output and
 * error written to stdout.bin and stderr.bin in a capture folder, then reaps it and reads both
 * files back. Start and Wait share only the pid and that folder; Run chains them, and StillRunning
 * polls without reaping.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace e2e {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int Start(const ToolRun& run, const std::string& captureDir) {
  const std::string outPath = captureDir + "/stdout.bin";
  const std::string errPath = captureDir + "/stderr.bin";
  std::vector<std::string> argv{run.program};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env;
  // Copies the test's own environment; run.env is appended after it, so a name given in both
  // appears twice in the child's list.
  for (char** e = environ; *e != nullptr; ++e) {
    // The bench variable of the test process itself never leaks into a run.
    if (std::string(*e).rfind("TARNEL_BENCH=", 0) == 0) continue;
    env.emplace_back(*e);
  }
  env.insert(env.end(), run.env.begin(), run.env.end());

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    // Exit 126 marks a failed open or chdir and 127 a failed execve, both before the tool runs;
    // the capture files are opened before chdir, so a relative captureDir resolves from the test's
    // folder.
    if (out < 0 || err < 0 || in < 0 || ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ::execve(run.program.c_str(), cargv.data(), cenv.data());
    ::_exit(127);
  }
  return pid;
}

bool StillRunning(int pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped so Wait still gets its status; si_pid stays 0 until it
  // exits, and any waitid error counts as not running.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

ToolResult Wait(int pid, const std::string& captureDir) {
  ToolResult r;
  int status = 0;
  // Only a normal exit sets status; a death by signal leaves the ToolResult default.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = Slurp(captureDir + "/stdout.bin");
  r.err = Slurp(captureDir + "/stderr.bin");
  return r;
}

ToolResult Run(const ToolRun& run, const std::string& captureDir) { return Wait(Start(run, captureDir), captureDir); }

}  // namespace e2e
