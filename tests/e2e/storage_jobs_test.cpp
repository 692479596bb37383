// What the jobs of a test station do to a chip's storage, through the built
// tool: a read-only job leaves it byte for byte as the write left it, an
// image that cannot fit is refused before anything is touched, and an
// EEPROM erase empties the EEPROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

#include "image/rfw_models.h"
#include "settings/chip_models.h"
#include "station.h"

namespace e2e {
namespace {

constexpr size_t kDumpLength = 0x10000;

std::vector<uint8_t> ModelImage(const std::string& model, const std::string& storage, uint8_t versionTail = 1,
                                uint32_t imageSize = 0) {
  image::RfwDescription d;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::DescribeModelImage(model, storage, "full", d)) << model << " " << storage;
  d.version[4] = versionTail;
  if (imageSize != 0) d.imageSize = imageSize;
  EXPECT_TRUE(image::BuildRfwImage(d, bytes)) << model << " " << storage;
  return bytes;
}

std::string BenchDevice(const std::string& model, const std::string& storage) {
  return "[Device0]\nModel=" + model + "\nStorage=" + storage + "\n";
}

bool Passed(const ToolResult& r, const char* text) { return r.status == 0 && r.out.find(text) != std::string::npos; }

bool FailedWith(const ToolResult& r, int code) {
  return r.status == (code & 0xFF) && r.out.find("Error code:" + std::to_string(code)) != std::string::npos;
}

std::string StorageFile(const std::string& storage) {
  return storage == "FLASH" ? "Device0.flash.bin" : storage == "OTP" ? "Device0.otp.bin" : "Device0.eeprom.bin";
}

struct FlashCase {
  std::string model;
  bool overOlder;
};

void PrintTo(const FlashCase& c, std::ostream* os) { *os << c.model << (c.overOlder ? " over older" : " blank"); }

std::vector<FlashCase> FlashCases() {
  std::vector<FlashCase> out;
  for (const settings::ChipModel& m : settings::kBuiltInCatalogue)
    for (bool older : {false, true}) out.push_back({m.name, older});
  return out;
}

class FlashStation : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashStation, ReadOnlyJobsLeaveTheWrittenFlashAsItIs) {
  const FlashCase& c = GetParam();
  Station st;
  st.Bench(BenchDevice(c.model, "FLASH"));
  const std::filesystem::path flashFile = st.state() / StorageFile("FLASH");
  if (c.overOlder) {
    st.WriteImage("old.rfw", ModelImage(c.model, "FLASH", 0));
    ASSERT_TRUE(Passed(st.Run({"-f", "-write", "old.rfw"}), "Write fw pass!"));
  }
  st.WriteImage("fw.rfw", ModelImage(c.model, "FLASH"));
  const ToolResult w = st.Run({"-f", "-write", "fw.rfw"});
  ASSERT_TRUE(Passed(w, "Write fw pass!")) << w.out;
  const std::vector<uint8_t> written = ReadFile(flashFile);
  ASSERT_GE(written.size(), kDumpLength);

  const ToolResult v = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;
  EXPECT_TRUE(ReadFile(flashFile) == written) << "changed by -verify";

  const ToolResult d = st.Run({"-f", "-dumpspi", "spi.bin"});
  EXPECT_TRUE(Passed(d, "Dump SPI pass!")) << d.out;
  EXPECT_TRUE(ReadFile(flashFile) == written) << "changed by -dumpspi";
  EXPECT_TRUE(ReadFile(st.work() / "spi.bin") ==
              std::vector<uint8_t>(written.begin(), written.begin() + kDumpLength));

  const ToolResult ver = st.Run({"-f", "-version", "fw.rfw"});
  EXPECT_EQ(ver.status, 0) << ver.out;
  EXPECT_TRUE(ReadFile(flashFile) == written) << "changed by -version";

  // After all of them the chip still takes the image.
  const ToolResult again = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(Passed(again, "Verify fw pass!")) << again.out;
}

INSTANTIATE_TEST_SUITE_P(EveryFlashModel, FlashStation, ::testing::ValuesIn(FlashCases()),
                         [](const ::testing::TestParamInfo<FlashCase>& info) {
                           return info.param.model + (info.param.overOlder ? "_OverOlder" : "_Blank");
                         });

