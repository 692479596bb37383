/*
 * Checks the fixed-column burn-record line, the result texts picked by the setting values, and how
 * CTextFile writes line endings, appends and creates files in a scratch directory.
 */
#include "app/result_files.h"

#include <gtest/gtest.h>

#include "app/text_file.h"
#include "test_dir.h"

namespace app {
namespace {

// The date and time fields expected below, 2024-03-03 and 10:05:07, both come from this one
// timestamp.
const platform::LocalTime kMarch3{2024, 3, 3, 10, 5, 7, 0};

TEST(BurnRecord, PassingRunWithSerialNumberHasTheColumnLayout) {
  // Date and time are each padded to 18 bytes with their comma, as 11+7 and 9+9; the serial and
  // its comma take 27 (7+20), the result word 9 (5+4), and then come the code, a colon and CRLF.
  std::string expected = "2024-03-03,       10:05:07,         ";
  expected += "ABC123," + std::string(20, ' ');
  expected += "Pass," + std::string(4, ' ');
  expected += "0:\r\n";
  EXPECT_EQ(FormatBurnRecord(kMarch3, "ABC123", true, 0), expected);
}

TEST(BurnRecord, FieldsForFailuresEmptyAndLongSerials) {
  struct Case {
    std::string serial;
    bool pass;
    int32_t code;
    std::string tail;  // everything after the date and time field
  };
  const Case cases[] = {
      {"", false, 41705, "," + std::string(26, ' ') + "Fail,    41705:\r\n"},
      // A serial-number text wider than its column is not cut.
      {std::string(30, 'S'), true, 0, std::string(30, 'S') + ",Pass,    0:\r\n"},
      {std::string(26, 'x'), false, 41512, std::string(26, 'x') + ",Fail,    41512:\r\n"},
  };
  for (const auto& c : cases) {
    const std::string line = FormatBurnRecord(kMarch3, c.serial, c.pass, c.code);
    // The first 36 bytes are the two 18-byte date and time fields.
    EXPECT_EQ(line.substr(0, 36), "2024-03-03,       10:05:07,         ");
    EXPECT_EQ(line.substr(36), c.tail) << c.serial;
  }
}

TEST(ResultTxtText, CommandLineAndWindowTextsPerSetting) {
  // Settings 0 and below give no text, 2 adds the "TestResult = " prefix, and 1 and 3 give the
  // bare word.
  EXPECT_EQ(CommandLineResultText(0, true), "");
  EXPECT_EQ(CommandLineResultText(-1, false), "");
  EXPECT_EQ(CommandLineResultText(1, true), "pass");
  EXPECT_EQ(CommandLineResultText(1, false), "fail");
  EXPECT_EQ(CommandLineResultText(3, false), "fail");
  EXPECT_EQ(CommandLineResultText(2, true), "TestResult = pass");
  EXPECT_EQ(CommandLineResultText(2, false), "TestResult = fail");

  EXPECT_EQ(WindowResultText(1, true, 1, 2, 3), "pass");
  EXPECT_EQ(WindowResultText(3, true, 1, 2, 3), "");
  // Setting 2 shows VID, PID and Rev as four lowercase hex digits, and only a pass gets the "After
  // Download," prefix.
  EXPECT_EQ(WindowResultText(2, true, 0x0BDA, 0x58FE, 0x0100),
            "After Download,TestResult = pass, VID is 0x0bda, PID is 0x58fe, Rev is 0x0100\n");
  EXPECT_EQ(WindowResultText(2, false, 0x0BDA, 0x58FE, 0x0100),
            "TestResult = fail, VID is 0x0bda, PID is 0x58fe, Rev is 0x0100\n");
}

TEST(TextFile, EveryLineFeedReachesTheDiskAsCrLf) {
  apptest::TempDir dir;
  const auto path = dir.path() / "burn_result.txt";
  CTextFile f;
  ASSERT_TRUE(f.Create(path.string()));
  ASSERT_TRUE(f.WriteString(kBurnResultHeader1));
  ASSERT_TRUE(f.WriteString("a\nb"));
  f.Close();
  // Each \n gains a \r before it, even one already after a \r, so the header ends in \r\r\n; the
  // closing "b" has no newline and is written unchanged.
  EXPECT_EQ(apptest::ReadBytes(path),
            "Update date       Update Time       Serial number              Result   ErrCode\r\r\na\r\nb");
}

TEST(TextFile, OpenAppendExistingKeepsContentAndFailsWhenMissing) {
  apptest::TempDir dir;
  const auto path = dir.path() / "r.txt";
  CTextFile f;
  // Opening a missing file fails and leaves the object unable to write.
  EXPECT_FALSE(f.OpenAppendExisting(path.string()));
  EXPECT_FALSE(f.WriteString("x"));
  apptest::WriteBytes(path, "old");
  ASSERT_TRUE(f.OpenAppendExisting(path.string()));
  ASSERT_TRUE(f.WriteString("new\n"));
  f.Close();
  EXPECT_EQ(apptest::ReadBytes(path), "oldnew\r\n");
  // Create truncates.
  ASSERT_TRUE(f.Create(path.string()));
  f.Close();
  EXPECT_EQ(apptest::ReadBytes(path), "");
}

}  // namespace
}  // namespace app
