/*
 * Runs the settings module against a real config.ini in a fresh temporary program directory. Each
 * test writes the file's text, calls LoadSettings, and reads keys through GetConfigInt,
 * GetSettingsInt or GetSettingsString. It then calls SaveSettings, which ends the session, and
 * compares the bytes left on disk. The fixture points platform::SetProgramDirectory at the
 * directory before each test, which is why SettingsPath resolves there, and clears it afterwards.
 * The cases pin defaults, integer parsing, write-back format, refusal of unusual files, and a
 * writer racing a reader thread.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"

namespace {

using namespace settings;

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, so tmpl must be a writable array; on success
    // it holds the created directory's name, and a nullptr stops the test before any path is used.
    char tmpl[] = "/tmp/tarnel-cfg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    platform::SetProgramDirectory(dir_);
  }
  void TearDown() override {
    // SaveSettings runs first so a session a test left open ends while its directory still exists;
    // the program directory is then cleared before the folder is removed.
    SaveSettings();
    platform::SetProgramDirectory("");
    std::filesystem::remove_all(dir_);
  }
  void WriteConfig(const std::string& text) {
    // Binary mode passes the text byte for byte, so the line ends and marks a test writes reach
    // the loader unchanged.
    std::ofstream out(dir_ + "/config.ini", std::ios::binary);
    out << text;
  }
  std::string ReadConfig() {
    std::ifstream in(dir_ + "/config.ini", std::ios::binary);
    std::ostringstream s;
    // When the file is missing nothing is copied and the result is an empty string.
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// GetConfigInt takes its default as the first argument and GetSettingsInt and GetSettingsString
// take it as the last; with no file each returns exactly what it was given.
TEST_F(AppSettingsTest, WithoutAFileEveryKeyHasItsDefaultAndAnEmptyFileIsLeft) {
  EXPECT_EQ(SettingsPath(), dir_ + "/config.ini");
  LoadSettings();
  EXPECT_TRUE(SettingsLoaded());
  EXPECT_EQ(GetConfigInt(1, kConfigSection, kResetToCache), 1);
  EXPECT_EQ(GetSettingsInt(kConfigSection, kEraseTimeOut, 150000), 150000);
  EXPECT_EQ(GetSettingsInt(kConfigSection, kWaitTime, 5000), 5000);
  EXPECT_EQ(GetSettingsInt(kConfigSection, kMakerVid, kMakerVidDefault), 0xFFFF);
  EXPECT_EQ(GetSettingsString(kConfigSection, kOtpPassword, ""), "");
  // After SaveSettings, SettingsLoaded is false and reads fall back to the default passed in, as
  // the 7 below shows.
  SaveSettings();
  EXPECT_FALSE(SettingsLoaded());
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/config.ini"));
  EXPECT_EQ(ReadConfig(), "");
  // After exit the readers fall back to their defaults.
  EXPECT_EQ(GetConfigInt(7, kConfigSection, kAutoRun), 7);
}

TEST_F(AppSettingsTest, ValuesFollowTheIntegerRulesAndTheSectionMatchesInAnyCase) {
  // The header differs in case from the one the other tests write, and Wait Time is present with
  // nothing after the '='.
  WriteConfig("[tarnel config]\nEraseTimeOut=0x1000\nWait Time=\nAutoRun=2\nOTP Password=s3cret\nMaker VID=0x0BDA\n");
  LoadSettings();
  // 0x1000 is read as hex, giving 4096 rather than the default 150000.
  EXPECT_EQ(GetSettingsInt(kConfigSection, kEraseTimeOut, 150000), 4096);
  EXPECT_EQ(GetSettingsInt(kConfigSection, kWaitTime, 5000), 0);  // present but empty: 0
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kAutoRun), 2);
  EXPECT_EQ(GetSettingsString(kConfigSection, kOtpPassword, ""), "s3cret");
  EXPECT_EQ(GetSettingsInt(kConfigSection, kMakerVid, kMakerVidDefault), 0x0BDA);
}

TEST_F(AppSettingsTest, PortNoWrittenWhileRunningIsKeptAcrossRestarts) {
  WriteConfig("[Tarnel Config]\nLockPort=1\nPortNo=0\n");
  LoadSettings();
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kPortNo), 0);
  EXPECT_TRUE(SetSettingsInt(kConfigSection, kPortNo, 3));
  SaveSettings();
  // The write-back uses CRLF line ends and a blank line after the section, and keeps LockPort
  // beside the PortNo set while running.
  EXPECT_EQ(ReadConfig(), "[Tarnel Config]\r\nLockPort=1\r\nPortNo=3\r\n\r\n");
  LoadSettings();
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kPortNo), 3);
}

// The operator's protection stands: a read-only file is read, said so, and
// neither made writable nor rewritten (nor flushed).
TEST_F(AppSettingsTest, ReadOnlyFileIsReadButNeverMadeWritableOrRewritten) {
  const std::string text = "[Tarnel Config]\n#hand edit\nLoop Test=1\n";
  WriteConfig(text);
  // Mode 0444 removes every write bit for owner, group and others.
  ASSERT_EQ(chmod((dir_ + "/config.ini").c_str(), 0444), 0);
  testing::internal::CaptureStderr();
  LoadSettings();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("read-only"), std::string::npos) << err;
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kLoopTest), 1);
  SetSettingsInt(kConfigSection, kPortNo, 3);
  EXPECT_FALSE(FlushSettings());
  SaveSettings();
  EXPECT_EQ(ReadConfig(), text);
  // The mode is checked after SaveSettings to show the save did not make the file writable again.
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/config.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A link (stations sharing one file) or a FIFO is refused unread, at once.
TEST_F(AppSettingsTest, ALinkOrAFifoIsRefusedUnread) {
  const std::string path = dir_ + "/config.ini";
  WriteConfig("[Tarnel Config]\nLogType=1\n");
  // The text moves aside and config.ini becomes a symlink to it, so a load that followed the link
  // would see LogType=1.
  ASSERT_EQ(rename(path.c_str(), (dir_ + "/shared.ini").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/shared.ini").c_str(), path.c_str()), 0);
  testing::internal::CaptureStderr();
  LoadSettings();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(SettingsRefused());
  EXPECT_NE(err.find("SN Pool="), std::string::npos) << err;
  // LogType reads as the default 0, showing the linked file was never read.
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kLogType), 0);
  SaveSettings();
  // Saving after a refusal leaves the link in place instead of replacing it with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(path));

  ASSERT_EQ(unlink(path.c_str()), 0);
  // The link is swapped for a FIFO to reach the other refusal, reported as not a regular file.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  LoadSettings();  // would block on a FIFO nobody writes
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(SettingsRefused());
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  SaveSettings();
}

// A file the reader stopped in is used as far as it was read, and kept as it
// is: writing the document back would drop every line after the bad one.
TEST_F(AppSettingsTest, AFileReadOnlyInPartIsNeverWrittenBack) {
  // Each text holds a line that stops the reader: a control byte, a tab at the start of a line, or
  // a second mark after the leading one; BCDType is on or after that line, or absent, so it reads
  // 0.
  const std::string cases[] = {
      "[Tarnel Config]\nLogType=1\n\x01junk\nBCDType=1\n",
      "[Tarnel Config]\nLogType=1\n\tBCDType=1\nLockPort=1\n",
      "\xEF\xBB\xBF\xEF\xBB\xBF[Tarnel Config]\nLogType=1\n",  // a mark on a mark: the line still stops the reader
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WriteConfig(text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LoadSettings();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(err.find("Failing on char"), std::string::npos) << err;
    EXPECT_NE(err.find("not written back"), std::string::npos) << err;
    EXPECT_EQ(GetConfigInt(0, kConfigSection, kBcdType), 0);
    // Even with a value set after the load, saving must leave the file byte for byte as written.
    SetSettingsInt(kConfigSection, kPortNo, 3);
    SaveSettings();
    EXPECT_EQ(ReadConfig(), text);
  }
}

TEST_F(AppSettingsTest, AFileWithAByteOrderMarkIsReadAndWrittenBackWhole) {
  WriteConfig("\xEF\xBB\xBF[Tarnel Config]\r\nLogType=1\r\nBCDType=1\r\n");
  LoadSettings();
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kLogType), 1);
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kBcdType), 1);
  SaveSettings();
  // The mark is dropped on write-back, the CRLF line ends stay, and a blank line closes the
  // section.
  EXPECT_EQ(ReadConfig(), "[Tarnel Config]\r\nLogType=1\r\nBCDType=1\r\n\r\n");
}

TEST_F(AppSettingsTest, PortNoWriteIsSafeAgainstConcurrentReaders) {
  WriteConfig("[Tarnel Config]\nPortNo=0\nRTD3=1\n");
  LoadSettings();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // The lambda captures stop and bad by reference; both are atomic because two threads use them.
  std::thread reader([&] {
    while (!stop) {
      int port = GetConfigInt(0, kConfigSection, kPortNo);
      if (port < 0 || port > 1000) ++bad;
      if (GetConfigInt(0, kConfigSection, kRtd3) != 1) ++bad;
    }
  });
  // 1001 writes race the reader; every PortNo it sees must be one of the values written (0 to
  // 1000), and RTD3, never set, must keep reading 1 throughout.
  for (int i = 0; i <= 1000; ++i) SetSettingsInt(kConfigSection, kPortNo, i);
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(GetConfigInt(0, kConfigSection, kPortNo), 1000);
}

}  // namespace
