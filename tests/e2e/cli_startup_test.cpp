// Start-up as a test station meets it: the argument grammar, a second
// instance, and the settings file at exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* kQm840Flash = "[Device0]\nModel=QM840\nStorage=FLASH\n";

TEST(CliArguments, EdgeCasesOfTheGrammar) {
  struct Case {
    std::vector<std::string> args;
    std::string console;  // between the leading "\n" and the prompt; "-" = no output at all
    int status;
    std::string resultTxt;  // "-" = no Result.txt
  };
  const std::vector<Case> cases = {
      {{"-f", "-write", "fw.rfw"}, "Begin to Write fw!\r\nWrite fw pass!\r\n", 0, "pass"},
      {{"-f", "fw.rfw"}, "Begin to Write fw!\r\nWrite fw pass!\r\n", 0, "pass"},
      {{"-f", "fw.rfw", "-erase"}, "Begin to Write fw!\r\nWrite fw pass!\r\n", 0, "pass"},
      // No option matches exactly: the tool looks for an image named -WRITE.
      {{"-F", "-WRITE", "fw.rfw"}, "Load File Data Fail!\nGet IC Info Fail\nError code:1530\r\n", 1530 & 0xFF, "fail"},
      {{"-f", "fw.bin"}, "Begin to Write fw!\r\nWrite fw pass!\r\n", 0, "pass"},
      // Indices 2, 3 and 4 do not exist on a one-device bench.
      {{"-f", "-write", "fw.rfw", "-d", "2"}, "Get IC Info Fail\nError code:1511\r\n", 1511 & 0xFF, "fail"},
      {{"-f", "fw.rfw", "-d", "2"}, "Begin to Write fw!\r\nWrite fw pass!\r\n", 0, "pass"},
      // Rejected: the usage line on standard error, nothing on standard
      // output, "Not Support!" (1500) as the exit code.
      {{"-f"}, "-", 1500 & 0xFF, "fail"},
      {{"-f", "-write", "fw.rfw", "-d", "0", "x"}, "-", 1500 & 0xFF, "fail"},
      {{"-x"}, "-", 1500 & 0xFF, "fail"},
      // A device index that is not a plain decimal number would pick device 0.
      {{"-f", "-write", "fw.rfw", "-d", "-1"}, "-", 1500 & 0xFF, "fail"},
      {{"-f", "-write", "fw.rfw", "-d", "abc"}, "-", 1500 & 0xFF, "fail"},
      {{"-f", "-write", "fw.rfw", "-d"}, "-", 1500 & 0xFF, "fail"},
      {{"-f", "-write", "fw.rfw", "-d", "0"}, "Begin to Write fw!\r\nWrite fw pass!\r\n", 0, "pass"},
      {{"-reset"}, "Begin to reset device!\r\nReset device Complete!\r\n", 0, "pass"},
  };
  for (const auto& c : cases) {
    Station st;
    st.Config("SaveResultToFile=1\n");
    st.Bench(kQm840Flash);
    const auto image = SampleFlashImage();
    st.WriteImage("fw.rfw", image);
    st.WriteImage("fw.bin", image);
    // A pass of an earlier run must not survive a run that did nothing.
    WriteBytes(st.prog() / "Result.txt", "pass");
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    const ToolResult r = st.Run(c.args);
    if (c.console == "-") {
      EXPECT_EQ(r.out, "") << name;
      // The usage, then the failure's own line.
      EXPECT_EQ(r.err.rfind("usage: tarnel -f ", 0), 0u) << name << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << name << r.err;
      EXPECT_NE(r.err.find("\ntarnel: error 1500 \"Not Support!\": "), std::string::npos) << name << r.err;
    } else {
      EXPECT_EQ(r.out, "\n" + c.console + st.Prompt()) << name;
    }
    EXPECT_EQ(r.status, c.status) << name;
    if (c.resultTxt == "-") {
      EXPECT_FALSE(fs::exists(st.prog() / "Result.txt")) << name;
    } else {
      EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), c.resultTxt) << name;
    }
  }
}

