/*
 * Provides the helpers the end-to-end tests share: raw file reading and writing, image builders,
 * and Station. Station is a temporary station folder that holds copies of tarnel and
 * tarnel-window.so, plus a work folder, bench and runtime folders. Tests write config.ini, the
 * bench file and images, then call Run, which is Start followed by Wait. Each start gets a fresh
 * numbered capture folder. The whole folder is removed when the Station is destroyed.
 */
#include "station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "image/rfw_builder.h"
#include "image/rfw_models.h"

namespace e2e {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, because the failed stream produces no
// characters.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
  const std::string s = ReadBytes(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Truncates the file and writes every byte of the string, zero bytes included.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<uint8_t> ModelImage(const std::string& model, const std::string& storage) {
  image::RfwDescription d;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::DescribeModelImage(model, storage, "full", d)) << model << " " << storage;
  EXPECT_TRUE(image::BuildRfwImage(d, bytes)) << model << " " << storage;
  return bytes;
}

// Starts from a default description and sets only these fields; a failed build is recorded as a
// test failure, but the bytes are still returned.
std::vector<uint8_t> SampleFlashImage(uint8_t icType, uint8_t storageCode, uint8_t versionTail, bool tagged) {
  image::RfwDescription d;
  d.tagged = tagged;
  d.icType = icType;
  d.storageCode = storageCode;
  d.version[4] = versionTail;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::BuildRfwImage(d, bytes));
  return bytes;
}

Station::Station() {
  // No '-' in the folder name: the tool looks for "-f" and "-r" anywhere in
  // its command line, program path included, and a random part starting
  // with one of those letters would change the job.
  std::string pattern = (fs::temp_directory_path() / "tarnel_e2e_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself; a failure is recorded, but construction goes
  // on.
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  fs::create_directories(prog());
  fs::create_directories(work());
  fs::create_directories(root_ / "bench");
  fs::create_directories(root_ / "run");
  // Owner-only access, as the XDG base directory spec asks of a runtime folder.
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  // A station folder holds the tool and, beside it, its window module.
  fs::copy_file(fs::path(TARNEL_BINARY_DIR) / "tarnel", prog() / "tarnel");
  fs::copy_file(fs::path(TARNEL_BINARY_DIR) / "tarnel-window.so", prog() / "tarnel-window.so");
}

// The error_code overload keeps a failed cleanup from throwing out of the destructor.
Station::~Station() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Always writes the section header first, so empty lines give a file holding only that header.
void Station::Config(const std::string& lines) {
  WriteBytes(prog() / "config.ini", "[Tarnel Config]\n" + lines);
}

// Uses a virtual clock and a state folder named "state"; tests that need a real clock write
// benchFile themselves.
void Station::Bench(const std::string& deviceSections) {
  WriteBytes(benchFile(), "[Bench]\nStateDir=state\nClock=virtual\n\n" + deviceSections);
}

void Station::WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
  WriteBytes(prog() / name, std::string(bytes.begin(), bytes.end()));
}

ToolRun Station::MakeRun(const std::vector<std::string>& args) const {
  ToolRun run;
  run.program = programPath();
  run.args = args;
  run.cwd = work().string();
  // Each station keeps its own runtime folder: its own single-instance lock
  // and proxy service state, apart from every other test running meanwhile.
  run.env = {"TARNEL_BENCH=" + benchFile().string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
  run.env.insert(run.env.end(), env.begin(), env.end());
  return run;
}

ToolResult Station::Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

std::string Station::NewCaptureDir() {
  // runs_ grows with each call, so the runs get capture0, capture1 and so on, and never share a
  // folder.
  const std::string dir = (root_ / ("capture" + std::to_string(runs_++))).string();
  fs::create_directories(dir);
  return dir;
}

Station::Started Station::Start(const std::vector<std::string>& args) {
  Started s;
  s.capture = NewCaptureDir();
  s.pid = e2e::Start(MakeRun(args), s.capture);
  return s;
}

ToolResult Station::Wait(const Started& started) { return e2e::Wait(started.pid, started.capture); }

// Drops the zero bytes, turning the ASCII text of a UTF-16LE log into plain text; it reads only
// files starting "Log_".
std::string LogText(const Station& st) {
  std::string text;
  for (const auto& e : fs::directory_iterator(st.prog())) {
    if (e.path().filename().string().rfind("Log_", 0) != 0) continue;
    for (char c : ReadBytes(e.path()))
      if (c != '\0') text.push_back(c);
  }
  return text;
}

// Polls every 10 ms while the process lives, for at most boundS*100 tries: boundS 5 gives 500
// tries, about 5 s. After a timeout or an exit it checks once more, so a condition met just as the
// process ends still counts.
bool WaitFor(const std::function<bool()>& cond, int pid, int boundS) {
  for (int i = 0; i < boundS * 100 && StillRunning(pid); ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace e2e
