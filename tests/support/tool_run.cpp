/*
 * Starts the tool as a child with fork and execve, building its arguments and environment in the
 * parent and sending its standard streams to capture files in captureDir. StillRunning polls a
 * child without reaping it, Wait reaps it and reads both capture files back, and Run is Start
 * followed by Wait.
 */
#include "support/tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace e2e {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int Start(const ToolRun& run, const std::string& captureDir) {
  const std::string outPath = captureDir + "/stdout.bin";
  const std::string errPath = captureDir + "/stderr.bin";
  std::vector<std::string> argv{run.program};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env;
  // The run's own entries replace the test process's: a name given twice
  // would leave the choice to whoever reads the environment. The bench
  // variable of the test process never leaks into a run.
  auto overridden = [&](const std::string& var) {
    // The name keeps its '=', so FOO= never matches a run entry FOOBAR=1; for "PATH=/bin" find
    // gives 4 and the name is "PATH=". An entry without '=' gives npos + 1, which wraps to 0, an
    // empty name that matches every run entry.
    const std::string name = var.substr(0, var.find('=') + 1);
    // Dropped even when the run sets it, since the run's own TARNEL_BENCH comes in with run.env
    // below.
    if (name == "TARNEL_BENCH=") return true;
    return std::any_of(run.env.begin(), run.env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), run.env.begin(), run.env.end());

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = run.stdoutFd >= 0 ? run.stdoutFd : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    // 126 for a failed setup and 127 for a failed execve reach Wait as exit statuses a test can
    // tell apart.
    if (out < 0 || err < 0 || in < 0 || ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The tool starts with the signal set-up a shell gives it, whatever the
    // test process has.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // The signal mask survives fork and execve, so signals blocked in the test process would stay
    // blocked in the tool without this.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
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
  // WNOWAIT leaves an exited child for Wait to reap; a failed waitid, as for a pid already reaped,
  // counts as not running.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

ToolResult Wait(int pid, const std::string& captureDir) {
  ToolResult r;
  int status = 0;
  // A child ended by a signal leaves status at -1; the capture files are read anyway, and a run
  // given a stdoutFd writes no stdout.bin.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = ReadText(captureDir + "/stdout.bin");
  r.err = ReadText(captureDir + "/stderr.bin");
  return r;
}

ToolResult Run(const ToolRun& run, const std::string& captureDir) { return Wait(Start(run, captureDir), captureDir); }

}  // namespace e2e
