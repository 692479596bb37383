// Command-line jobs run as a test station runs them: one test per job letter,
// checking the console, the exit status, the storage or dumped file and the
// result files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Bench texts: one device section naming the model and whether it carries flash or OTP storage;
// the rest of this file uses the flash bench except for the OTP usage check.
const char* kQm840Flash = "[Device0]\nModel=QM840\nStorage=FLASH\n";
const char* kQm840Otp = "[Device0]\nModel=QM840\nStorage=OTP\n";
// The flash state file is this size, 512 KiB, after a write, and PresetFlash always makes one this
// long.
constexpr size_t kFlashSize = 0x80000;
// The write test compares only the bytes below this address; the verify test sets this byte and
// the next to 0xFF in the preset flash.
constexpr size_t kTagAddress = 0xEFFE;

// Both header lines end in "\r\r\n", as the records do, and regex_match needs every byte, so a
// changed line ending fails ExpectBurnResult.
const std::string kHeaders =
    "Update date       Update Time       Serial number              Result   ErrCode\r\r\n"
    "================  ================  =========================  =======  =======\r\r\n";

// One burn_result.txt record as it reaches the disk (date and time left
// open: a virtual bench still stamps records with the real time of the run).
std::string RecordPattern(bool pass, int code) {
  // The serial field is empty because these jobs take no -sn. For example RecordPattern(false,
  // 41709) ends in "Fail,    41709:\r\r\n". Apart from the [0-9] classes, the fixed text holds no
  // regex metacharacters, so it matches literally.
  return "[0-9]{4}-[0-9]{2}-[0-9]{2},       [0-9]{2}:[0-9]{2}:[0-9]{2},         ,                          " +
         std::string(pass ? "Pass," : "Fail,") + "    " + std::to_string(code) + ":\r\r\n";
}

// The whole file must be the headers once, then exactly the given records in order. Records pile
// up over the runs of one test, so later checks list the earlier runs' records too.
void ExpectBurnResult(const Station& st, const std::vector<std::pair<bool, int>>& records) {
  const std::string bytes = ReadBytes(st.work() / "burn_result.txt");
  std::string pattern = kHeaders;
  for (const auto& [pass, code] : records) pattern += RecordPattern(pass, code);
  EXPECT_TRUE(std::regex_match(bytes, std::regex(pattern))) << bytes;
}

// A flash whose first bytes hold `content`, the rest erased.
void PresetFlash(const Station& st, const std::vector<uint8_t>& content) {
  // The content goes to offset 0 and every other byte stays 0xFF. The state folder is made first
  // so the file exists before the bench's first run.
  std::string bytes(kFlashSize, '\xFF');
  std::copy(content.begin(), content.end(), bytes.begin());
  fs::create_directories(st.state());
  WriteBytes(st.state() / "Device0.flash.bin", bytes);
}

// Any name in the program folder with "_fail_" counts, so a failing run earlier in the same test
// already makes this true.
bool LogRenamedAsFailure(const Station& st) {
  for (const auto& e : fs::directory_iterator(st.prog())) {
    if (e.path().filename().string().find("_fail_") != std::string::npos) return true;
  }
  return false;
}

class CliJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Here Result.txt holds a bare "pass" or "fail". burn_result.txt appears in tests whose config
    // has LogType=1; SaveResultToFileTwoWritesTestResultTexts, whose config lacks it, finds none.
    st.Config("SaveResultToFile=1\nLogType=1\n");
    image = SampleFlashImage();
    st.WriteImage("fw.rfw", image);
  }
  // Every run's standard output opens with a newline and ends with the prompt. The lines passed in
  // carry their own endings, sometimes "\n" and sometimes "\r\n".
  std::string Console(const std::string& lines) const { return "\n" + lines + st.Prompt(); }

  Station st;
  std::vector<uint8_t> image;
};

