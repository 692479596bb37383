// The generator's image of every catalogue model and storage kind, written
// and verified on a bench chip of that model as a test station does; and the
// verify of the chip kinds that keep their code away from flash offset 0.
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

constexpr size_t kTagAddress = 0xEFFE;
// ChipInfo 23 keeps image offset o at 0x10000 + o, ChipInfo 26 at the image
// length + o: for a 64 KiB image both start at 0x10000.
constexpr size_t kMappedBase = 0x10000;

std::string BenchDevice(const std::string& model, const std::string& storage) {
  return "[Device0]\nModel=" + model + "\nStorage=" + storage + "\n";
}

bool Passed(const ToolResult& r, const char* text) {
  return r.status == 0 && r.out.find(text) != std::string::npos;
}

bool FailedWith(const ToolResult& r, int code) {
  return r.status == (code & 0xFF) && r.out.find("Error code:" + std::to_string(code)) != std::string::npos;
}

struct ModelCase {
  std::string model;
  std::string storage;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.model << " " << c.storage; }

std::string CaseName(const ::testing::TestParamInfo<ModelCase>& info) {
  return info.param.model + "_" + info.param.storage;
}

std::vector<ModelCase> ModelCases() {
  std::vector<ModelCase> out;
  for (const settings::ChipModel& m : settings::kBuiltInCatalogue)
    for (const char* s : {"FLASH", "EEPROM8", "EEPROM16", "OTP"}) out.push_back({m.name, s});
  return out;
}

class ModelImages : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelImages, WriteThenVerify) {
  const ModelCase& c = GetParam();
  Station st;
  st.Bench(BenchDevice(c.model, c.storage));
  const std::vector<uint8_t> image = ModelImage(c.model, c.storage);
  st.WriteImage("fw.rfw", image);

  const ToolResult w = st.Run({"-f", "-write", "fw.rfw"});
  ASSERT_TRUE(Passed(w, "Write fw pass!")) << w.out;

  const ToolResult v = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelImages, ::testing::ValuesIn(ModelCases()), CaseName);

// The verify compares the image with the flash where the download put it.
class MappedVerify : public ::testing::TestWithParam<const char*> {};

TEST_P(MappedVerify, PassesAfterWriteAndFailsOnAChangedByteOfTheMappedCode) {
  Station st;
  st.Bench(BenchDevice(GetParam(), "FLASH"));
  const std::vector<uint8_t> image = ModelImage(GetParam(), "FLASH");
  st.WriteImage("fw.rfw", image);
  ASSERT_TRUE(Passed(st.Run({"-f", "-write", "fw.rfw"}), "Write fw pass!"));

  const std::filesystem::path flashFile = st.state() / "Device0.flash.bin";
  std::vector<uint8_t> flash = ReadFile(flashFile);
  ASSERT_GE(flash.size(), kMappedBase + image.size());
  // The code lies above 0x10000; flash offset 0 keeps what the chip had.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + kTagAddress, flash.begin() + kMappedBase));
  EXPECT_EQ(flash[0x100], 0xFF);

  ToolResult v = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;

  flash = ReadFile(flashFile);
  flash[kMappedBase + 0x100] ^= 0x01;
  WriteBytes(flashFile, std::string(flash.begin(), flash.end()));
  v = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(FailedWith(v, 41709 - 40000)) << v.out;

  // A dump still reads the raw flash from offset 0.
  const ToolResult d = st.Run({"-f", "-dumpspi", "spi.bin"});
  EXPECT_TRUE(Passed(d, "Dump SPI pass!")) << d.out;
  flash = ReadFile(flashFile);
  EXPECT_EQ(ReadFile(st.work() / "spi.bin"), std::vector<uint8_t>(flash.begin(), flash.begin() + 0x10000));
}

// QM832 and QM81: ChipInfo 23; QM880: ChipInfo 26.
INSTANTIATE_TEST_SUITE_P(Kinds23And26, MappedVerify, ::testing::Values("QM832", "QM81", "QM880"));

}  // namespace
}  // namespace e2e
