// The three matchers of the VID/PID list and the file reading.
#include "flows/vid_pid_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace flows {
namespace {

TEST(VidPidList, LinesUpperCasedStrippedEmptySkipped) {
  auto lines = PrepareVidPidLines("  vid_1234&pid_abcd \r\n\n\t\nVID_0001&PID_0002&REV_0100\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "VID_1234&PID_ABCD");
  EXPECT_EQ(lines[1], "VID_0001&PID_0002&REV_0100");
}

TEST(VidPidList, MatchingTable) {
  auto lines = PrepareVidPidLines("vid_1234&pid_abcd\nVID_0001&PID_0002&REV_0100\n");
  struct Case {
    const char* text;
    bool exact, noRev, rev;
  } cases[] = {
      // lower-case line matches the upper-case device text
      {"VID_1234&PID_ABCD", true, true, false},
      // a line with a revision never matches exactly; without revisions it matches by prefix
      {"VID_0001&PID_0002", false, true, false},
      {"VID_0001&PID_0002&REV_0100", true, true, true},  // (the exact check is only given texts without revision)
      {"vid_0001&pid_0002&rev_0100", false, true, true},
      {"VID_0001&PID_0002&REV_0200", false, true, false},
      {"VID_1234&PID_ABCD&REV_0100", false, true, false},  // list line without REV never matches with revisions
      {"VID_9999&PID_0002", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchVidPidExact(lines, c.text), c.exact) << c.text;
    EXPECT_EQ(MatchVidPidNoRev(lines, c.text), c.noRev) << c.text;
    EXPECT_EQ(MatchVidPidRev(lines, c.text), c.rev) << c.text;
  }
}

TEST(VidPidList, LineOfOnlyARevisionMatchesNothing) {
  auto lines = PrepareVidPidLines("REV_0100\n");
  EXPECT_FALSE(MatchVidPidNoRev(lines, "VID_1234&PID_ABCD"));
}

TEST(VidPidList, FileStates) {
  std::vector<std::string> lines;
  EXPECT_EQ(ReadVidPidList("no_such_dir/VidPidList.ini", lines), ListFileState::Missing);
  {
    std::ofstream f("VidPidList.ini");
    f << "vid_0bda&pid_5850\n";
  }
  EXPECT_EQ(ReadVidPidList("VidPidList.ini", lines), ListFileState::Ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "VID_0BDA&PID_5850");
  EXPECT_EQ(ReadVidPidList(".", lines), ListFileState::Unopenable);
  // A FIFO with no writer would block a plain read for ever.
  ASSERT_EQ(::mkfifo("VidPidFifo.ini", 0600), 0);
  EXPECT_EQ(ReadVidPidList("VidPidFifo.ini", lines), ListFileState::Unopenable);
  EXPECT_TRUE(lines.empty());
  ::unlink("VidPidFifo.ini");
}

}  // namespace
}  // namespace flows
