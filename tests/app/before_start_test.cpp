/*
 * Tests the checks made before a run starts: AnswerInfoOption answering --help and --version, and
 * ProgramFolderRefusal turning down unsuitable program folders. Ask runs AnswerInfoOption against
 * an in-memory stream, so each test sees both the returned status and the exact text written. Only
 * an argument vector of exactly the program path and one of the two lower-case options gets an
 * answer. Anything else must return no status and write nothing.
 */
#include "app/before_start.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace app {
namespace {

// What AnswerInfoOption writes, and its answer.
struct Answer {
  std::optional<int> status;
  std::string text;
};

Answer Ask(const std::vector<std::string>& argv) {
  char* buffer = nullptr;
  size_t size = 0;
  // open_memstream grows the buffer as text is written. Buffer and size are final only once the
  // stream is closed, which is why fclose comes before the assign, and the buffer is the caller's
  // to free.
  std::FILE* out = ::open_memstream(&buffer, &size);
  Answer a;
  a.status = AnswerInfoOption(argv, out);
  std::fclose(out);
  a.text.assign(buffer, size);
  std::free(buffer);
  return a;
}

TEST(InfoOptions, OnlyTheSoleArgumentIsAnswered) {
  const Answer help = Ask({"/srv/st1/tarnel", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.text.rfind("usage: tarnel", 0), 0u) << help.text;
  EXPECT_NE(help.text.find("tarnel -f -write IMAGE"), std::string::npos);
  EXPECT_NE(help.text.find("tarnel-station"), std::string::npos);

  const Answer version = Ask({"tarnel", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text.rfind("tarnel ", 0), 0u) << version.text;
  EXPECT_EQ(version.text.back(), '\n');

  // Everything else is the grammar's, and nothing is written.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"tarnel"},
           {"tarnel", "--HELP"},
           {"tarnel", "--help", "x"},
           {"tarnel", "-f", "--version", "fw.rfw"},
           {"tarnel", "/forcerestart"},
           {"tarnel", "-help"}}) {
    const Answer a = Ask(argv);
    // The index 1 % argv.size() names the second argument, or the program path for the one-element
    // case, so the failure message never reads past the end.
    EXPECT_FALSE(a.status.has_value()) << argv[1 % argv.size()];
    EXPECT_TRUE(a.text.empty());
  }
}

TEST(ProgramFolder, RefusedInSystemFoldersAndWhereItCannotWrite) {
  struct Case {
    std::string dir;
    bool writable;
    bool refused;
  };
  const Case cases[] = {
      {"/srv/station1/", true, false},
      {"/home/op/.local/share/tarnel/station", true, false},
      {"/srv/station1/", false, true},
      {"/usr/bin/", true, true},  // root can write it; the tool's files still do not belong there
      {"/usr/bin", true, true},
      {"/usr/local/bin/", true, true},
      {"/bin/", true, true},
      {"/usr/bin/station/", true, false},
      {"/usr/binx/", true, false},
  };
  for (const Case& c : cases) {
    // An empty result means the folder is accepted, and any refusal must point to the station
    // command and config.ini. The "/usr/bin/station/" and "/usr/binx/" rows show that neither a
    // subfolder nor a name that merely starts like a system folder is refused.
    const std::string refusal = ProgramFolderRefusal(c.dir, c.writable);
    EXPECT_EQ(!refusal.empty(), c.refused) << c.dir << " writable " << c.writable;
    if (c.refused) {
      EXPECT_NE(refusal.find(kStationCommand), std::string::npos) << refusal;
      EXPECT_NE(refusal.find("config.ini"), std::string::npos) << refusal;
    }
  }
}

}  // namespace
}  // namespace app
