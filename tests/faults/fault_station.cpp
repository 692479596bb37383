#include "fault_station.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace faults {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {

std::string StorageFileOf(const std::string& section) {
  if (section.find("Storage=OTP") != std::string::npos) return "Device0.otp.bin";
  if (section.find("Storage=EEPROM") != std::string::npos) return "Device0.eeprom.bin";
  return "Device0.flash.bin";
}

}  // namespace

FaultStation::FaultStation(const std::string& name, const std::string& deviceSection,
                           const std::vector<uint8_t>& image)
    : deviceSection_(deviceSection), storageFile_(StorageFileOf(deviceSection)) {
  // No '-' in the folder name: the tool looks for "-f" and "-r" anywhere in
  // its command line, program path included, and a random part starting
  // with one of those letters would change the job.
  std::string pattern = (fs::temp_directory_path() / ("tarnel_faults_" + name + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  root_ = pattern;
  fs::create_directories(root_ / "prog");
  fs::create_directories(root_ / "work");
  fs::create_directories(root_ / "bench" / "state");
  fs::create_directories(root_ / "run");
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(fs::path(TARNEL_BINARY_DIR) / "tarnel", root_ / "prog" / "tarnel");
  WriteText(root_ / "prog" / "config.ini", "[Tarnel Config]\n");
  SetImage(image);
  SetFaults("");
}

void FaultStation::SetImage(const std::vector<uint8_t>& image) {
  WriteText(root_ / "prog" / "fw.rfw", std::string(image.begin(), image.end()));
}

FaultStation::~FaultStation() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void FaultStation::BlankStorage() {
  for (const auto& e : fs::directory_iterator(root_ / "bench" / "state")) fs::remove(e.path());
}

void FaultStation::SetFaults(const std::string& faultLines) {
  WriteText(root_ / "bench" / "bench.ini", "[Bench]\nStateDir=state\nClock=virtual\nStats=1\nTrace=1\n\n[Device0]\n" +
                                               deviceSection_ + faultLines);
}

RunResult FaultStation::Write() { return Run({"-f", "-write", "fw.rfw"}); }

RunResult FaultStation::Run(const std::vector<std::string>& args) {
  const std::string program = (root_ / "prog" / "tarnel").string();
  const std::string outPath = (root_ / "stdout.txt").string();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    if (var.rfind("TARNEL_BENCH=", 0) == 0 || var.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
    env.push_back(var);
  }
  // Its own runtime folder: its own single-instance lock and command mutex.
  env.push_back("TARNEL_BENCH=" + (root_ / "bench" / "bench.ini").string());
  env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
  const std::string cwd = (root_ / "work").string();

  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDWR);
    if (out < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(in, 2);
    ::execve(program.c_str(), cargv.data(), cenv.data());
    ::_exit(127);
  }
  RunResult r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = ReadText(outPath);
  return r;
}

std::vector<uint8_t> FaultStation::Storage() const { return ReadFileBytes(StatePath(storageFile_)); }

}  // namespace faults
