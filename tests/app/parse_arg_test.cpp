/*
 * Tests Parse_Arg_Normal, CParseArg's command-line grammar, through tables of argument vectors. It
 * checks which mode, image path, device index and serial each line yields, and what a rejected
 * line leaves behind: the last error code, the usage line on stderr and Result.txt. Each case
 * resets the process-wide globals and gets a fresh temporary program directory, because parsing
 * sets the image size and may write Result.txt there. The parser receives the command line both
 * joined and as argv.
 */
#include "app/parse_arg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/globals.h"
#include "core/status.h"

#include "test_dir.h"

namespace app {
namespace {

// One row of the grammar table: result 1 means accepted and 0 rejected. The path is compared only
// for accepted rows whose mode is not reset.
struct GrammarCase {
  const char* name;
  std::vector<std::string> argv;  // program path first
  int result;
  uint8_t mode;
  std::string path;
  int32_t index;
};

const std::string kProg = "/opt/station/tarnel";

// The rows show that "-f" and "-r" are found anywhere in the joined line and in either case. So
// "x-files" in the program path counts as "-f" and "x-rst" as "-r", with "-f" taking precedence
// when both appear. Job options must be lower case: "-WRITE" or "-Erase" in second place becomes
// the image name. "-d" is read only in the "-f -option image" form. It must be decimal digits no
// larger than 2147483647, or the whole line is rejected.
std::vector<GrammarCase> Cases() {
  return {
      {"write option", {kProg, "-f", "-write", "fw.rfw"}, 1, kModeWrite, "fw.rfw", 0},
      {"image as second argument", {kProg, "-f", "fw.rfw"}, 1, kModeWrite, "fw.rfw", 0},
      {"job from second argument only", {kProg, "-f", "fw.rfw", "-erase"}, 1, kModeWrite, "fw.rfw", 0},
      {"upper-case option is an image name", {kProg, "-F", "-WRITE", "fw.rfw"}, 1, kModeWrite, "-WRITE", 0},
      {"mixed-case option is an image name", {kProg, "-f", "-Erase", "fw.rfw"}, 1, kModeWrite, "-Erase", 0},
      {"no .rfw still writes", {kProg, "-f", "fw.bin"}, 1, kModeWrite, "fw.bin", 0},
      {"device index", {kProg, "-f", "-write", "fw.rfw", "-d", "2"}, 1, kModeWrite, "fw.rfw", 2},
      {"device index flag ignores case", {kProg, "-f", "-verify", "fw.rfw", "-D", "3"}, 1, kModeVerify, "fw.rfw", 3},
      {"index after image form is ignored", {kProg, "-f", "fw.rfw", "-d", "2"}, 1, kModeWrite, "fw.rfw", 0},
      {"largest index", {kProg, "-f", "-erase", "x", "-d", "2147483647"}, 1, kModeErase, "x", 2147483647},
      // An index that is not a plain decimal number would pick device 0.
      {"index with trailing text", {kProg, "-f", "-erase", "x", "-d", " 7abc"}, 0, kModeNone, "", 0},
      {"negative index", {kProg, "-f", "-erase", "x", "-d", "-1"}, 0, kModeNone, "", 0},
      {"index with a plus sign", {kProg, "-f", "-erase", "x", "-d", "+2"}, 0, kModeNone, "", 0},
      {"index without digits", {kProg, "-f", "-erase", "x", "-d", "abc"}, 0, kModeNone, "", 0},
      {"index too large", {kProg, "-f", "-erase", "x", "-d", "2147483648"}, 0, kModeNone, "", 0},
      {"missing index value", {kProg, "-f", "-erase", "x", "-d"}, 0, kModeNone, "", 0},
      {"erase", {kProg, "-f", "-erase", "fw.rfw"}, 1, kModeErase, "fw.rfw", 0},
      {"verify", {kProg, "-f", "-verify", "fw.rfw"}, 1, kModeVerify, "fw.rfw", 0},
      {"version", {kProg, "-f", "-version", "fw.rfw"}, 1, kModeVersion, "fw.rfw", 0},
      {"detect", {kProg, "-f", "-detect", "fw.rfw"}, 1, kModeDetect, "fw.rfw", 0},
      {"dump otp", {kProg, "-f", "-dumpotp", "otp.bin"}, 1, kModeDumpOtp, "otp.bin", 0},
      {"dump spi", {kProg, "-f", "-dumpspi", "spi.bin"}, 1, kModeDumpSpi, "spi.bin", 0},
      {"option without file", {kProg, "-f", "-write"}, 1, kModeWrite, "", 0},
      {"too few after -f", {kProg, "-f"}, 0, kModeNone, "", 0},
      {"too many after -f", {kProg, "-f", "-write", "a.rfw", "-d", "1", "x"}, 0, kModeNone, "", 0},
      {"-f inside the program path", {"/home/op/x-files/tarnel", "-r"}, 0, kModeNone, "", 0},
      {"-f inside the program path with a job",
       {"/home/op/x-files/tarnel", "-write", "fw.rfw"}, 1, kModeWrite, "fw.rfw", 0},
      {"reset short", {kProg, "-r"}, 1, kModeReset, "", 0},
      {"reset long", {kProg, "-reset"}, 1, kModeReset, "", 0},
      {"reset upper case", {kProg, "-RESET", "now"}, 1, kModeReset, "", 0},
      {"reset anywhere", {kProg, "now", "x-rst"}, 1, kModeReset, "", 0},
      {"neither -f nor -r", {kProg, "-version"}, 0, kModeNone, "", 0},
  };
}

TEST(ParseArgGrammar, TableOfCommandLines) {
  for (const auto& c : Cases()) {
    apptest::TempDir dir;
    core::ResetGlobals();
    CParseArg p;
    p.programDirectory = dir.str();
    // Preset to 99 so each row shows the parser setting the index itself, to 0 when rejected or
    // not given, rather than leaving it.
    p.deviceIndex = 99;
    const int r = p.Parse_Arg_Normal(JoinCommandLine(c.argv), c.argv);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(p.mode, c.mode) << c.name;
    if (r == 1 && c.mode != kModeReset) {
      EXPECT_EQ(p.firmwarePath, c.path) << c.name;
    }
    EXPECT_EQ(p.deviceIndex, c.index) << c.name;
    // Only the dump-SPI mode changes the image size; every other row, rejected ones included, must
    // leave the initial size.
    EXPECT_EQ(core::ImageSize(), c.mode == kModeDumpSpi ? kDumpSpiMemSize : core::kImageSizeInitial) << c.name;
  }
}

TEST(ParseArgGrammar, OptionKeepsTheSecondArgumentAsTyped) {
  CParseArg p;
  std::vector<std::string> argv{kProg, "-F", "-WRITE", "fw.rfw"};
  ASSERT_EQ(p.Parse_Arg_Normal(JoinCommandLine(argv), argv), 1);
  // The second argument is stored as typed, even when it is not recognised as a job and is taken
  // as the image path.
  EXPECT_EQ(p.option, "-WRITE");
}

TEST(ParseArgGrammar, NeitherFlagWritesFailToResultTxtWhateverTheSetting) {
  apptest::TempDir dir;
  CParseArg p;
  p.programDirectory = dir.str();
  p.SaveResultToFile = 0;
  // Options written with '/' are not recognised, so this line has neither flag. A setting of 0,
  // which otherwise suppresses Result.txt, still gets "fail".
  std::vector<std::string> argv{kProg, "/write", "fw.rfw"};
  EXPECT_EQ(p.Parse_Arg_Normal(JoinCommandLine(argv), argv), 0);
  EXPECT_EQ(apptest::ReadBytes(dir.path() / "Result.txt"), "fail");
}

TEST(ParseArgGrammar, RejectedCommandLineFailsAsSaveResultToFileAsks) {
  struct Case {
    std::vector<std::string> argv;
    int32_t save;
    const char* resultTxt;  // nullptr: no file
  };
  // Setting 0 writes no file, 1 writes "fail" and 2 writes "TestResult = fail". Every rejection
  // must set the last error to 41500 and print just the usage line on stderr, with nothing on
  // stdout.
  const std::vector<Case> cases = {
      {{kProg, "-f"}, 0, nullptr},
      {{kProg, "-f"}, 1, "fail"},
      {{kProg, "-f", "-write", "a.rfw", "-d", "1", "x"}, 2, "TestResult = fail"},
      {{kProg, "-f", "-write", "a.rfw", "-d", "-1"}, 1, "fail"},
      // Neither "-f" nor "-r": "fail" whatever the setting says.
      {{kProg, "/write"}, 0, "fail"},
  };
  for (const Case& c : cases) {
    // The name includes the setting, since the same command line appears with different settings.
    const std::string name = JoinCommandLine(c.argv) + " save=" + std::to_string(c.save);
    apptest::TempDir dir;
    core::ResetGlobals();
    core::SetLastErrorCode(0);
    CParseArg p;
    p.programDirectory = dir.str();
    p.SaveResultToFile = c.save;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.Parse_Arg_Normal(JoinCommandLine(c.argv), c.argv), 0) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kUsageLine) << name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(core::LastErrorCode(), 41500) << name;
    if (c.resultTxt == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "Result.txt")) << name;
    } else {
      EXPECT_EQ(apptest::ReadBytes(dir.path() / "Result.txt"), c.resultTxt) << name;
    }
  }
}

