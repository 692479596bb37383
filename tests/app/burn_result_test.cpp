/*
 * Tests CParseArg's burn_result.txt log and its console output. Each test runs with a fresh
 * temporary directory as the working directory, so the log file lands there. A virtual clock fixes
 * the date and time written into a record. The last error code is cleared before and after each
 * test, so one test's code cannot leak into the next one's record.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/parse_arg.h"
#include "app/result_files.h"
#include "core/status.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "test_dir.h"

namespace app {
namespace {

// Stands in for the message box: it records every text and type shown and answers IDOK, so no
// dialog appears.
class RecordingBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string& text, const std::string&, uint32_t type) override {
    texts.push_back(text);
    types.push_back(type);
    return platform::IDOK;
  }
  std::vector<std::string> texts;
  std::vector<uint32_t> types;
};

// The two header lines as they must appear byte for byte, each ending in CR CR LF like the
// records.
const std::string kHeadersOnDisk =
    "Update date       Update Time       Serial number              Result   ErrCode\r\r\n"
    "================  ================  =========================  =======  =======\r\r\n";

class BurnResult : public ::testing::Test {
 protected:
  void SetUp() override { core::SetLastErrorCode(0); }
  void TearDown() override { core::SetLastErrorCode(0); }
  apptest::TempDir dir;
  apptest::ScopedCwd cwd{dir.path()};
  platform::ScopedClock clock{std::make_shared<platform::VirtualClock>()};
};

TEST_F(BurnResult, FirstRecordInANewDirectoryWritesTheHeadersFirst) {
  CParseArg p;
  ASSERT_TRUE(p.OpenBurnResult());
  // The serial field is empty here, so only its padding shows between the commas and the result
  // word.
  p.AppendBurnResult(true);
  EXPECT_EQ(apptest::ReadBytes(dir.path() / "burn_result.txt"),
            kHeadersOnDisk + "2024-03-03,       10:05:07,         ," + std::string(26, ' ') + "Pass,    0:\r\r\n");
}

TEST_F(BurnResult, LaterRecordsAppendWithoutHeadersAndCarryTheRawCode) {
  apptest::WriteBytes(dir.path() / "burn_result.txt", "earlier\r\n");
  // The record carries this raw last error code, not the 1705 that ExitCodeFromLastError derives
  // from it.
  core::SetLastErrorCode(41705);
  CParseArg p;
  ASSERT_TRUE(p.OpenBurnResult());
  p.AppendBurnResult(false);
  EXPECT_EQ(apptest::ReadBytes(dir.path() / "burn_result.txt"),
            "earlier\r\n2024-03-03,       10:05:07,         ," + std::string(26, ' ') + "Fail,    41705:\r\r\n");
}

TEST_F(BurnResult, UnopenableFileShowsTheMessageAndWritesNothing) {
  // A directory under the file's name makes the open fail; the final check shows nothing replaced
  // it.
  std::filesystem::create_directory(dir.path() / "burn_result.txt");
  auto box = std::make_shared<RecordingBox>();
  platform::ScopedMessageBox scoped(box);
  CParseArg p;
  EXPECT_FALSE(p.OpenBurnResult());
  p.AppendBurnResult(true);
  ASSERT_EQ(box->texts.size(), 1u);
  EXPECT_EQ(box->texts[0], "Can't Open burn_result.txt");
  EXPECT_EQ(box->types[0] & platform::MB_TYPEMASK, platform::MB_OK);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "burn_result.txt"));
}

TEST(ConsoleOutput, PrintsOnlyAfterAttachAndCutsAt259Characters) {
  CParseArg p;
  p.programDirectory = "/opt/station";
  testing::internal::CaptureStdout();
  p.ConsolePrint("before\n");
  p.AttachParentConsole();
  // Of these 300 characters only the first 259 reach stdout, and "before" is missing because no
  // console was attached yet. ConsolePrompt then adds the program directory and '>' with no
  // newline.
  p.ConsolePrint(std::string(300, 'a'));
  p.ConsolePrompt();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.consoleFlag, 1);
  EXPECT_EQ(out, std::string(259, 'a') + "/opt/station>");
}

}  // namespace
}  // namespace app
