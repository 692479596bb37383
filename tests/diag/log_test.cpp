/*
 * Checks the traced log file of one run: its UTF-16LE bytes with CRLF line ends, the tagged START
 * and EXIT lines of each scope, category filtering, line cutting, fail renames and names that stay
 * unique within one second. Each test starts with LogInit, traces through TraceScope, TraceText
 * and TraceLine, and ends with LogClose or LogFailRename. The fixture fixes the clock, so every
 * log name has the same time stem.
 */
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "diag_fixture.h"

namespace {

// Builds the opening of a line tag, the thread id in hex after "(". Tests append "950):", the
// first value the fixture's virtual clock was built with.
std::string ThreadTag() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%X-", static_cast<unsigned>(gettid()));
  return buf;
}

// TraceText writes bare text, while TraceLine adds the tag even in the middle of a line left open.
// The two input bytes before the LF come out as the single UTF-16 unit 0x00E4.
TEST_F(DiagTest, LogFileIsUtf16LeWithCrLfAndTheTracedLineForm) {
  diag::LogInit();
  EXPECT_EQ(diag::LogPath(), dir_ + "/Log_2024-03-03-10-05-07.txt");
  {
    diag::TraceScope scope("CDevFlow::DEV_OpenDeviceByVIDPID");
    diag::TraceText(scope, "----------------: ");
    diag::TraceText(scope, "%s\n", "Check VID/PID Mismatch!");
    diag::TraceLine(scope, "no line end");  // the next line continues it
    diag::TraceLine(scope, "n=%d \xC3\xA4\n", 5);
  }
  diag::LogClose();

  const std::string p = ThreadTag() + "950):CDevFlow::DEV_OpenDeviceByVIDPID:> ";
  std::string expected = Utf16(p + "START --->>>\r\n") + Utf16("----------------: Check VID/PID Mismatch!\r\n") +
                         Utf16(p + "no line end") + Utf16(p + "n=5 ") + std::string("\xE4\x00", 2) +
                         Utf16("\r\n") + Utf16(p + "EXIT <<<---\r\n");
  EXPECT_EQ(ReadFile(dir_ + "/Log_2024-03-03-10-05-07.txt"), expected);
}

// A scope made before LogInit writes nothing. Category 8 is filtered out, even for its TraceLine,
// while category 4 writes its START and EXIT lines.
TEST_F(DiagTest, CategoryOutsideTheMaskAndTracesBeforeInitWriteNothing) {
  { diag::TraceScope early("Early::Op"); }  // before LogInit: nothing
  diag::LogInit();
  {
    diag::TraceScope quiet("Quiet::Op", 8);
    diag::TraceLine(quiet, "hidden\n");
    diag::TraceScope loud("Loud::Op", 4);
  }
  diag::LogClose();
  std::string log = ReadFile(diag::LogPath());
  const std::string tag = ThreadTag() + "950):";
  EXPECT_EQ(log, Utf16(tag + "Loud::Op:> START --->>>\r\n") + Utf16(tag + "Loud::Op:> EXIT <<<---\r\n"));
}

// The EXIT line comes from the scope's destructor, so stack unwinding during a throw still writes
// it.
TEST_F(DiagTest, ExitLineIsWrittenWhenTheScopeIsLeftByAnException) {
  diag::LogInit();
  try {
    diag::TraceScope scope("C::Throws");
    throw 1;
  } catch (int) {
  }
  diag::LogClose();
  EXPECT_NE(ReadFile(diag::LogPath()).find(Utf16("C::Throws:> EXIT <<<---\r\n")), std::string::npos);
}

TEST_F(DiagTest, LongLinesAreCutTo511CharactersKeepingCrLf) {
  diag::LogInit();
  diag::TraceScope scope("S", 2);
  diag::TraceText(scope, "%s\n", std::string(600, 'x').c_str());   // cut: the LF is lost
  diag::TraceText(scope, "%s\n", std::string(510, 'y').c_str());   // 511 with LF: one more goes
  diag::TraceText(scope, "%s\n", std::string(100, 'z').c_str());
  diag::LogClose();
  std::string log = ReadFile(diag::LogPath());
  size_t start = log.find(Utf16("START --->>>\r\n")) + Utf16("START --->>>\r\n").size();
  // The x line lost its line end, so the y line follows it directly. Its LF grows to CRLF, and 509
  // y plus CRLF makes 511 units.
  std::string expected = Utf16(std::string(511, 'x')) + Utf16(std::string(509, 'y') + "\r\n") +
                         Utf16(std::string(100, 'z') + "\r\n");
  EXPECT_EQ(log.substr(start), expected);
}

