// A shift at the window, unattended: the built tool's window on a virtual X
// display with the automatic start, and a line of units on the real-time
// bench, each arriving blank, programmed, taken out, the next arriving.
// Every unit is programmed once (its return after the final reset is not a
// new unit), the bad units end FAIL with their codes and the line goes on,
// every unit leaves one record, and the window process holds no more threads
// or descriptors after the last unit than after the tenth, nor much more
// memory. The figures of the shift are printed for the README.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/station.h"
#include "support/process_figures.h"

namespace shift_test {
namespace {

namespace fs = std::filesystem;
using e2e::LogText;
using e2e::ReadBytes;
using e2e::Station;
using e2e::ToolResult;
using e2e::ToolRun;
using e2e::WaitFor;
using testsupport::ProcessFigures;

// The units of the line. The suite runs 60, which keeps this shift and the
// station script's within about five minutes (a unit's cycle is about 3.3 s,
// most of it the tool's own waits); TARNEL_SHIFT_UNITS=200 runs the full
// shift the README quotes.
int LineUnits() {
  const char* text = std::getenv("TARNEL_SHIFT_UNITS");
  if (text == nullptr || *text == '\0') return 60;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return *end == '\0' && n >= 11 && n <= 10000 ? static_cast<int>(n) : -1;
}
const int kUnits = LineUnits();
constexpr int kAutoRunDelayMs = 50;
// The operator takes a unit out this long after the tool last talked to it
// (the bench's rule): longer than the tool's own longest silence, the 500 ms
// step of its search after a reset, with a margin for a loaded machine.
constexpr int kUnplugAfterMs = 800;
// Unit 23 has a flash bit that never clears: its check after the program
// finds it. Unit 47 is pulled out while its flash is read back (its
// transfers count from its arrival).
struct BadUnit {
  int unit;
  const char* faults;  // UnitFaults entries
  int code;            // the code its FAIL record carries
};
const BadUnit kBadUnits[] = {
    {23, "23:FlashStuckBits=0x0003:0x04", 41709},  // "Compare Data Fail!"
    {47, "47:RemoveAfter=249", 41704},             // "Read Flash Fail!"
};

// The line's chip: a small flash.
constexpr const char* kFlashKeys = "Model=QM840\nStorage=FLASH\nFlashSize=0x20000\nEraseSectorSize=0x1000\n";

// Fast bench timings, so that a unit's cycle is mostly the tool's own.
std::string BenchText() {
  std::string faults;
  for (const BadUnit& b : kBadUnits)
    if (b.unit <= kUnits) faults += (faults.empty() ? "" : ";") + std::string(b.faults);
  return std::string("[Bench]\nStateDir=state\nClock=real\nStats=1\n\n") +
         "[Device0]\n" + kFlashKeys +
         "SectorEraseMs=2\nChipEraseMs=20\nPageProgramUs=100\nReappearMs=60\nNotReadyMs=10\n"
         "Units=" + std::to_string(kUnits) + "\nUnplugAfterMs=" + std::to_string(kUnplugAfterMs) +
         "\nUnitGapMs=100\n" + (faults.empty() ? "" : "UnitFaults=" + faults + "\n");
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// An X server of its own on a display number it picks itself.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(Station& st) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    ToolRun run;
    run.program = xvfb;
    run.args = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    run.cwd = st.root().string();
    run.stdoutFd = fds[1];
    capture_ = st.NewCaptureDir();
    pid_ = e2e::Start(run, capture_);
    ::close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    e2e::Wait(pid_, capture_);
  }
  const std::string& Name() const { return display_; }

 private:
  int pid_ = -1;
  std::string capture_;
  std::string display_;
};

struct Record {
  bool pass = false;
  int code = 0;
};

// The records of burn_result.txt, in order.
std::vector<Record> Records(const Station& st) {
  std::vector<Record> out;
  const std::string text = ReadBytes(st.work() / "burn_result.txt");
  static const std::regex record("(Pass|Fail), +(-?[0-9]+):");
  for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
    out.push_back(Record{(*it)[1] == "Pass", std::stoi((*it)[2])});
  return out;
}

// The window's log lines as (tick, text): the tick is the tool's
// millisecond clock (CLOCK_MONOTONIC on the real clock).
struct LogLine {
  int64_t tickMs;
  std::string text;
};
std::vector<LogLine> LogLines(const std::string& log) {
  std::vector<LogLine> out;
  static const std::regex line(R"(^\([0-9A-F]+-(-?[0-9]+)\):(.*)$)");
  std::istringstream in(log);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back({std::stoll(m[1]) & 0xFFFFFFFFll, m[2]});
  }
  return out;
}