TEST(ParseArgHelpers, JoinCommandLine) {
  // Arguments are joined with single spaces and no quoting, so an argument containing a space can
  // no longer be told apart once joined.
  EXPECT_EQ(JoinCommandLine({"/a/tarnel", "-f", "my fw.rfw"}), "/a/tarnel -f my fw.rfw");
  EXPECT_EQ(JoinCommandLine({}), "");
}

TEST(ParseArgGrammar, SerialOptionIsTheTrailingPairAndLeavesTheRestAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int result;
    uint8_t mode;
    std::string path;
    int32_t index;
    std::string serial;
  };
  // The "-sn" pair is accepted only as the last two arguments, after the image or after the device
  // index but not before "-d", and its flag ignores case. A bare trailing "-sn" is accepted with
  // an empty serial. Every rejected line leaves serialOption empty.
  const Case cases[] = {
      {"write", {kProg, "-f", "-write", "fw.rfw", "-sn", "A1"}, 1, kModeWrite, "fw.rfw", 0, "A1"},
      {"image form", {kProg, "-f", "fw.rfw", "-sn", "A1"}, 1, kModeWrite, "fw.rfw", 0, "A1"},
      {"after the device index", {kProg, "-f", "-verify", "fw.rfw", "-d", "2", "-SN", "B2"}, 1, kModeVerify,
       "fw.rfw", 2, "B2"},
      {"before the device index it is not the last pair",
       {kProg, "-f", "-write", "fw.rfw", "-sn", "A1", "-d", "2"}, 0, kModeNone, "", 0, ""},
      {"eight arguments without the option", {kProg, "-f", "-write", "fw.rfw", "-d", "2", "x", "y"}, 0, kModeNone,
       "", 0, ""},
      {"option without its value", {kProg, "-f", "-write", "fw.rfw", "-sn"}, 1, kModeWrite, "fw.rfw", 0, ""},
      {"nine arguments", {kProg, "-f", "-write", "fw.rfw", "-d", "2", "x", "-sn", "A1"}, 0, kModeNone, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::TempDir dir;
    core::ResetGlobals();
    CParseArg p;
    p.programDirectory = dir.str();
    EXPECT_EQ(p.Parse_Arg_Normal(JoinCommandLine(c.argv), c.argv), c.result);
    EXPECT_EQ(p.mode, c.mode);
    // Path and device index are compared only for accepted lines; mode and serial are checked for
    // every row.
    if (c.result == 1) {
      EXPECT_EQ(p.firmwarePath, c.path);
      EXPECT_EQ(p.deviceIndex, c.index);
    }
    EXPECT_EQ(p.serialOption, c.serial);
  }
}

}  // namespace
}  // namespace app
