// What the tool says of a chip and an image in catalogue models: the one
// computation behind the console's 1715 reason and the window's search
// report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/globals.h"
#include "image/image_record.h"
#include "image/rfw_builder.h"
#include "image/rfw_models.h"
#include "settings/ic_catalogue.h"

namespace {

class CatalogueModels : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    Reset();
  }
  static void Reset() {
    core::SetIniType(0);
    settings::ResetCatalogueState();
  }
  // File mode over a folder holding `files` (name, text).
  void FileMode(const std::vector<std::pair<std::string, std::string>>& files) {
    dir_ = std::filesystem::temp_directory_path() / ("tarnel_models_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const auto& [name, text] : files) std::ofstream(dir_ / name) << text;
    settings::ICTypeIni().SetDirectory(dir_.string());
    core::SetIniType(1);
  }
  std::filesystem::path dir_;
};

TEST_F(CatalogueModels, BuiltInEntriesAreNamedByTheirModels) {
  EXPECT_EQ(image::ChipModels(0x10, 0xE0), "QM832/QM81");
  EXPECT_EQ(image::ChipModels(0x10, 0x70), "QM820/QM71");
  EXPECT_EQ(image::ChipModels(0x12, 0x34), "");
  // The console asks on the chip's own variant: a QM832 image (chip 0832)
  // is not for the variant chip, which the window's answer, on either
  // variant, does not tell.
  EXPECT_EQ(image::ModelsOfImageKind(23, 0x0832, false), "QM832/QM81");
  EXPECT_EQ(image::ModelsOfImageKind(23, 0x0832, true), "");
  EXPECT_EQ(image::ModelsOfImageKind(21, 0x0840, false), "QM840");
  image::RfwDescription d;
  ASSERT_TRUE(image::DescribeModelImage("QM832", "FLASH", "full", d));
  std::vector<uint8_t> img;
  ASSERT_TRUE(image::BuildRfwImage(d, img));
  EXPECT_EQ(image::ModelsOfImage(img), "QM832/QM81");
}

// In file mode an entry is named by its file, whatever its place in the
// list: the console named the first eleven files by the built-in models.
TEST_F(CatalogueModels, FileEntriesAreNamedByTheirFiles) {
  const std::string text =
      "[Tarnel Config]\nIc Name=QM840\n[Camera_Register_00]\nICRegister1=0x10\nICRegister2=0xB0\nChipInfo=21\n"
      "[Vendor Info M1]\nConfigAddress=0xF000\n";
  FileMode({{"Alpha.INI", text}, {"beta.ini", text}, {"Other.ini", "[Tarnel Config]\n"}});
  EXPECT_EQ(image::ChipModels(0x10, 0xB0), "Alpha/beta");
  EXPECT_EQ(image::ModelsOfImageKind(21, 0x0840, false), "Alpha/beta");
  settings::CICTypeIni& c = settings::ICTypeIni();
  c.BuildCatalogueList();
  EXPECT_EQ(image::CatalogueEntryModel(c, 2), "beta");
  EXPECT_EQ(image::CatalogueEntryModel(c, 3), "");
}

}  // namespace
