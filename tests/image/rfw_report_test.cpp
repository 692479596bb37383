// The engineers' report: exit codes and what an image fits.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "image/area_bytes.h"
#include "image/rfw_builder.h"
#include "image/rfw_report.h"
#include "settings/ic_catalogue.h"

using namespace image;
using namespace image_test;

namespace {

class RfwReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::SetIniType(0);
    settings::ResetCatalogueState();
  }
  void TearDown() override { settings::ResetCatalogueState(); }
};

TEST_F(RfwReportTest, SampleImageFitsItsModel) {
  RfwDescription d;
  d.icType = 25;
  d.bankCopyInfo = 0x5A;
  d.serial = "S1";
  Bytes img;
  ASSERT_TRUE(BuildRfwImage(d, img));
  std::string out;
  EXPECT_EQ(ReportImage(img, out), kReportClean);
  EXPECT_NE(out.find("area at 0x0F000"), std::string::npos);
  EXPECT_NE(out.find("BankCopyInfo   0x5A"), std::string::npos);
  EXPECT_NE(out.find("CDescStringSN"), std::string::npos);
  EXPECT_NE(out.find("fits: QM850\n"), std::string::npos);
  EXPECT_NE(out.find("storage kind: FLASH"), std::string::npos);
}

TEST_F(RfwReportTest, CorruptAndMissingAreas) {
  Bytes area = Area(0x60, 21, {HWAP(0x0840, 1), VidPid(1, 2, 3)});
  std::string out;
  EXPECT_EQ(ReportImage(area, out), kReportClean);
  EXPECT_NE(out.find("storage kind: OTP"), std::string::npos);
  EXPECT_NE(out.find("fits: QM840\n"), std::string::npos);
  area[5] = 30;
  out.clear();
  EXPECT_EQ(ReportImage(area, out), kReportCorrupt);
  EXPECT_NE(out.find("Config file corrupted"), std::string::npos);
  out.clear();
  EXPECT_EQ(ReportImage(Bytes(0x10000, 0xFF), out), kReportNoArea);
  out.clear();
  EXPECT_EQ(ReportImage(Bytes(), out), kReportNoArea);
}

TEST_F(RfwReportTest, AreaIsNamedWhereTheToolReadsIt) {
  // A blank marker at the catalogue's address: the tool reads the area there
  // and does not fall back to the signed area at the image start.
  const Bytes area = Area(0x55, 21, {HWAP(0x0840, 1), Str(3, "AT0")});
  const Bytes blank = Area(0xFF, 21, {HWAP(0x0840, 1), Str(3, "BLANK")}, 2, 0x5A);
  Bytes img = Image(0x10000, 0, area);
  std::copy(blank.begin(), blank.end(), img.begin() + 0xF000);
  std::string out;
  ReportImage(img, out);
  EXPECT_NE(out.find("area at 0x0F000"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"AT0\""), std::string::npos) << out;

  // Without it the area at the start is the one both take.
  out.clear();
  EXPECT_EQ(ReportImage(Image(0x10000, 0, area), out), kReportClean);
  EXPECT_NE(out.find("area at 0x00000"), std::string::npos) << out;
  EXPECT_NE(out.find("takes: QM820 QM840"), std::string::npos) << out;
}

}  // namespace