TEST_F(CliJob, WriteProgramsTheFlash) {
  st.Bench(kQm840Flash);
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_EQ(r.out, Console("Begin to Write fw!\r\nWrite fw pass!\r\n"));
  EXPECT_EQ(r.status, 0);
  const std::vector<uint8_t> flash = ReadFile(st.state() / "Device0.flash.bin");
  ASSERT_EQ(flash.size(), kFlashSize);
  // Only the image bytes below the tag address are compared; the tag bytes and the rest of the
  // flash are not checked here.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + kTagAddress, flash.begin()));
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
  ExpectBurnResult(st, {{true, 0}});
  EXPECT_FALSE(LogRenamedAsFailure(st));
}

TEST_F(CliJob, VerifyPassesOnTheImageAndFailsOnAnother) {
  st.Bench(kQm840Flash);
  // The flash as a download leaves it on this chip: the register-based
  // families are written with a blank tag and get none.
  std::vector<uint8_t> written = image;
  // The flash differs from fw.rfw only in these two bytes, and verify must still pass.
  written[kTagAddress] = written[kTagAddress + 1] = 0xFF;
  st.WriteImage("fw.rfw", image);
  PresetFlash(st, written);
  ToolResult r = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_EQ(r.out, Console("Begin to Verify fw!\r\nVerify fw pass!\r\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");

  std::vector<uint8_t> other = image;
  // One flipped bit at offset 0x100 is enough for verify to fail with 1709. The exit status keeps
  // the low 8 bits: 1709 & 0xFF = 173.
  other[0x100] ^= 0x01;
  st.WriteImage("other.rfw", other);
  r = st.Run({"-f", "-verify", "other.rfw"});
  EXPECT_EQ(r.out, Console("Begin to Verify fw!\r\nVerify fw fail!\r\nError code:1709\r\n"));
  EXPECT_EQ(r.status, 1709 & 0xFF);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");
  // The first record is the passing verify above. A failure's record code is 40000 plus the
  // console code: 1709 gives 41709.
  ExpectBurnResult(st, {{true, 0}, {false, 41709}});
  EXPECT_TRUE(LogRenamedAsFailure(st));
}

TEST_F(CliJob, PassingEraseExitsZeroAndKeepsTheLogName) {
  st.Bench(kQm840Flash);
  PresetFlash(st, image);
  const ToolResult r = st.Run({"-f", "-erase", "fw.rfw"});
  EXPECT_EQ(r.out, Console("Begin to Erase!\r\nErase pass!\r\n"));
  EXPECT_EQ(r.status, 0);
  const std::vector<uint8_t> flash = ReadFile(st.state() / "Device0.flash.bin");
  // Erase blanks the whole 512 KiB, not just the span the image covered.
  EXPECT_EQ(flash, std::vector<uint8_t>(kFlashSize, 0xFF));
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
  ExpectBurnResult(st, {{true, 0}});
  EXPECT_FALSE(LogRenamedAsFailure(st));
}

TEST_F(CliJob, VersionPrintsBothVersionTextsAndRecordsPass) {
  st.Bench(kQm840Flash);
  const ToolResult r = st.Run({"-f", "-version", "fw.rfw"});
  // regex_replace puts a backslash before each metacharacter of the prompt ("\\$&" is a backslash
  // and then the match), so the prompt matches literally. Each version text may hold any
  // characters but CR, LF and '!'.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("\nBegin to Get FW Ver!\r\nCurrent FW Version: [^\r\n!]+!\r\n"
                                                 "Current OTP FW Version: [^\r\n!]+!\r\n" +
                                                 std::regex_replace(st.Prompt(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"),
                                                                    "\\$&"))))
      << r.out;
  EXPECT_EQ(r.status, 0);
  // The version was read: the run did its job.
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
  ExpectBurnResult(st, {{true, 0}});
}

