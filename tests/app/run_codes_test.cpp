// The words beside every code a run can end with: the failure line, the
// device notice that becomes its reason, the table of codes, and the
// README's and the man page's tables, which must say what the table says.
#include "app/run_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/exit_code.h"
#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"

namespace app {
namespace {

struct Clean {
  Clean() { Reset(); }
  ~Clean() { Reset(); }
  static void Reset() {
    ClearFailureReason();
    core::TakeDeviceNotice();
    core::SetLastErrorCode(0);
    core::SetCommandLineMode(false);
  }
};

TEST(RunCodes, FailureLineGivesCodeTextReasonAndWhatToDo) {
  Clean clean;
  struct Case {
    int32_t code;
    std::string reason;
    bool hasAction;
    std::string line;
  };
  const Case cases[] = {
      // Without a concrete reason the meaning stands in for it.
      {41511, "", false,
       "tarnel: error 1511 \"Detect Device Fail!\": no device answered: check the plug, the VID/PID list and the "
       "udev rule"},
      {41530, "no image at /st/fw.rfw (No such file or directory)", false,
       "tarnel: error 1530 \"Load File Data Fail!\": no image at /st/fw.rfw (No such file or directory): put the "
       "image in the station folder or give its full path"},
      // A reason that says what to do keeps the table's action out.
      {41501, "USB is not available: no libusb (set TARNEL_BENCH ...)", true,
       "tarnel: error 1501 \"Load MOX Lib Fail!\": USB is not available: no libusb (set TARNEL_BENCH ...)"},
      // The front end's own codes carry their own texts.
      {42103, "record not written: burn_result.txt: No space left on device", false,
       "tarnel: error 2103 \"Record not written!\": record not written: burn_result.txt: No space left on device: "
       "free disk space or correct the permissions, then run the unit again"},
      // A code outside the table still says something.
      {41999, "", false, "tarnel: error 1999: the run failed"},
      {41721, "", false, "tarnel: error 1721 \"Download\": the run failed"},
  };
  for (const Case& c : cases) {
    NoteFailureReason(c.reason, c.hasAction);
    EXPECT_EQ(FailureLine(c.code), c.line) << c.code;
  }
}

TEST(RunCodes, ReportSaysTheFailureOnceAndTheDeviceNoticeIsItsReason) {
  Clean clean;
  const std::string notice =
      "Access denied to USB device /dev/bus/usb/001/004 (USB\\VID_1234&PID_5608 \"QM685\"): read and write "
      "permission on /dev/bus/usb/001/004 is missing. Install the tool's udev rule.";
  struct Case {
    bool commandLine;
    int32_t code;
    std::string reason;  // noted before the report
    std::string err;     // standard error of the report
  };
  const Case cases[] = {
      // An unreadable device node is why the command line found no device.
      {true, 41511, "", "tarnel: error 1511 \"Detect Device Fail!\": " + notice + "\n"},
      // A run that went on with another device and passed still says it.
      {true, 0, "", notice + "\n"},
      // A run that failed for another reason says both.
      {true, 41530, "no image at /st/x.rfw", notice +
           "\ntarnel: error 1530 \"Load File Data Fail!\": no image at /st/x.rfw: put the image in the station "
           "folder or give its full path\n"},
      // The window said the notice when it arose.
      {false, 0, "", ""},
      {false, 41709, "", "tarnel: error 1709 \"Compare Data Fail!\": the storage read back differs from the image: "
                         "write the unit again; reject it if the compare fails again\n"},
  };
  for (const Case& c : cases) {
    core::SetCommandLineMode(c.commandLine);
    core::SetDeviceNotice(notice);
    if (!c.reason.empty()) NoteFailureReason(c.reason);
    core::SetLastErrorCode(c.code);
    testing::internal::CaptureStderr();
    ReportRunFailure(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.code << " " << c.commandLine;
    // The reason belongs to this run only.
    if (!c.reason.empty()) {
      EXPECT_EQ(FailureLine(41709).find(c.reason), std::string::npos);
    }
  }
}

TEST(RunCodes, TableHoldsFailureCodesWithTextsInCodeOrder) {
  const std::vector<RunCodeHelp>& table = RunCodeTable();
  ASSERT_FALSE(table.empty());
  for (size_t i = 0; i < table.size(); ++i) {
    const RunCodeHelp& h = table[i];
    if (i > 0) {
      EXPECT_LT(table[i - 1].code, h.code);
    }
    EXPECT_FALSE(RunCodeText(h.code).empty()) << h.code;
    EXPECT_EQ(core::StatusKindOf(h.code), core::StatusKind::Failure) << h.code;
    EXPECT_EQ(FindRunCode(h.code), &h);
    for (const char* text : {h.meaning, h.action}) {
      EXPECT_NE(std::string(text), "") << h.code;
      EXPECT_EQ(std::string(text).find('|'), std::string::npos) << h.code;
    }
  }
  EXPECT_EQ(FindRunCode(41751), nullptr);  // a success never ends a failed run
}

std::string ReadSource(const std::string& relative) {
  std::ifstream f(std::string(TARNEL_SOURCE_DIR) + "/" + relative);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// What the README's table of codes holds, row by row.
std::string ReadmeRow(const RunCodeHelp& h) {
  const int32_t code = core::ExitCodeFromLastError(h.code);
  return "| " + std::to_string(code) + " | " + std::to_string(ExitStatusFromCode(code)) + " | " +
         RunCodeText(h.code) + " | " + h.meaning + " | " + h.action + " |";
}

// What the man page says under ".B <code>", with roff's minus signs.
std::string ManLine(const RunCodeHelp& h) {
  const int32_t code = core::ExitCodeFromLastError(h.code);
  const std::string plain = "exit status " + std::to_string(ExitStatusFromCode(code)) + ", \"" +
                            RunCodeText(h.code) + "\": " + h.meaning + "; " + h.action + ".";
  std::string roff;
  for (char c : plain) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  return roff;
}

TEST(RunCodes, ReadmeAndManPageListEveryCodeAsTheTableSaysIt) {
  std::vector<std::string> expectedReadme, expectedMan;
  for (const RunCodeHelp& h : RunCodeTable()) {
    expectedReadme.push_back(ReadmeRow(h));
    expectedMan.push_back(".B " + std::to_string(core::ExitCodeFromLastError(h.code)) + "\n" + ManLine(h));
  }

  std::vector<std::string> readme;
  const std::string readmeText = ReadSource("README.md");
  const std::regex row(R"(^\| [0-9]{4} \| [0-9]+ \| .*$)", std::regex::multiline);
  for (auto it = std::sregex_iterator(readmeText.begin(), readmeText.end(), row); it != std::sregex_iterator(); ++it)
    readme.push_back(it->str());

  std::vector<std::string> man;
  const std::string manText = ReadSource("packaging/man/tarnel.1");
  const std::regex entry(R"(^\.B [0-9]{4}\n[^\n]*)", std::regex::multiline);
  for (auto it = std::sregex_iterator(manText.begin(), manText.end(), entry); it != std::sregex_iterator(); ++it)
    man.push_back(it->str());

  std::string wantReadme, wantMan;
  for (const auto& r : expectedReadme) wantReadme += r + "\n";
  for (const auto& m : expectedMan) wantMan += ".TP\n" + m + "\n";
  EXPECT_EQ(readme, expectedReadme) << "README.md's table of codes should read:\n" << wantReadme;
  EXPECT_EQ(man, expectedMan) << "packaging/man/tarnel.1's codes should read:\n" << wantMan;
}

}  // namespace
}  // namespace app
