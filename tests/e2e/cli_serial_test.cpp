// Serial numbers on the command line: written with -sn into each storage and
// read back from it, verified against the image as patched, refused before
// the chip is touched when missing or unstorable, and taken from the
// generator when no -sn is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "image/desc_area.h"
#include "support/serial_in_area.h"
#include "image/rfw_models.h"
#include "station.h"

namespace e2e {
namespace {

using testsupport::SerialInArea;

namespace fs = std::filesystem;

constexpr size_t kFlashArea = 0xF000;  // QM840's ConfigAddress

std::vector<uint8_t> ModelImage(const std::string& storage, const std::string& model = "QM840") {
  image::RfwDescription d;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::DescribeModelImage(model, storage, "full", d));
  EXPECT_TRUE(image::BuildRfwImage(d, bytes));
  return bytes;
}

bool Passed(const ToolResult& r, const char* text) {
  return r.status == 0 && r.out.find(text) != std::string::npos;
}

bool FailedWith(const ToolResult& r, int code) {
  return r.status == (code & 0xFF) && r.out.find("Error code:" + std::to_string(code)) != std::string::npos;
}

// A flash model whose verify reads the flash back unchanged (QM840 chips
// zero their tag when opened) and its ConfigAddress.
constexpr const char* kFlashModel = "QM820";
constexpr size_t kQM820Area = 0xAE00;

class SerialOnEveryStorage : public ::testing::TestWithParam<const char*> {
 protected:
  std::string Model() const { return std::string(GetParam()) == "FLASH" ? kFlashModel : "QM840"; }
  // The serial the chip's storage now carries.
  std::string SerialOnChip(Station& st) {
    const std::string storage = GetParam();
    if (storage == "FLASH") return SerialInArea(ReadFile(st.state() / "Device0.flash.bin"), kQM820Area);
    if (storage == "OTP") {
      // The OTP keeps blocks; the dump joins them into an image again.
      const ToolResult d = st.Run({"-f", "-dumpotp", "otp.bin"});
      EXPECT_TRUE(Passed(d, "Dump OTP pass!")) << d.out;
      return SerialInArea(ReadFile(st.work() / "otp.bin"), 0);
    }
    return SerialInArea(ReadFile(st.state() / "Device0.eeprom.bin"), 0);
  }
};

TEST_P(SerialOnEveryStorage, WriteReadBackAndVerify) {
  Station st;
  st.Bench("[Device0]\nModel=" + Model() + "\nStorage=" + GetParam() + "\n");
  st.Config("SaveSN=1\nSN Address=1\nLogType=1\n");
  st.WriteImage("fw.rfw", ModelImage(GetParam(), Model()));

  const ToolResult w = st.Run({"-f", "-write", "fw.rfw", "-sn", "UNIT-0001"});
  ASSERT_TRUE(Passed(w, "Write fw pass!")) << w.out;
  EXPECT_EQ(SerialOnChip(st), "UNIT-0001");
  const std::string burn = ReadBytes(st.work() / "burn_result.txt");
  EXPECT_NE(burn.find("UNIT-0001,"), std::string::npos) << burn;

  const ToolResult v = st.Run({"-f", "-verify", "fw.rfw", "-sn", "UNIT-0001"});
  EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;
  // Another unit's serial is not what this chip holds.
  const ToolResult other = st.Run({"-f", "-verify", "fw.rfw", "-sn", "UNIT-0002"});
  EXPECT_TRUE(FailedWith(other, 1709)) << other.out;
  // -d and -sn together: -sn comes last.
  const ToolResult withIndex = st.Run({"-f", "-verify", "fw.rfw", "-d", "0", "-sn", "UNIT-0001"});
  EXPECT_TRUE(Passed(withIndex, "Verify fw pass!")) << withIndex.out;
}

INSTANTIATE_TEST_SUITE_P(Storages, SerialOnEveryStorage, ::testing::Values("FLASH", "EEPROM8", "EEPROM16", "OTP"));

TEST(CliSerial, RefusedBeforeTheChipIsTouched) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no serial from any source", {"-f", "-write", "fw.rfw"}},
      {"49 characters", {"-f", "-write", "fw.rfw", "-sn", std::string(49, '7')}},
      {"a blank in it", {"-f", "-write", "fw.rfw", "-sn", "UNIT 1"}},
      {"verify without -sn", {"-f", "-verify", "fw.rfw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station st;
    st.Bench("[Device0]\nModel=QM840\nStorage=FLASH\n");
    st.WriteImage("fw.rfw", ModelImage("FLASH"));
    // The unit holds firmware already; a refused job must leave it as it is.
    st.Config("");
    ASSERT_TRUE(Passed(st.Run({"-f", "-write", "fw.rfw"}), "Write fw pass!"));
    const std::vector<uint8_t> before = ReadFile(st.state() / "Device0.flash.bin");
    st.Config("SaveSN=1\nSN Address=1\n");
    const ToolResult r = st.Run(c.args);
    EXPECT_TRUE(FailedWith(r, 1713)) << r.out;
    EXPECT_EQ(ReadFile(st.state() / "Device0.flash.bin"), before);
  }
}

TEST(CliSerial, GeneratorGivesEachWriteTheNextNumber) {
  Station st;
  st.Bench("[Device0]\nModel=QM840\nStorage=FLASH\n");
  st.Config("SaveSN=1\nSN Address=1\nSN Source=1\nSN Prefix=ST2.\nSN Width=4\nSN Next=0041\nSN Last=0042\n");
  st.WriteImage("fw.rfw", ModelImage("FLASH"));
  for (const char* expected : {"ST2.0041", "ST2.0042"}) {
    const ToolResult w = st.Run({"-f", "-write", "fw.rfw"});
    ASSERT_TRUE(Passed(w, "Write fw pass!")) << w.out;
    EXPECT_EQ(SerialInArea(ReadFile(st.state() / "Device0.flash.bin"), kFlashArea), expected);
  }
  EXPECT_NE(ReadBytes(st.prog() / "config.ini").find("SN Next=0043"), std::string::npos);
  // The range is used up: refused, and the chip keeps the last unit's serial.
  const ToolResult w = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_TRUE(FailedWith(w, 1713)) << w.out;
  EXPECT_NE(w.out.find("range used up"), std::string::npos) << w.out;
  EXPECT_EQ(SerialInArea(ReadFile(st.state() / "Device0.flash.bin"), kFlashArea), "ST2.0042");
}

}  // namespace
}  // namespace e2e
