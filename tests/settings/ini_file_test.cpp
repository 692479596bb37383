/*
 * Tests settings::CIniFile, an ini document of sections, each with parallel key names and values
 * plus comments. The document is filled by ReadIni from its path or by ReadIniText from a string;
 * both merge into what is already held. It is queried with case-folded lookups and written back by
 * WriteIni. Tests work either on config.ini in a fresh temporary directory or on text passed
 * straight in. They pin the line grammar, where comments move on write-back, CRLF output, integer
 * conversion, the stop at an unprintable first byte, the line recorded for each value, and leaving
 * an unchanged file alone.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using settings::CIniFile;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-ini-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/config.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteText(const std::string& text) {
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }
  std::string ReadText() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, path_;
};

// One line of text (after "[S]\n") and what the document holds afterwards.
struct LineCase {
  const char* line;
  const char* section;  // where a key lands ("S" unless the line moved it)
  const char* key;      // nullptr: no key was added
  const char* value;
  const char* sectionsAfter;  // all section names, '|' separated
  const char* comments;       // comments of section S, '|' separated
};

// Puts '|' only between items, so an empty vector gives an empty string, matching an empty field
// in LineCase.
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}

TEST_F(IniFileTest, LinesParseByTheFirstSpecialCharacterWithoutTrimming) {
  // Traced cases. In a;b=c the ';' comes before '=', so the line is a comment holding b=c; in
  // k=v;not a comment the '=' comes first and the rest is the value. [A]B] takes everything up to
  // the last ']' as the name. [A and ]A[ add nothing. Debug Log = 1 keeps its spaces on both
  // sides.
  const LineCase cases[] = {
      {"[Name]", "Name", nullptr, nullptr, "S|Name", ""},
      {"  [Name]  ", "Name", nullptr, nullptr, "S|Name", ""},
      {"[A]B]", "A]B", nullptr, nullptr, "S|A]B", ""},
      {"[A", "S", nullptr, nullptr, "S", ""},
      {"]A[", "S", nullptr, nullptr, "S", ""},
      {"Key=Value=More", "S", "Key", "Value=More", "S", ""},
      {"=x", "S", "", "x", "S", ""},
      {"Debug Log = 1", "S", "Debug Log ", " 1", "S", ""},
      {"a;b=c", "S", nullptr, nullptr, "S", "b=c"},
      {"#hash", "S", nullptr, nullptr, "S", "hash"},
      {"k=v;not a comment", "S", "k", "v;not a comment", "S", ""},
      {"Flag", "S", "Flag", "", "S", ""},
      {"x=[y]", "S", "x", "[y]", "S", ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    CIniFile ini;
    // Every text starts with [S], so section S is index 0 and the read reports true.
    ASSERT_TRUE(ini.ReadIniText(std::string("[S]\n") + c.line + "\n"));
    std::vector<std::string> names;
    for (int i = 0; i < ini.SectionCount(); ++i) names.push_back(ini.SectionName(i));
    EXPECT_EQ(Join(names), c.sectionsAfter);
    EXPECT_EQ(Join(ini.Section(0).comments), c.comments);
    if (c.key) {
      int s = ini.FindSection(c.section);
      ASSERT_GE(s, 0);
      int k = ini.FindKey(s, c.key);
      ASSERT_GE(k, 0);
      EXPECT_EQ(ini.Section(s).values[static_cast<size_t>(k)], c.value);
    } else {
      size_t keys = 0;
      for (int i = 0; i < ini.SectionCount(); ++i) keys += ini.Section(i).keyNames.size();
      EXPECT_EQ(keys, 0u);
    }
    // A following key line lands in the section the line left current.
    ASSERT_TRUE(ini.ReadIniText(std::string("[S]\n") + c.line + "\nafter=1\n"));
    EXPECT_EQ(ini.GetString(c.section, "after", "missing"), "1");
  }
}

TEST_F(IniFileTest, WriteBackMovesCommentsUpTurnsHashIntoSemicolonAndUsesCrLf) {
  // On write-back, comments before any section come first and '#' becomes ';'. A comment inside a
  // section moves just below its header. The key under the second [S] joins the first S, which
  // leaves the second written empty. Every section ends with a blank line.
  WriteText(
      ";top\n"
      "#also top\n"
      "[Tarnel Config]\n"
      "portno=3\n"
      "; about autorun\r\n"
      "AutoRun=1\n"
      "Flag\n"
      "\n"
      "[S]\n"
      "a=1\n"
      "[Empty]\n"
      "[S]\n"
      "b=2\n"
      "# late");
  CIniFile ini(path_);
  ASSERT_TRUE(ini.ReadIni());
  // Lookups fold case, so tarnel config and PortNo find portno, and the key keeps its file
  // spelling when written back.
  EXPECT_EQ(ini.GetInt("tarnel config", "PortNo", 0), 3);
  // With false the key must already exist; true, as for New, creates the section and key.
  EXPECT_TRUE(ini.SetString("Tarnel Config", "PORTNO", "4", false));
  EXPECT_TRUE(ini.SetString("New", "k", "v", true));
  ASSERT_TRUE(ini.WriteIni());
  EXPECT_EQ(ReadText(),
            ";top\r\n"
            ";also top\r\n"
            "\r\n"
            "[Tarnel Config]\r\n"
            "; about autorun\r\n"
            "portno=4\r\n"
            "AutoRun=1\r\n"
            "Flag\r\n"
            "\r\n"
            "[S]\r\n"
            "; late\r\n"
            "a=1\r\n"
            "b=2\r\n"
            "\r\n"
            "[Empty]\r\n"
            "\r\n"
            "[S]\r\n"
            "\r\n"
            "[New]\r\n"
            "k=v\r\n"
            "\r\n");
}

TEST_F(IniFileTest, KeyBeforeAnySectionGoesToTheEmptyNamedSectionWrittenAsBrackets) {
  WriteText("lonely=1\n;c\n");
  CIniFile ini(path_);
  // The key created the empty-named section, so the document holds one.
  EXPECT_TRUE(ini.ReadIni());
  EXPECT_EQ(ini.GetInt("", "lonely", 0), 1);
  ASSERT_TRUE(ini.WriteIni());
  // The empty-named section is written as [] so the key still has a header when read back; the
  // comment c moves above the key.
  EXPECT_EQ(ReadText(), "[]\r\n;c\r\nlonely=1\r\n\r\n");

  CIniFile onlyComments;
  // Comments alone create no section, so the read reports false, yet they are kept as header
  // comments without their marks.
  EXPECT_FALSE(onlyComments.ReadIniText(";a\n#b\n"));
  EXPECT_EQ(onlyComments.HeaderComments(), (std::vector<std::string>{"a", "b"}));
}

// The message goes to standard error: standard output carries only a job's
// lines. A read stopped by a line is not complete; one read to the end is.
TEST_F(IniFileTest, UnprintableFirstByteStopsTheReadKeepingEarlierLines) {
  // Each case gives the text, the exact message on standard error and the 1-based line the read
  // stopped at. The first byte is printed as a signed char: 0xEF is 239, and 239 - 256 gives -17;
  // a tab prints as 9.
  struct {
    std::string text;
    const char* message;
    int line;
  } cases[] = {
      {"[S]\na=1\n\xEF\xBB\xBF[T]\n", "Failing on char -17\n", 3},  // a mark anywhere but at the start
      {"[S]\na=1\n\tb=2\nc=3\n", "Failing on char 9\n", 3},
  };
  for (const auto& c : cases) {
    WriteText(c.text);
    // A fresh object per case keeps keys from the previous case out of the checks.
    CIniFile ini(path_);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ini.ReadIni());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ini.FailedLine(), c.line);
    EXPECT_FALSE(ini.ReadComplete());
    EXPECT_EQ(ini.GetString("S", "c", "none"), "none");
    EXPECT_EQ(ini.GetInt("S", "a", 0), 1);  // read before the bad line
  }
}

// Editors on Windows start a UTF-8 file with a byte-order mark; the reader
// skips it there and reads the file whole.
TEST_F(IniFileTest, AByteOrderMarkAtTheStartIsSkipped) {
  WriteText("\xEF\xBB\xBF[S]\r\na=1\r\n");
  CIniFile ini(path_);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ini.ReadIni());
  // Standard error stays empty: a mark at the very start is not reported as a failing char.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(ini.ReadComplete());
  EXPECT_EQ(ini.SectionName(0), "S");
  EXPECT_EQ(ini.GetInt("S", "a", 0), 1);
}

TEST_F(IniFileTest, GetIntConvertsLikeTheUnsignedConversionWithBaseDetection) {
  // Traced values: 010 is octal 8, and 09 stops after its leading 0, giving 0. 0xFFFFFFFF and
  // 4294967296 both read as -1, and 2147483648 reads as INT32_MIN, so nothing is clamped to
  // INT32_MAX. A present but empty value gives 0, never the default 150000.
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"0x10", 16}, {"010", 8},          {"12abc", 12},          {"-1", -1},     {"", 0},
      {" 7", 7},    {"abc", 0},          {"0xFFFFFFFF", -1},     {"4294967296", -1}, {"0x", 0},
      {"+5", 5},    {"0X1F", 31},        {"2147483648", INT32_MIN}, {"09", 0},  {"-0x10", -16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CIniFile ini;
    ini.SetString("S", "k", c.value, true);
    EXPECT_EQ(ini.GetInt("S", "k", 150000), c.expected);
  }
  CIniFile ini;
  // Only a missing key returns the default, negative defaults included.
  EXPECT_EQ(ini.GetInt("S", "missing", 150000), 150000);
  EXPECT_EQ(ini.GetInt("S", "missing", -3), -3);
}

TEST_F(IniFileTest, DuplicateSectionsLookupsFindTheFirst) {
  CIniFile ini;
  // A repeated [S] header adds a second section, yet keys under it go into the first S.
  ASSERT_TRUE(ini.ReadIniText("[S]\na=1\n[S]\nb=2\n"));
  ASSERT_EQ(ini.SectionCount(), 2);
  EXPECT_EQ(ini.Section(0).keyNames, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ini.Section(1).keyNames.empty());
  // AddSection appends a third section, index 2, instead of returning the existing S; lookups and
  // AddSectionComment still reach the first S.
  EXPECT_EQ(ini.AddSection("S"), 2);
  EXPECT_EQ(ini.FindSection("s"), 0);
  EXPECT_TRUE(ini.AddSectionComment("S", "x"));
  EXPECT_FALSE(ini.AddSectionComment("T", "x"));
  EXPECT_EQ(ini.Section(0).comments, (std::vector<std::string>{"x"}));
}

TEST_F(IniFileTest, LookupsAndSettersOnMissingSectionsAndKeys) {
  CIniFile ini;
  // With create false a missing section makes SetString fail and adds nothing.
  EXPECT_FALSE(ini.SetString("S", "k", "v", false));
  EXPECT_EQ(ini.SectionCount(), 0);
  // SetInt creates the section and key, and the value reads back as the string -42 under a
  // differently cased key.
  EXPECT_TRUE(ini.SetInt("S", "k", -42));
  EXPECT_FALSE(ini.SetString("S", "other", "v", false));
  EXPECT_EQ(ini.GetString("S", "K", "d"), "-42");
  // A section index out of range, above the count or negative, gives -1 from FindKey and the
  // default from GetStringAt.
  EXPECT_EQ(ini.FindKey(5, "k"), -1);
  EXPECT_EQ(ini.FindKey(-1, "k"), -1);
  EXPECT_EQ(ini.GetStringAt(3, "k", "dflt"), "dflt");
  EXPECT_EQ(ini.GetIntAt(0, "k", 0), -42);
  // FoldCase lowers only the letters; the brackets pass through.
  EXPECT_EQ(ini.FoldCase("AbZ[]"), "abz[]");

  // A path in a missing directory makes both the read and the write fail, and the failed read
  // leaves the document as it was.
  ini.SetPath(dir_ + "/missing-dir/x.ini");
  EXPECT_FALSE(ini.ReadIni());
  EXPECT_FALSE(ini.WriteIni());
  EXPECT_EQ(ini.GetInt("S", "k", 0), -42);  // untouched by the failed read

  // Clear empties the sections but keeps the path.
  ini.Clear();
  EXPECT_EQ(ini.SectionCount(), 0);
  EXPECT_EQ(ini.Path(), dir_ + "/missing-dir/x.ini");
}

TEST_F(IniFileTest, TextReaderSplitsAtLineFeedsConvertsToAnsiAndCutsAt259Bytes) {
  CIniFile ini;
  std::string longValue(300, 'v');
  ASSERT_TRUE(ini.ReadIniText("[S]\r\n\n\nname=caf\xC3\xA9 \xE2\x82\xAC\r\nlong=" + longValue + "\n"));
  EXPECT_EQ(ini.GetString("S", "name", ""), "caf\xE9 \x80");
  EXPECT_EQ(ini.GetString("S", "long", "").size(), 259u - 5u);
  EXPECT_EQ(ini.KeyLine("S", "name"), 4);
  EXPECT_EQ(ini.KeyLine("S", "long"), 5);
  EXPECT_EQ(ini.KeyLine("S", "none"), 0);
}

TEST_F(IniFileTest, ReadIniMergesAndRemembersTheLineOfEachValue) {
  WriteText("[Bench]\n\nClock=virtual\nClock=real\n");
  CIniFile ini(path_);
  ASSERT_TRUE(ini.ReadIniText("[Bench]\nStateDir=state\n"));
  ASSERT_TRUE(ini.ReadIni());
  EXPECT_EQ(ini.GetString("bench", "clock", ""), "real");
  EXPECT_EQ(ini.KeyLine("Bench", "Clock"), 4);
  EXPECT_EQ(ini.GetString("Bench", "StateDir", ""), "state");
  ini.SetString("Bench", "Clock", "x", true);
  EXPECT_EQ(ini.KeyLine("Bench", "Clock"), 0);
}

}  // namespace

namespace {

// Returns the inode of path, or 0 when stat fails; the test asserts it is not 0 before comparing.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A document written back unchanged leaves the file as it is (same inode,
// nothing flushed); one that changed, or a file edited meanwhile, is
// replaced.
TEST_F(IniFileTest, WritingBackAnUnchangedDocumentLeavesTheFileAlone) {
  // The text is exactly what WriteIni produces for this document, so the first write-back finds
  // nothing to change and keeps the inode.
  WriteText("[Tarnel Config]\r\nAutoRun=1\r\n\r\n");
  CIniFile ini(path_);
  ASSERT_TRUE(ini.ReadIni());
  const ino_t before = InodeOf(path_);
  ASSERT_NE(before, 0u);
  ASSERT_TRUE(ini.WriteIni());
  EXPECT_EQ(InodeOf(path_), before);

  // A changed value makes WriteIni replace the file, which shows as a new inode.
  ASSERT_TRUE(ini.SetString("Tarnel Config", "AutoRun", "0", false));
  ASSERT_TRUE(ini.WriteIni());
  EXPECT_NE(InodeOf(path_), before);
  EXPECT_EQ(ReadText(), "[Tarnel Config]\r\nAutoRun=0\r\n\r\n");

  // The file is edited behind the object; WriteIni still writes the document's AutoRun=0 over the
  // edit.
  WriteText("[Tarnel Config]\r\nAutoRun=7\r\n\r\n");
  ASSERT_TRUE(ini.WriteIni());
  EXPECT_EQ(ReadText(), "[Tarnel Config]\r\nAutoRun=0\r\n\r\n");
}
