// The serial-number source: what each setting gives, when a job is refused,
// and how the generator spends its numbers into config.ini.
#include <gtest/gtest.h>

#include <fstream>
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
      {"SaveSN off: anything given passes unchecked", "", "any thing", true, "any thing"},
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
    EXPECT_EQ(c.ok ? choice.serial : choice.message, c.serial);
  }
}

TEST_F(SerialSource, SpendingMovesTheGeneratorOnOnceAndWritesConfigIni) {
  Config("SaveSN=1\nSN Source=1\nSN Prefix=S\nSN Width=3\nSN Next=7\nSN Step=5\nSN Last=17\n");
  app::SerialChoice first = app::ChooseSerial("");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.serial, "S007");
  EXPECT_TRUE(app::SpendSerial(first));
  EXPECT_NE(ConfigFile().find("SN Next=012"), std::string::npos) << ConfigFile();
  // A second report about the same unit spends nothing more.
  EXPECT_TRUE(app::SpendSerial(first));
  EXPECT_EQ(app::ChooseSerial("").serial, "S012");
  // A typed serial never moves the generator.
  EXPECT_TRUE(app::SpendSerial(app::ChooseSerial("S012")));
  EXPECT_EQ(app::ChooseSerial("").serial, "S012");

  EXPECT_TRUE(app::SpendSerial(app::ChooseSerial("")));  // 12 -> 17
  EXPECT_TRUE(app::SpendSerial(app::ChooseSerial("")));  // 17 -> 22: past the last
  EXPECT_FALSE(app::ChooseSerial("").ok);
  // A restart reads the next value from the file.
  settings::SaveSettings();
  settings::LoadSettings();
  EXPECT_EQ(app::ChooseSerial("").message, "Serial number range used up (SN Next 022 is past SN Last 017)");
}

}  // namespace
