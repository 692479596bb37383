// The command line as a person at a terminal meets it: --help and --version
// of every program, mkrfw's sample folder, and the progress line a job shows
// on standard error when that is a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* kQm840Flash = "[Device0]\nModel=QM840\nStorage=FLASH\n";

// Every path under `dir`, to see that a run left a folder as it was.
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) paths.insert(e.path().string());
  return paths;
}

TEST(InfoOptions, EveryProgramAnswersOnStandardOutputAndCreatesNoFile) {
  struct Case {
    std::string program;  // "tarnel": the station's copy; others: the build's tools
    std::string option;
    std::string prefix;
  };
  const Case cases[] = {
      {"tarnel", "--help", "usage: tarnel"},
      {"tarnel", "--version", "tarnel "},
      {"mkrfw", "--help", "usage: mkrfw"},
      {"mkrfw", "--version", "mkrfw "},
      {"rfwinfo", "--help", "usage: rfwinfo"},
      {"rfwinfo", "--version", "rfwinfo "},
  };
  for (const Case& c : cases) {
    Station st;
    st.Bench(kQm840Flash);
    const std::set<std::string> before = Tree(st.root());
    ToolRun run;
    run.program = c.program == "tarnel" ? st.programPath() : (fs::path(TARNEL_BINARY_DIR) / c.program).string();
    run.args = {c.option};
    run.cwd = st.work().string();
    run.env = {"TARNEL_BENCH=" + st.benchFile().string(), "XDG_RUNTIME_DIR=" + (st.root() / "run").string()};
    const fs::path capture = fs::path(TARNEL_BINARY_DIR) / "info-options" / (c.program + c.option);
    fs::create_directories(capture);
    const ToolResult r = e2e::Run(run, capture.string());
    EXPECT_EQ(r.status, 0) << c.program << " " << c.option;
    EXPECT_EQ(r.out.rfind(c.prefix, 0), 0u) << c.program << " " << c.option << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.program << " " << c.option;
    // No config.ini, log, Result.txt, lock or bench state anywhere.
    EXPECT_EQ(Tree(st.root()), before) << c.program << " " << c.option;
  }
}

TEST(MkrfwAll, CreatesTheFolderOrSaysWhyNot) {
  Station st;
  const fs::path nested = st.root() / "samples" / "all";
  const ToolResult made = e2e::Run({(fs::path(TARNEL_BINARY_DIR) / "mkrfw").string(), {"--all", nested.string()},
                               st.work().string(), {}},
                              st.work().string());
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  size_t images = 0;
  for (const auto& e : fs::directory_iterator(nested)) {
    EXPECT_EQ(e.path().extension(), ".rfw");
    EXPECT_NE(made.out.find(e.path().string() + " ("), std::string::npos) << e.path();
    ++images;
  }
  EXPECT_GT(images, 0u);

  WriteBytes(st.root() / "plain", "x");
  struct Case {
    fs::path dir;
    std::string reason;
  };
  const Case refused[] = {
      {st.root() / "plain", "exists and is not a folder"},
      {st.root() / "plain" / "sub", "cannot create the folder " + (st.root() / "plain" / "sub").string() + ": "},
  };
  for (const Case& c : refused) {
    const ToolResult r = e2e::Run({(fs::path(TARNEL_BINARY_DIR) / "mkrfw").string(), {"--all", c.dir.string()},
                              st.work().string(), {}},
                             st.work().string());
    EXPECT_EQ(r.status, 1) << c.dir;
    EXPECT_EQ(r.out, "") << c.dir;
    // One line that says why, not one "cannot build" per image.
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(ProgressLine, OnATerminalOnlyAndStandardOutputUnchanged) {
  Station st;
  st.Config("SaveResultToFile=1\n");
  st.Bench(kQm840Flash);
  st.WriteImage("fw.rfw", SampleFlashImage());

  // Standard error to a file: no progress at all.
  const ToolResult plain = st.Run({"-f", "-write", "fw.rfw"});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(plain.err.find('%'), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;

  // Standard error on a pseudo-terminal (script's transcript is what the
  // terminal received); standard input and output as a station has them.
  const fs::path jobOut = st.root() / "job-out";
  ToolRun run;
  run.program = "/usr/bin/script";
  run.args = {"-qefc", "exec " + st.programPath() + " -f -write fw.rfw </dev/null >" + jobOut.string(), "/dev/null"};
  run.cwd = st.work().string();
  run.env = {"TARNEL_BENCH=" + st.benchFile().string(), "XDG_RUNTIME_DIR=" + (st.root() / "run").string()};
  fs::create_directories(st.root() / "pty");
  const ToolResult onTerminal = e2e::Run(run, (st.root() / "pty").string());
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.out << onTerminal.err;

  EXPECT_EQ(ReadBytes(jobOut), plain.out);
  const std::string& terminal = onTerminal.out;
  // Phase texts with their percent, rewritten in place up to 100 %.
  EXPECT_TRUE(std::regex_search(terminal, std::regex("\r\x1b\\[K[A-Za-z][^\r\n]* [0-9]{1,2}%"))) << terminal;
  EXPECT_NE(terminal.find(" 100%"), std::string::npos) << terminal;
  // One line: no line breaks of its own; erased when the tool ends.
  EXPECT_EQ(terminal.find('\n'), std::string::npos) << terminal;
  EXPECT_TRUE(terminal.size() >= 4 && terminal.compare(terminal.size() - 4, 4, "\r\x1b[K") == 0) << terminal;
}

}  // namespace
}  // namespace e2e