// The units as the window met them: for each job, the arrival of the unit it
// ran on (-1 for the unit already in the socket when the window opened) and
// its start. The socket is empty between two units: a job that starts
// without the socket having been empty since the last job (its unit taken
// out, or gone by the end of its job) ran on the same unit again.
struct Job {
  int64_t arrivalMs = -1;
  int64_t startMs = 0;
  bool sameUnitAgain = false;
};
std::vector<Job> JobsOf(const std::vector<LogLine>& lines) {
  std::vector<Job> jobs;
  bool inJob = false, present = true, emptied = true;
  int64_t arrival = -1;
  for (const LogLine& l : lines) {
    if (l.text.find("CMoxThread::OnDownload:> START") != std::string::npos) {
      jobs.push_back({arrival, l.tickMs, !jobs.empty() && !emptied});
      inJob = true;
      emptied = false;
      arrival = -1;
    } else if (l.text.find("CMoxThread::OnDownload:> EXIT") != std::string::npos) {
      inJob = false;
      if (!present) emptied = true;
    } else if (l.text.find("DeviceChange - Device remove complete") != std::string::npos) {
      present = false;
      if (!inJob) emptied = true;
    } else if (l.text.find("DeviceChange - Device arrival") != std::string::npos) {
      if (!inJob && !present) arrival = l.tickMs;
      present = true;
    }
  }
  return jobs;
}

// What a write of the image leaves in a blank flash of the line's size: the
// tool's command line on a plain bench device.
std::string FlashAfterWrite(const std::string& image) {
  Station ref;
  e2e::WriteBytes(ref.prog() / "fw.rfw", image);
  ref.Bench(std::string("[Device0]\n") + kFlashKeys);
  const ToolResult r = ref.Run({"-f", "-write", "fw.rfw"});
  EXPECT_EQ(r.status, 0) << r.out;
  return ReadBytes(ref.state() / "Device0.flash.bin");
}

// Figures of the window process right after a record was written, the
// smallest of a few reads (a thread or descriptor of a moment is not kept).
ProcessFigures Sample(int pid) {
  ProcessFigures low = testsupport::ReadProcessFigures(pid);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const ProcessFigures f = testsupport::ReadProcessFigures(pid);
    low.threads = std::min(low.threads, f.threads);
    low.fds = std::min(low.fds, f.fds);
    low.vmRssKiB = std::max(low.vmRssKiB, f.vmRssKiB);
  }
  return low;
}