TEST(CliArguments, ProgramPathHoldingDashFTakesTheImageBranch) {
  Station st;
  st.Config("SaveResultToFile=1\n");
  st.Bench(kQm840Flash);
  const fs::path dir = st.root() / "x-files";
  fs::create_directories(dir);
  fs::copy_file(st.programPath(), dir / "tarnel");
  ToolRun run;
  run.program = (dir / "tarnel").string();
  run.args = {"-r"};
  run.cwd = st.work().string();
  run.env = {"TARNEL_BENCH=" + st.benchFile().string(), "XDG_RUNTIME_DIR=" + (st.root() / "run").string()};
  fs::create_directories(st.root() / "cap");
  const ToolResult r = e2e::Run(run, (st.root() / "cap").string());
  // "-r" alone is too few arguments for the "-f" branch: nothing runs.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1500 & 0xFF);
  // That program directory has no config.ini asking for Result.txt.
  EXPECT_FALSE(fs::exists(dir / "Result.txt"));
}

TEST(CliStartup, SecondInstanceWhileTheFirstRunsEvenFromAnotherSession) {
  Station st;
  st.Config("");
  // A real-time bench with a slow chip erase keeps the first run busy.
  WriteBytes(st.benchFile(), "[Bench]\nStateDir=state\nClock=real\n\n[Device0]\nModel=QM840\nStorage=FLASH\n"
                             "ChipEraseMs=2000\nSectorEraseMs=200\n");
  st.WriteImage("fw.rfw", SampleFlashImage());
  const Station::Started first = st.Start({"-f", "-erase", "fw.rfw"});
  // The first run holds the single-instance lock once its log exists (the
  // lock is taken before the log is opened); a second start before that
  // could take the lock first and turn the roles round.
  const auto hasLog = [&] {
    for (const auto& entry : fs::directory_iterator(st.prog()))
      if (entry.path().filename().string().rfind("Log_", 0) == 0) return true;
    return false;
  };
  for (int i = 0; i < 1000 && StillRunning(first.pid) && !hasLog(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The second start comes from another session (cron, a service): another
  // runtime folder. The station folder alone decides.
  const fs::path otherRuntime = st.root() / "run-cron";
  fs::create_directories(otherRuntime);
  ToolRun secondRun = st.MakeRun({"-r"});
  for (std::string& e : secondRun.env) {
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) e = "XDG_RUNTIME_DIR=" + otherRuntime.string();
  }
  ToolResult second;
  bool refused = false;
  while (StillRunning(first.pid) && !refused) {
    second = e2e::Run(secondRun, st.NewCaptureDir());
    refused = second.out.find("Application already exists!") != std::string::npos;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const ToolResult firstResult = st.Wait(first);
  ASSERT_TRUE(refused) << "the first run ended before a second start was refused";
  EXPECT_EQ(second.out, "\r\nApplication already exists!\r\n" + st.Prompt());
  // 42100 - 40000 = 2100, whose low 8 bits are 52.
  EXPECT_EQ(second.status, 2100 & 0xFF);
  EXPECT_EQ(firstResult.status, 0) << firstResult.out;
}

TEST(CliStartup, MissingConfigIniLeavesAnEmptyOneAtExit) {
  Station st;
  st.Bench(kQm840Flash);
  ASSERT_FALSE(fs::exists(st.prog() / "config.ini"));
  EXPECT_EQ(st.Run({"-r"}).status, 0);
  ASSERT_TRUE(fs::exists(st.prog() / "config.ini"));
  EXPECT_EQ(fs::file_size(st.prog() / "config.ini"), 0u);
}

TEST(CliStartup, ReadOnlyConfigIniIsReadAndKept) {
  Station st;
  st.Bench(kQm840Flash);
  const std::string text = "[Tarnel Config]\n# station 7\nSaveResultToFile=1\n";
  WriteBytes(st.prog() / "config.ini", text);
  fs::permissions(st.prog() / "config.ini", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  const ToolResult r = st.Run({"-r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
  // The setting was read; the file is neither made writable nor rewritten.
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
  EXPECT_EQ(fs::status(st.prog() / "config.ini").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(ReadBytes(st.prog() / "config.ini"), text);
}

}  // namespace
}  // namespace e2e
