// The serial-number source: what each setting gives, when a job is refused,
// and how the generator spends its numbers into config.ini.
#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <iterator>

#include "app/serial_source.h"
#include "platform/paths.h"
#include "settings/app_settings.h"
#include "test_dir.h"

namespace {

class SerialSource : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProgramDirectory(dir_.str()); }
  void TearDown() override {
    if (settings::SettingsLoaded()) settings::SaveSettings();
    platform::SetProgramDirectory("");
  }
  void Config(const std::string& lines) {
    if (settings::SettingsLoaded()) settings::SaveSettings();
    std::ofstream(dir_.path() / "config.ini") << "[Tarnel Config]\n" << lines;
    settings::LoadSettings();
  }
  std::string ConfigFile() {
    std::ifstream f(dir_.path() / "config.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  apptest::TempDir dir_;
};

TEST_F(SerialSource, ChoiceByTheSettings) {
  struct Case {
    const char* name;
    std::string config;
    std::string given;
    bool ok;
    std::string serial;  // or the message when refused
  };
  const Case cases[] = {
      {"SaveSN off: a given serial is refused, the unit would not hold it", "", "AB-12", false,
       "Serial number given, but SaveSN is off: the unit would not hold it"},
      {"SaveSN off: not even a forged record line gets through", "", "A\r\n2024-01-01,Pass", false,
       "Serial number given, but SaveSN is off: the unit would not hold it"},
      {"SaveSN off, nothing given", "", "", true, ""},
      {"typed", "SaveSN=1\n", "AB-12", true, "AB-12"},
      {"nothing typed", "SaveSN=1\n", "", false, "No serial number"},
      {"48 bytes", "SaveSN=1\n", std::string(48, 'a'), true, std::string(48, 'a')},
      {"49 bytes", "SaveSN=1\n", std::string(49, 'a'), false, "Serial number too long (at most 48 bytes)"},
      {"the 0x07 prefix counts", "SaveSN=1\nSN Function=1\nSN Address=1\n", std::string(48, 'a'), false,
       "Serial number too long (at most 48 bytes)"},
      {"the prefix only with SN Address", "SaveSN=1\nSN Function=1\n", std::string(48, 'a'), true,
       std::string(48, 'a')},
      {"a comma would split the result column", "SaveSN=1\n", "A,B", false,
       "Serial number holds a character it may not hold"},
      {"-r would read as a reset", "SaveSN=1\n", "AB-R1", false, "Serial number holds a character it may not hold"},
      {"-f would read as a file option", "SaveSN=1\n", "x-f", false,
       "Serial number holds a character it may not hold"},
      {"non-ASCII", "SaveSN=1\n", "AB\xC3\xA9", false, "Serial number holds a character it may not hold"},
      {"generator, decimal", "SaveSN=1\nSN Source=1\nSN Prefix=P\nSN Width=5\nSN Next=42\n", "", true, "P00042"},
      {"generator, hexadecimal", "SaveSN=1\nSN Source=1\nSN Radix=16\nSN Width=4\nSN Next=0x0aF\n", "", true,
       "00AF"},
      {"given text wins over the generator", "SaveSN=1\nSN Source=1\n", "G1", true, "G1"},
      {"range used up", "SaveSN=1\nSN Source=1\nSN Width=2\nSN Next=10\nSN Last=9\n", "", false,
       "Serial number range used up (SN Next 10 is past SN Last 09)"},
      {"width full", "SaveSN=1\nSN Source=1\nSN Width=2\nSN Next=100\n", "", false,
       "Serial number range used up (SN Next 100 is past SN Last 99)"},
      {"next not a number of the radix", "SaveSN=1\nSN Source=1\nSN Next=1A\n", "", false,
       "SN Next is not a number in the counter's radix"},
      {"bad radix", "SaveSN=1\nSN Source=1\nSN Radix=8\n", "", false, "SN Radix must be 10 or 16"},
      {"prefix outside the alphabet", "SaveSN=1\nSN Source=1\nSN Prefix=A B\n", "", false,
       "Serial number holds a character it may not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config(c.config);
    const app::SerialChoice choice = app::ChooseSerial(c.given);
    EXPECT_EQ(choice.ok, c.ok);
    // A refusal may go on to name the file and line.
    if (c.ok) {
      EXPECT_EQ(choice.serial, c.serial);
    } else {
      EXPECT_EQ(choice.message.rfind(c.serial, 0), 0u) << choice.message;
    }
  }
}

std::string JournalFile(const apptest::TempDir& dir) { return apptest::ReadBytes(dir.path() / "sn_journal.txt"); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Issued before the job: journal line and SN Next both on disk before the
// unit is touched; the outcome follows; an untouched unit gives its number
// back; a used-up range refuses.
TEST_F(SerialSource, IssuedNumbersAreJournaledBeforeTheJobAndNeverComeBack) {
  Config("SaveSN=1\nSN Source=1\nSN Prefix=S\nSN Width=3\nSN Next=7\nSN Step=5\nSN Last=17\n");
  app::SerialChoice first = app::ChooseSerial("");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.serial, "S007");
  ASSERT_TRUE(app::IssueSerial(first, 3));
  EXPECT_NE(ConfigFile().find("SN Next=012"), std::string::npos) << ConfigFile();
  EXPECT_NE(JournalFile(dir_).find("S007 outcome=pending time="), std::string::npos) << JournalFile(dir_);
  EXPECT_NE(JournalFile(dir_).find(" port=3 station="), std::string::npos);
  app::SettleSerial(first, app::SerialOutcome::Pass);
  EXPECT_NE(JournalFile(dir_).find("S007 outcome=pass    time="), std::string::npos) << JournalFile(dir_);
  // A typed serial is never journaled and never moves the generator.
  app::SerialChoice typed = app::ChooseSerial("S012");
  ASSERT_TRUE(app::IssueSerial(typed, 3));
  EXPECT_EQ(Count(JournalFile(dir_), "S012"), 0u);

  // A unit the job never touched gives its number back.
  app::SerialChoice untouched = app::ChooseSerial("");
  ASSERT_TRUE(app::IssueSerial(untouched, 3));
  EXPECT_EQ(untouched.serial, "S012");
  app::SettleSerial(untouched, app::SerialOutcome::Unused);
  EXPECT_NE(ConfigFile().find("SN Next=012"), std::string::npos) << ConfigFile();
  EXPECT_EQ(app::ChooseSerial("").serial, "S012");

  app::SerialChoice second = app::ChooseSerial("");
  ASSERT_TRUE(app::IssueSerial(second, 3));  // 12 -> 17
  app::SettleSerial(second, app::SerialOutcome::Fail);
  app::SerialChoice third = app::ChooseSerial("");
  ASSERT_TRUE(app::IssueSerial(third, 3));  // 17 -> 22: past the last
  EXPECT_EQ(third.serial, "S017");
  // This run dies here: the next start of the station marks the number.
  settings::SaveSettings();
  settings::LoadSettings();
  EXPECT_EQ(app::MarkDiedSerials(), 1);
  EXPECT_EQ(app::ChooseSerial("").message, "Serial number range used up (SN Next 022 is past SN Last 017)");
  const std::string journal = JournalFile(dir_);
  EXPECT_NE(journal.find("S012 outcome=fail "), std::string::npos) << journal;
  EXPECT_NE(journal.find("S017 outcome=died "), std::string::npos) << journal;
  EXPECT_EQ(Count(journal, "pending"), 0u);
}

// config.ini lagging behind the journal (a crash between the two writes, or
// an old copy put back): the journal wins, no number comes twice.
TEST_F(SerialSource, TheJournalWinsOverALaggingCounter) {
  Config("SaveSN=1\nSN Source=1\nSN Prefix=L\nSN Width=4\nSN Next=0001\n");
  for (int i = 0; i < 3; ++i) {
    app::SerialChoice c = app::ChooseSerial("");
    ASSERT_TRUE(app::IssueSerial(c, 1));
    app::SettleSerial(c, app::SerialOutcome::Pass);
  }
  Config("SaveSN=1\nSN Source=1\nSN Prefix=L\nSN Width=4\nSN Next=0001\n");
  app::SerialChoice c = app::ChooseSerial("");
  EXPECT_EQ(c.serial, "L0004");
  ASSERT_TRUE(app::IssueSerial(c, 1));
  EXPECT_EQ(c.serial, "L0004");
  EXPECT_EQ(Count(JournalFile(dir_), "L0001"), 1u);
}

// Every way the counter's settings can fail refuses before a number is
// issued, naming the file and the line.
TEST_F(SerialSource, RefusalsNameTheFileAndLine) {
  struct Case {
    const char* name;
    std::string config;
    std::string message;  // a part of it
  };
  const Case cases[] = {
      {"empty SN Next", "SaveSN=1\nSN Source=1\nSN Next=\n", "SN Next is empty (" },
      {"mistyped SN Next", "SaveSN=1\nSN Source=1\nSN Next=00O1\n", "config.ini line 4)"},
      {"a line stops the reader", "SaveSN=1\nSN Source=1\n\tSN Width=6\nSN Next=000007\n", "line 4"},
      {"hexadecimal counter at its largest value",
       "SaveSN=1\nSN Source=1\nSN Radix=16\nSN Width=16\nSN Next=FFFFFFFFFFFFFFFF\n", "used up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config(c.config);
    app::SerialChoice choice = app::ChooseSerial("");
    // The last case issues its one number, then the range is used up.
    if (choice.ok && app::IssueSerial(choice, 0)) choice = app::ChooseSerial("");
    if (choice.ok) {
      EXPECT_FALSE(app::IssueSerial(choice, 0));
    }
    EXPECT_NE(choice.message.find(c.message), std::string::npos) << choice.message;
  }
}

// A config.ini the reader stopped in is never rewritten, whoever writes;
// a read-only one is neither made writable nor rewritten.
TEST_F(SerialSource, GuardedConfigIniIsKeptByteForByte) {
  const std::string tabbed = "[Tarnel Config]\r\nSaveSN=1\r\nSN Source=1\r\n\tbad line\r\n; note\r\nSN Width=8\r\n"
                             "SN Next=00000042\r\nWait Time=7000\r\n";
  apptest::WriteBytes(dir_.path() / "config.ini", tabbed);
  settings::LoadSettings();
  app::SerialChoice c = app::ChooseSerial("");
  EXPECT_FALSE(c.ok && app::IssueSerial(c, 0));
  EXPECT_FALSE(settings::FlushSettings());
  settings::SaveSettings();
  EXPECT_EQ(ConfigFile(), tabbed);

  const std::string plain = "[Tarnel Config]\r\nSaveSN=1\r\nSN Source=1\r\nSN Next=5\r\n";
  apptest::WriteBytes(dir_.path() / "config.ini", plain);
  std::filesystem::permissions(dir_.path() / "config.ini", std::filesystem::perms::owner_read);
  settings::LoadSettings();
  app::SerialChoice r = app::ChooseSerial("");
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(app::IssueSerial(r, 0));
  EXPECT_NE(r.message.find("read-only"), std::string::npos) << r.message;
  settings::SaveSettings();
  EXPECT_EQ(std::filesystem::status(dir_.path() / "config.ini").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read);
  EXPECT_EQ(ConfigFile(), plain);
}

}  // namespace
