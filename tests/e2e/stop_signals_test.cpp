// A run that meets a closed pipe or a stop signal, as real processes: the
// result files and the settings survive, and the exit status says what
// happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A real-time bench whose erases take seconds, so a signal finds the job
// running.
const char* kSlowQm840 =
    "[Bench]\nStateDir=state\nClock=real\n\n[Device0]\nModel=QM840\nStorage=FLASH\n"
    "ChipEraseMs=4000\nSectorEraseMs=1500\n";

constexpr int kStoppedStatus = 2102 & 0xFF;

// The state letter of process `pid` in /proc ('T' once it is stopped).
char ProcessState(int pid) {
  const std::string stat = ReadBytes(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

std::string BurnRecords(const Station& st) { return ReadBytes(st.work() / "burn_result.txt"); }

// "-f -erase" on the slow bench, returned once the erase has begun.
Station::Started StartSlowErase(Station& st) {
  st.Config("SaveResultToFile=1\nLogType=1\n# station 4\n");
  WriteBytes(st.benchFile(), kSlowQm840);
  st.WriteImage("fw.rfw", SampleFlashImage());
  const Station::Started run = st.Start({"-f", "-erase", "fw.rfw"});
  const bool begun = WaitFor(
      [&] { return ReadBytes(run.capture + "/stdout.bin").find("Begin to Erase!") != std::string::npos; }, run.pid);
  EXPECT_TRUE(begun) << ReadBytes(run.capture + "/stdout.bin");
  return run;
}

TEST(StopSignals, ClosedPipeOnStandardOutputStillLeavesTheResultFiles) {
  Station st;
  st.Config("SaveResultToFile=1\nLogType=1\n");
  st.Bench("[Device0]\nModel=QM840\nStorage=FLASH\n");
  st.WriteImage("fw.rfw", SampleFlashImage());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ToolRun run = st.MakeRun({"-f", "-write", "fw.rfw"});
  run.stdoutFd = fds[1];
  const std::string capture = st.NewCaptureDir();
  // Nobody reads: the tool's first write to standard output meets a closed
  // pipe (as "| head -c 1" leaves it once head has ended).
  ::close(fds[0]);
  const int pid = Start(run, capture);
  ::close(fds[1]);
  const ToolResult r = Wait(pid, capture);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
  EXPECT_NE(BurnRecords(st).find("Pass,    0:"), std::string::npos) << BurnRecords(st);
  for (const auto& e : fs::directory_iterator(st.prog()))
    EXPECT_EQ(e.path().filename().string().find("_fail_"), std::string::npos) << e.path();
}

TEST(StopSignals, SignalStopsTheCommandLineJobRecordsFailAndKeepsTheSettings) {
  // SIGHUP: the terminal or SSH session of the operator closed.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Station st;
    const Station::Started run = StartSlowErase(st);
    ::kill(run.pid, sig);
    const ToolResult r = st.Wait(run);
    EXPECT_EQ(r.status, kStoppedStatus) << sig << r.out;
    EXPECT_NE(r.out.find("Erase fail!\r\nError code:2102\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");
    EXPECT_NE(BurnRecords(st).find("Fail,    42102:"), std::string::npos) << BurnRecords(st);
    // The settings were written back (comments come back in ';' form).
    EXPECT_NE(ReadBytes(st.prog() / "config.ini").find("; station 4"), std::string::npos);
  }
}

TEST(StopSignals, SecondSignalEndsTheRunAtOnce) {
  Station st;
  const Station::Started run = StartSlowErase(st);
  // Two different signals (two of the same kind may arrive as one), both
  // pending when the tool next runs: the tool is held stopped while they
  // are sent, so no scheduling of this test or the tool's threads lets the
  // job hear of the first alone.
  ::kill(run.pid, SIGSTOP);
  ASSERT_TRUE(WaitFor([&] { return ProcessState(run.pid) == 'T'; }, run.pid));
  ::kill(run.pid, SIGTERM);
  ::kill(run.pid, SIGINT);
  ::kill(run.pid, SIGCONT);
  const ToolResult r = st.Wait(run);
  EXPECT_EQ(r.status, kStoppedStatus);
  // Gone before the erase came back: no outcome was printed or recorded.
  EXPECT_EQ(r.out.find("Erase fail!"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "");
  EXPECT_EQ(BurnRecords(st).find("Fail,"), std::string::npos) << BurnRecords(st);
}

class WindowProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    st.Config("SaveResultToFile=1\nLogType=1\nAutoRun=1\nCheckVIDPID_INI=1\n# station 9\n");
    WriteBytes(st.prog() / "VidPidList.ini", "vid_1234&pid_5678\n");
    WriteBytes(st.benchFile(), kSlowQm840);
  }
  Station::Started StartWindow() {
    ToolRun run = st.MakeRun({});
    run.env.push_back("QT_QPA_PLATFORM=offscreen");
    Station::Started s;
    s.capture = st.NewCaptureDir();
    s.pid = Start(run, s.capture);
    return s;
  }
  Station st;
};

TEST_F(WindowProcess, SignalWhileIdleClosesTheWindowCleanly) {
  // No automatic start: the window opens and waits for the operator.
  st.Config("SaveResultToFile=1\nLogType=1\n# station 9\n");
  st.WriteImage("fw.rfw", SampleFlashImage());
  const Station::Started run = StartWindow();
  ASSERT_TRUE(WaitFor([&] { return LogText(st).find("OnInitDialog:> EXIT") != std::string::npos; }, run.pid))
      << LogText(st);
  ::kill(run.pid, SIGTERM);
  const ToolResult r = st.Wait(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadBytes(st.prog() / "config.ini").find("; station 9"), std::string::npos);
  EXPECT_FALSE(fs::exists(st.work() / "burn_result.txt"));
}

TEST_F(WindowProcess, SignalWhileAMessageWaitsForTheOperatorClosesIt) {
  // The automatic start finds no firmware file and says so in a message
  // box that nobody answers.
  const Station::Started run = StartWindow();
  ASSERT_TRUE(WaitFor([&] { return LogText(st).find("Waiting<<<") != std::string::npos; }, run.pid)) << LogText(st);
  ::kill(run.pid, SIGTERM);
  const ToolResult r = st.Wait(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadBytes(st.prog() / "config.ini").find("; station 9"), std::string::npos);
}

TEST_F(WindowProcess, SignalDuringAJobStopsItAndRecordsItsFail) {
  st.WriteImage("fw.rfw", SampleFlashImage());
  const Station::Started run = StartWindow();
  // The automatic start launched the download.
  ASSERT_TRUE(WaitFor([&] { return LogText(st).find("FW Path is") != std::string::npos; }, run.pid)) << LogText(st);
  ::kill(run.pid, SIGINT);
  const ToolResult r = st.Wait(run);
  EXPECT_EQ(r.status, kStoppedStatus) << r.err;
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");
  const std::string burn = BurnRecords(st);
  EXPECT_TRUE(std::regex_search(burn, std::regex("Fail,    42102:\r\r\n$"))) << burn;
  EXPECT_EQ(burn.find("Pass,"), std::string::npos) << burn;
  EXPECT_NE(ReadBytes(st.prog() / "config.ini").find("; station 9"), std::string::npos);
}

}  // namespace
}  // namespace e2e
