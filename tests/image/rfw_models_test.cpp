// The generator's description of each catalogue model and storage kind.
#include <gtest/gtest.h>

#include "image/desc_area.h"
#include "image/rfw_models.h"

using namespace image;

namespace {

struct Expect {
  const char* model;
  const char* storage;
  size_t areaAt;      // where the area lies in the built image
  uint8_t code;       // header byte 0
  uint8_t icType;
  uint8_t partKind;
  uint16_t chipId;
};

TEST(RfwModels, LayoutAndIdentityOfEachModelAndStorage) {
  const Expect cases[] = {
      // The QM820 keeps its area at 0xAE00; flash areas say 0x55.
      {"QM820", "FLASH", 0xAE00, 0x55, 17, 2, 0x0820},
      {"QM840", "FLASH", 0xF000, 0x55, 21, 2, 0x0840},
      // EEPROM and OTP images are the area alone; an OTP image holding only
      // the configuration says so in its kind bits.
      {"QM820", "EEPROM8", 0, 0x11, 17, 2, 0x0820},
      {"QM880", "EEPROM16", 0, 0x12, 26, 2, 0x0880},
      {"QM842", "OTP", 0, 0x60, 24, 1, 0x0842},
      // The QM81 is a kind-23 chip with its own chip identifier.
      {"QM81", "FLASH", 0xF000, 0x55, 23, 2, 0x0081},
      {"QM81", "OTP", 0, 0x60, 23, 1, 0x0081},
      // A QM71 is found by the QM820 entry first when its image's area is at 0.
      {"QM71", "FLASH", 0xF000, 0x55, 27, 2, 0x0071},
      {"QM71", "EEPROM16", 0, 0x12, 17, 2, 0x0071},
      {"QM71", "OTP", 0, 0x60, 17, 1, 0x0071},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(std::string(e.model) + " " + e.storage);
    RfwDescription d;
    ASSERT_TRUE(DescribeModelImage(e.model, e.storage, "full", d));
    std::vector<uint8_t> img;
    ASSERT_TRUE(BuildRfwImage(d, img));
    CDescArea r;
    r.Open(img.data() + e.areaAt, img.size() - e.areaAt);
    ASSERT_TRUE(r.HasHeader());
    EXPECT_EQ(r.Header().signature, 0xA5);  // also the EEPROM boot tag at address 1
    EXPECT_EQ(r.Header().storageType, e.code);
    EXPECT_EQ(r.Header().icType, e.icType);
    EXPECT_EQ(r.Header().partKind, e.partKind);
    EXPECT_EQ(r.chipId, e.chipId);
    // A full image is the catalogue's code size; the area alone is just the area.
    EXPECT_EQ(img.size(), e.areaAt == 0 ? size_t{r.Header().areaLength} : size_t{0x10000});
  }
}

TEST(RfwModels, OtpKindBitsFollowTheCodeTheImageCarries) {
  RfwDescription d;
  ASSERT_TRUE(DescribeModelImage("QM840", "OTP", "full", d));
  EXPECT_EQ(d.partKind, 1);
  d.codeBlock = 64;
  SetOtpPartKind(d);
  EXPECT_EQ(d.partKind, 2);
  d.codeBlock = 0;
  d.smallCacheCode = 16;
  SetOtpPartKind(d);
  EXPECT_EQ(d.partKind, 2);
  ASSERT_TRUE(DescribeModelImage("QM840", "EEPROM16", "full", d));
  d.partKind = 5;
  SetOtpPartKind(d);
  EXPECT_EQ(d.partKind, 5);
}

TEST(RfwModels, UnknownModelStorageOrFormIsRefused) {
  RfwDescription d;
  EXPECT_FALSE(DescribeModelImage("QM999", "FLASH", "full", d));
  EXPECT_FALSE(DescribeModelImage("QM840", "NAND", "full", d));
  EXPECT_FALSE(DescribeModelImage("QM840", "FLASH", "8k", d));
  ASSERT_TRUE(DescribeModelImage("QM840", "FLASH", "16k", d));
  std::vector<uint8_t> img;
  ASSERT_TRUE(BuildRfwImage(d, img));
  EXPECT_EQ(img.size(), 0x4000u);
  EXPECT_EQ(img[0], 0x55);
  EXPECT_EQ(img[1], 0xA5);
}

}  // namespace