// An image longer than the storage takes is refused with 1702 before the
// chip is opened for writing: the chip keeps the image it had.
TEST(OversizeImage, IsRefusedAndTheChipKeepsItsImage) {
  struct Case {
    const char* storage;
    uint32_t size;  // more than the catalogue's code size, or than the EEPROM's addressing reaches
  };
  for (const Case& c : {Case{"FLASH", 0x100000}, Case{"EEPROM16", 0x20000}, Case{"EEPROM8", 0x1000}}) {
    SCOPED_TRACE(c.storage);
    Station st;
    st.Bench(BenchDevice("QM840", c.storage));
    st.WriteImage("fw.rfw", ModelImage("QM840", c.storage));
    ASSERT_TRUE(Passed(st.Run({"-f", "-write", "fw.rfw"}), "Write fw pass!"));
    const std::filesystem::path file = st.state() / StorageFile(c.storage);
    const std::vector<uint8_t> before = ReadFile(file);

    const std::vector<uint8_t> big = ModelImage("QM840", c.storage, 2, c.size);
    ASSERT_EQ(big.size(), c.size);
    st.WriteImage("big.rfw", big);
    const ToolResult r = st.Run({"-f", "-write", "big.rfw"});
    EXPECT_TRUE(FailedWith(r, 1702)) << r.out;
    EXPECT_TRUE(ReadFile(file) == before);
    const ToolResult v = st.Run({"-f", "-verify", "fw.rfw"});
    EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;
  }
}

// An erase empties the EEPROM the image names (its length), or, without a
// readable image, the EEPROM the program directory's image for the chip is
// built for (as far as its addressing reaches); a verify then fails.
TEST(EepromErase, EmptiesTheEepromAndVerifyThenFails) {
  for (const char* storage : {"EEPROM8", "EEPROM16"}) {
    for (bool named : {true, false}) {
      SCOPED_TRACE(std::string(storage) + (named ? " named image" : " no image"));
      Station st;
      st.Bench(BenchDevice("QM840", storage));
      const std::vector<uint8_t> image = ModelImage("QM840", storage);
      st.WriteImage("fw.rfw", image);
      ASSERT_TRUE(Passed(st.Run({"-f", "-write", "fw.rfw"}), "Write fw pass!"));

      const ToolResult e = st.Run({"-f", "-erase", named ? "fw.rfw" : "missing.rfw"});
      EXPECT_TRUE(Passed(e, "Erase pass!")) << e.out;
      const std::vector<uint8_t> eeprom = ReadFile(st.state() / StorageFile(storage));
      const size_t erased = named ? image.size() : eeprom.size();
      ASSERT_GE(eeprom.size(), erased);
      EXPECT_TRUE(std::all_of(eeprom.begin(), eeprom.begin() + erased, [](uint8_t b) { return b == 0xFF; }));

      const ToolResult v = st.Run({"-f", "-verify", "fw.rfw"});
      EXPECT_TRUE(FailedWith(v, 1709)) << v.out;
    }
  }
}

// Without a readable image and with two images in the program directory
// that fit the chip, which storage the erase is for cannot be told: nothing
// is erased, and standard error names both images.
TEST(EepromErase, TwoFittingImagesAndNoneNamedEraseNothing) {
  Station st;
  st.Bench(BenchDevice("QM840", "EEPROM16"));
  const std::vector<uint8_t> image = ModelImage("QM840", "EEPROM16");
  st.WriteImage("fw.rfw", image);
  ASSERT_TRUE(Passed(st.Run({"-f", "-write", "fw.rfw"}), "Write fw pass!"));
  st.WriteImage("fw_old.rfw", image);
  const std::vector<uint8_t> before = ReadFile(st.state() / StorageFile("EEPROM16"));

  const ToolResult e = st.Run({"-f", "-erase", "missing.rfw"});
  EXPECT_TRUE(FailedWith(e, 1530)) << e.out;
  EXPECT_NE(e.out.find("Get IC Info Fail"), std::string::npos) << e.out;
  EXPECT_NE(e.err.find("fits this chip (QM840): fw.rfw, fw_old.rfw"), std::string::npos) << e.err;
  EXPECT_TRUE(ReadFile(st.state() / StorageFile("EEPROM16")) == before);
}

// An OTP cannot be erased: an erase naming an OTP image is refused as not
// supported and the OTP keeps what it holds.
TEST(OtpErase, IsRefusedAndTheOtpKeepsItsData) {
  Station st;
  st.Bench(BenchDevice("QM840", "OTP"));
  st.WriteImage("fw.rfw", ModelImage("QM840", "OTP"));
  ASSERT_TRUE(Passed(st.Run({"-f", "-write", "fw.rfw"}), "Write fw pass!"));
  const std::vector<uint8_t> before = ReadFile(st.state() / StorageFile("OTP"));

  const ToolResult e = st.Run({"-f", "-erase", "fw.rfw"});
  EXPECT_TRUE(FailedWith(e, 1500)) << e.out;
  EXPECT_NE(e.out.find("Erase fail!"), std::string::npos) << e.out;
  EXPECT_TRUE(ReadFile(st.state() / StorageFile("OTP")) == before);
}

}  // namespace
}  // namespace e2e