TEST_F(CliJob, DetectReportsTheOtpUsage) {
  st.Bench(kQm840Otp);
  const ToolResult r = st.Run({"-f", "-detect", "fw.rfw"});
  // rfind at 0 is a prefix test: only the start of the usage figure is fixed. The line after
  // checks that the output ends in CR LF and the prompt.
  EXPECT_EQ(r.out.rfind("\nBegin to Check OTP Status!\r\nUsed OTP Space: 0.00 KB", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - st.Prompt().size() - 2), "\r\n" + st.Prompt());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
}

TEST_F(CliJob, DumpSpiWritesTheFirst64KiB) {
  st.Bench(kQm840Flash);
  std::vector<uint8_t> pattern(0x12000);
  // The pattern runs 72 KiB, past the 64 KiB dump. It mixes i*7 with i>>8 so that bytes differ
  // from one 256-byte block to the next; for i = 0x100 it is 0x701, stored as 0x01.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  PresetFlash(st, pattern);
  const ToolResult r = st.Run({"-f", "-dumpspi", "out/spi.bin"});
  EXPECT_EQ(r.out, Console("Begin to Dump SPI!\r\nDump SPI pass!\r\n"));
  EXPECT_EQ(r.status, 0);
  // Relative dump paths lie in the current directory; missing folders are made.
  EXPECT_EQ(ReadFile(st.work() / "out" / "spi.bin"), std::vector<uint8_t>(pattern.begin(), pattern.begin() + 0x10000));
  ExpectBurnResult(st, {{true, 0}});
}

TEST_F(CliJob, NoFileIsWrittenThroughASymbolicLink) {
  st.Bench(kQm840Flash);
  PresetFlash(st, image);
  const fs::path elsewhere = st.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // Each link points at a file outside the station folders holding "keep"; after the run, all
  // three targets must still hold it.
  for (const char* name : {"result", "burn", "dump"}) WriteBytes(elsewhere / name, "keep");
  fs::create_symlink(elsewhere / "result", st.prog() / "Result.txt");
  fs::create_symlink(elsewhere / "burn", st.work() / "burn_result.txt");
  fs::create_symlink(elsewhere / "dump", st.work() / "spi.bin");
  const ToolResult r = st.Run({"-f", "-dumpspi", "spi.bin"});
  // The read passed; its file could not be written, which has no code of
  // its own: 42101.
  EXPECT_EQ(r.out, Console("Begin to Dump SPI!\r\nDump SPI fail!\r\nError code:2101\r\n"));
  // 2101 & 0xFF = 53.
  EXPECT_EQ(r.status, 2101 & 0xFF);
  for (const char* name : {"result", "burn", "dump"}) EXPECT_EQ(ReadBytes(elsewhere / name), "keep") << name;
  EXPECT_TRUE(LogRenamedAsFailure(st));
}

TEST_F(CliJob, DumpIntoAFolderFailsWithACodeAndRecordsFail) {
  st.Bench(kQm840Flash);
  // A folder at the dump path makes the file's open fail after a passing read, giving 2101 and
  // record 42101.
  fs::create_directories(st.work() / "spi.bin");
  const ToolResult r = st.Run({"-f", "-dumpspi", "spi.bin"});
  EXPECT_EQ(r.out, Console("Begin to Dump SPI!\r\nDump SPI fail!\r\nError code:2101\r\n"));
  EXPECT_EQ(r.status, 2101 & 0xFF);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");
  ExpectBurnResult(st, {{false, 42101}});
}