// The rename works on a log that is still open without LogClose, and the fail code is appended to
// the stem.
TEST_F(DiagTest, FailRenameAppendsFailAndTheCode) {
  diag::LogInit();
  { diag::TraceScope scope("A::B"); }
  diag::LogFailRename(1705);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Log_2024-03-03-10-05-07.txt"));
  EXPECT_FALSE(ReadFile(dir_ + "/Log_2024-03-03-10-05-07_fail_1705.txt").empty());
}

// A second LogInit in the same second finds the base name taken and uses "_2". Once that log is
// renamed, "_2" is free, so the third run takes it again.
TEST_F(DiagTest, RunsInTheSameSecondGetLogsOfTheirOwn) {
  const std::string base = dir_ + "/Log_2024-03-03-10-05-07";
  diag::LogInit();
  { diag::TraceScope scope("First::Run"); }
  diag::LogClose();
  EXPECT_EQ(diag::LogPath(), base + ".txt");
  // The second run fails: only its own log is renamed.
  diag::LogInit();
  { diag::TraceScope scope("Second::Run"); }
  diag::LogClose();
  EXPECT_EQ(diag::LogPath(), base + "_2.txt");
  diag::LogFailRename(1705);
  diag::LogInit();
  diag::LogClose();
  EXPECT_EQ(diag::LogPath(), base + "_2.txt") << "the renamed name is free again";

  const std::string first = ReadFile(base + ".txt");
  EXPECT_NE(first.find(Utf16("First::Run")), std::string::npos);
  EXPECT_EQ(first.find(Utf16("Second::Run")), std::string::npos);
  EXPECT_NE(ReadFile(base + "_2_fail_1705.txt").find(Utf16("Second::Run")), std::string::npos);
}

// Runs of one second that fail the same way free the log name for each
// other; each rename keeps a name of its own.
TEST_F(DiagTest, FailRenamesNeverReplaceAnotherLog) {
  const std::string base = dir_ + "/Log_2024-03-03-10-05-07";
  for (int run = 1; run <= 4; ++run) {
    diag::LogInit();
    { diag::TraceScope scope(run == 1 ? "Run::One" : run == 2 ? "Run::Two" : run == 3 ? "Run::Three" : "Run::Four"); }
    diag::LogFailRename(1705);
  }
  EXPECT_NE(ReadFile(base + "_fail_1705.txt").find(Utf16("Run::One")), std::string::npos);
  EXPECT_NE(ReadFile(base + "_fail_1705_2.txt").find(Utf16("Run::Two")), std::string::npos);
  EXPECT_NE(ReadFile(base + "_fail_1705_3.txt").find(Utf16("Run::Three")), std::string::npos);
  EXPECT_NE(ReadFile(base + "_fail_1705_4.txt").find(Utf16("Run::Four")), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(base + ".txt"));
}

// A symbolic link at the log name counts as taken: its target keeps "keep" and this run writes
// under "_2".
TEST_F(DiagTest, LogIsNeverWrittenThroughASymbolicLink) {
  const std::string target = dir_ + "/elsewhere.txt";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/Log_2024-03-03-10-05-07.txt").c_str()), 0);
  diag::LogInit();
  { diag::TraceScope scope("A::B"); }
  diag::LogFailRename(1705);
  EXPECT_EQ(ReadFile(target), "keep");
  // The link keeps its name; the run's own log took the next one.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/Log_2024-03-03-10-05-07.txt"));
  EXPECT_NE(ReadFile(dir_ + "/Log_2024-03-03-10-05-07_2_fail_1705.txt").find(Utf16("A::B")), std::string::npos);
}

TEST_F(DiagTest, LinesOfConcurrentThreadsNeverInterleave) {
  diag::LogInit();
  auto worker = [](char c) {
    diag::TraceScope scope("T::W", 1);
    for (int i = 0; i < 200; ++i) diag::TraceText(scope, "%s\n", std::string(40, c).c_str());
  };
  std::thread a(worker, 'a'), b(worker, 'b');
  a.join();
  b.join();
  diag::LogClose();
  std::string log = ReadFile(diag::LogPath());
  int aLines = 0, bLines = 0;
  // Each match is a whole 40-character line with its CRLF, so the 200 full matches per thread show
  // that no line was split. Moving on by 2 bytes steps one UTF-16 unit past the start of a match.
  for (size_t pos = 0; (pos = log.find(Utf16(std::string(40, 'a') + "\r\n"), pos)) != std::string::npos; pos += 2)
    ++aLines;
  for (size_t pos = 0; (pos = log.find(Utf16(std::string(40, 'b') + "\r\n"), pos)) != std::string::npos; pos += 2)
    ++bLines;
  EXPECT_EQ(aLines, 200);
  EXPECT_EQ(bLines, 200);
}

}  // namespace