TEST(WindowShift, EveryUnitProgrammedOnceWithTheWindowHoldingSteady) {
  ASSERT_GT(kUnits, 0) << "TARNEL_SHIFT_UNITS must be a number of units from 11 to 10000";
  Station st;
  VirtualDisplay display(st);
  ASSERT_FALSE(display.Name().empty()) << "no virtual X display: Xvfb (package xvfb) is needed";

  // The image comes from the project's own generator, in its small form.
  const std::string image = (st.prog() / "fw.rfw").string();
  ASSERT_EQ(std::system((std::string(TARNEL_BINARY_DIR) + "/mkrfw --model QM840 --storage FLASH --form 16k -o " +
                         image + " >/dev/null")
                            .c_str()),
            0);
  const std::string imageBytes = ReadBytes(image);
  ASSERT_FALSE(imageBytes.empty());
  st.Config("AutoRun=1\nAutoRunDelay=" + std::to_string(kAutoRunDelayMs) +
            "\nCheckVIDPID_INI=1\nLogType=1\nSaveResultToFile=2\n");
  e2e::WriteBytes(st.prog() / "VidPidList.ini", "vid_1234&pid_5678\n");
  e2e::WriteBytes(st.benchFile(), BenchText());

  ToolRun run = st.MakeRun({});
  run.env.push_back("QT_QPA_PLATFORM=xcb");
  run.env.push_back("DISPLAY=" + display.Name());
  const std::string capture = st.NewCaptureDir();
  const auto begun = std::chrono::steady_clock::now();
  const int pid = e2e::Start(run, capture);

  // Through the shift: figures after unit 10 and after the last unit.
  ProcessFigures at10, atEnd;
  size_t seen = 0;
  auto recordsReach = [&](size_t n) {
    return [&st, &seen, n] {
      seen = Records(st).size();
      return seen >= n;
    };
  };
  ASSERT_TRUE(WaitFor(recordsReach(10), pid, 60))
      << seen << " records; the window said: " << ReadBytes(capture + "/stderr.bin");
  at10 = Sample(pid);
  for (size_t n = 11; n <= static_cast<size_t>(kUnits); ++n)
    ASSERT_TRUE(WaitFor(recordsReach(n), pid, 60))
        << "the line stopped after " << seen << " records; the window said: " << ReadBytes(capture + "/stderr.bin");
  atEnd = Sample(pid);
  const double shiftS = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

  // The last unit is taken out and the socket stays empty: nothing more
  // starts, and the window keeps the last unit's result.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Records(st).size(), static_cast<size_t>(kUnits));
  ASSERT_TRUE(e2e::StillRunning(pid));
  ::kill(pid, SIGTERM);
  const ToolResult closed = e2e::Wait(pid, capture);
  EXPECT_GE(closed.status, 0) << closed.err;

  // One record per unit, in the line's order: the bad units failed with
  // their codes, every other unit passed.
  const std::vector<Record> records = Records(st);
  ASSERT_EQ(records.size(), static_cast<size_t>(kUnits));
  int passes = 0, fails = 0;
  std::string failList;
  for (int k = 1; k <= kUnits; ++k) {
    const Record& r = records[static_cast<size_t>(k - 1)];
    const BadUnit* bad = nullptr;
    for (const BadUnit& b : kBadUnits)
      if (b.unit == k) bad = &b;
    SCOPED_TRACE("unit " + std::to_string(k));
    EXPECT_EQ(r.pass, bad == nullptr);
    EXPECT_EQ(r.code, bad ? bad->code : 0);
    (r.pass ? passes : fails)++;
    if (!r.pass) failList += " unit " + std::to_string(k) + ":" + std::to_string(r.code);
  }
  // The window's last result is the last unit's pass.
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt").rfind("After Download,TestResult = pass", 0), 0u);
  const std::string log = LogText(st);

  // Each unit's storage: where its job passed, what a write of the image
  // leaves.
  const std::string written = FlashAfterWrite(imageBytes);
  ASSERT_NE(written.find_first_not_of('\xFF'), std::string::npos);
  for (int k = 1; k <= kUnits; ++k) {
    if (!records[static_cast<size_t>(k - 1)].pass) continue;
    EXPECT_TRUE(ReadBytes(st.state() / ("Device0.unit" + std::to_string(k) + ".flash.bin")) == written)
        << "unit " << k;
  }
  const std::string stats = ReadBytes(st.state() / "Device0.stats");
  EXPECT_NE(stats.find("Units=" + std::to_string(kUnits) + "\n"), std::string::npos) << stats;
  EXPECT_NE(stats.find("UnitsDone=" + std::to_string(kUnits) + "\n"), std::string::npos) << stats;

  // One job per unit: every job after the first began on a unit that had
  // arrived after the last one was taken out.
  const std::vector<Job> jobs = JobsOf(LogLines(log));
  ASSERT_EQ(jobs.size(), static_cast<size_t>(kUnits));
  for (size_t j = 0; j < jobs.size(); ++j) EXPECT_FALSE(jobs[j].sameUnitAgain) << "job " << j + 1;

  // From a unit's arrival to the start of its job.
  std::vector<double> startMs;
  for (const Job& j : jobs)
    if (j.arrivalMs >= 0) startMs.push_back(static_cast<double>(j.startMs - j.arrivalMs));
  ASSERT_EQ(startMs.size(), static_cast<size_t>(kUnits - 1));
  std::sort(startMs.begin(), startMs.end());

  // Nothing grows with the units done.
  EXPECT_EQ(atEnd.fds, at10.fds);
  EXPECT_EQ(atEnd.threads, at10.threads);
  EXPECT_LE(atEnd.vmRssKiB - at10.vmRssKiB, 1024);

  std::printf("window shift: %d units in %.1f s, %d passes, %d fails (%s), AutoRunDelay %d ms\n", kUnits, shiftS,
              passes, fails, failList.c_str() + 1, kAutoRunDelayMs);
  std::printf("window process after unit 10:  VmRSS %ld KiB, %ld fds, %ld threads\n", at10.vmRssKiB, at10.fds,
              at10.threads);
  std::printf("window process after unit %d: VmRSS %ld KiB, %ld fds, %ld threads\n", kUnits, atEnd.vmRssKiB,
              atEnd.fds, atEnd.threads);
  if (!startMs.empty())
    std::printf("arrival to the start of its job: min %.1f ms, median %.1f ms, max %.1f ms\n", startMs.front(),
                startMs[startMs.size() / 2], startMs.back());
}

}  // namespace
}  // namespace shift_test