TEST_F(CliJob, ListFileThatIsAFifoIsRefused) {
  st.Config("SaveResultToFile=1\nCheckVIDPID_INI=1\n");
  // ASSERT, since without the FIFO the rest tests nothing; the test hangs if the tool opens it for
  // reading.
  ASSERT_EQ(::mkfifo((st.prog() / "VidPidList.ini").c_str(), 0600), 0);
  st.Bench(kQm840Flash);
  // Nobody writes the FIFO: a reader that opened it would wait for ever.
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_NE(r.out.find("Get IC Info Fail\n"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");
}

TEST_F(CliJob, ResetCompletes) {
  st.Bench(kQm840Flash);
  // Both spellings reset, and neither needs an image. Each run adds one passing record, hence the
  // two records at the end.
  for (const char* arg : {"-r", "-reset"}) {
    const ToolResult r = st.Run({arg});
    EXPECT_EQ(r.out, Console("Begin to reset device!\r\nReset device Complete!\r\n")) << arg;
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass") << arg;
  }
  ExpectBurnResult(st, {{true, 0}, {true, 0}});
}

TEST_F(CliJob, InjectedEraseFailureGivesTheFailLineCodeAndRecords) {
  // The flash's busy bit never clears after an erase: the erase flow gives up
  // with one of its flash failure codes.
  st.Bench(std::string(kQm840Flash) + "WipStuck=1\n");
  PresetFlash(st, image);
  const ToolResult r = st.Run({"-f", "-erase", "fw.rfw"});
  std::smatch m;
  const std::string prompt = st.Prompt();
  // Which of the three codes comes depends on where the erase flow gives up, so the code is read
  // from the console.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("\nBegin to Erase!\r\nErase fail!\r\nError code:(\\d+)\r\n(.*)")))
      << r.out;
  EXPECT_EQ(m[2].str(), prompt);
  const int code = std::stoi(m[1].str());
  EXPECT_TRUE(code == 1705 || code == 1710 || code == 1711) << code;
  EXPECT_EQ(r.status, code & 0xFF);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");
  // Same rule as the other failures: 40000 plus the console code.
  ExpectBurnResult(st, {{false, 40000 + code}});
  EXPECT_TRUE(LogRenamedAsFailure(st));
  bool renamedWithCode = false;
  for (const auto& e : fs::directory_iterator(st.prog())) {
    const std::string name = e.path().filename().string();
    const std::string suffix = "_fail_" + std::to_string(code) + ".txt";
    // The name must end in "_fail_<code>.txt" and have something before that suffix.
    renamedWithCode |= name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  EXPECT_TRUE(renamedWithCode);
}

TEST_F(CliJob, SaveResultToFileTwoWritesTestResultTexts) {
  st.Config("SaveResultToFile=2\n");
  st.Bench(kQm840Flash);
  EXPECT_EQ(st.Run({"-r"}).status, 0);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "TestResult = pass");
  EXPECT_FALSE(fs::exists(st.work() / "burn_result.txt"));
}

TEST_F(CliJob, DeviceNotInTheVidPidListFailsBeforeTheJob) {
  st.Config("SaveResultToFile=2\nLogType=1\nCheckVIDPID_INI=1\n");
  // The bench device's PID is 5678, so this list does not name it: console 1714, status 1714 &
  // 0xFF = 178.
  WriteBytes(st.prog() / "VidPidList.ini", "vid_1234&pid_9999\n");
  st.Bench(kQm840Flash);
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_EQ(r.out, Console("Check VID/PID Mismatch!\nGet IC Info Fail\nError code:1714\r\n"));
  EXPECT_EQ(r.status, 1714 & 0xFF);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "TestResult = fail");
  // Preparation failed: the running record is not touched.
  EXPECT_FALSE(fs::exists(st.work() / "burn_result.txt"));

  // No device at all: the missing device's own code, not a run without one.
  st.Bench("");
  const ToolResult none = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_EQ(none.out, Console("Cannot find Ostrel Camera!\nGet IC Info Fail\nError code:1511\r\n"));
  EXPECT_EQ(none.status, 1511 & 0xFF);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "TestResult = fail");
  // The device comes back for the last part.
  st.Bench(kQm840Flash);

  // The list names the device (lines are upper-cased): the job runs.
  WriteBytes(st.prog() / "VidPidList.ini", "vid_1234&pid_5678\n");
  EXPECT_EQ(st.Run({"-r"}).status, 0);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "TestResult = pass");
  // One record only: the two runs refused before the job add none. burn_result.txt exists although
  // SaveResultToFile is 2, as this config also sets LogType=1.
  ExpectBurnResult(st, {{true, 0}});
}

}  // namespace
}  // namespace e2e
