// Sample images built from a description read back as described.
#include <gtest/gtest.h>

#include "image/desc_area.h"
#include "image/rfw_builder.h"

using namespace image;

namespace {

// With no chip identifier or EEP info in the description, the builder fills them in for IC type
// 24. It also adds two strings of its own ahead of the given serial and IAD, and sets the 0x55
// 0xAA tag just below the area at 0xF000.
TEST(RfwBuilder, FlashImageReadsBackAsDescribed) {
  RfwDescription d;
  d.icType = 24;
  d.serial = "SN-0001";
  d.iad = "Sample IAD";
  d.smallCacheCode = 40;
  d.codeBlock = 12;
  d.forceUpdateInfo = 0x10;
  std::vector<uint8_t> img;
  ASSERT_TRUE(BuildRfwImage(d, img));
  ASSERT_EQ(img.size(), 0x10000u);
  EXPECT_EQ(img[0xEFFE], 0x55);
  EXPECT_EQ(img[0xEFFF], 0xAA);
  EXPECT_EQ(img[0x1003], 0x01);
  EXPECT_EQ(img[0x1006], 0x01);

  CDescArea r;
  // The reader sees only the 4 KiB from 0xF000, where the flash area lies.
  r.Open(img.data() + 0xF000, 0x1000);
  EXPECT_EQ(r.Header().signature, 0xA5);
  EXPECT_EQ(r.Header().storageType, 0x55);
  EXPECT_EQ(r.Header().icType, 24);
  EXPECT_EQ(r.chipId, 0x0842);
  EXPECT_EQ(r.eepInfo, 0xD2);
  EXPECT_EQ(r.forceUpdateInfo, 0x10);
  std::vector<std::string> strings;
  uint16_t vid = 0;
  size_t code = 0, block = 0;
  // The callback picks out record kinds with dynamic_cast. Returning true continues the walk, so
  // Clean means every record parsed through to the end.
  EXPECT_EQ(r.Walk([&](CDescriptor& x, size_t, size_t) {
    if (auto* s = dynamic_cast<CDescString*>(&x)) strings.push_back(s->Text());
    if (auto* v = dynamic_cast<CDescVIDPID*>(&x)) vid = v->Vendor();
    if (auto* c = dynamic_cast<CDescSmallCachecode*>(&x)) code = c->Code().size();
    if (auto* c = dynamic_cast<CDescCodeInfo*>(&x)) block = c->Code().size();
    return true;
  }),
            CDescArea::WalkEnd::Clean);
  EXPECT_EQ(strings, (std::vector<std::string>{"Tarnel Sample", "Sample Codec", "SN-0001", "Sample IAD"}));
  EXPECT_EQ(vid, 0x1234);
  EXPECT_EQ(code, 40u);
  EXPECT_EQ(block, 12u);
}

TEST(RfwBuilder, AreaOnlyImagesAndChipIdOverride) {
  RfwDescription d;
  d.storageCode = 0x60;
  d.icType = 23;
  d.chipId = 0x0081;
  // With areaOnly and a zero image size, the image is the area alone, so its length equals the
  // header's areaLength.
  d.areaOnly = true;
  d.imageSize = 0;
  std::vector<uint8_t> img;
  ASSERT_TRUE(BuildRfwImage(d, img));
  CDescArea r;
  r.Open(img.data(), img.size());
  EXPECT_EQ(r.Header().areaLength, img.size());
  EXPECT_EQ(r.chipId, 0x0081);
  // A null callback still walks every record, checking only that the list ends cleanly.
  EXPECT_EQ(r.Walk(nullptr), CDescArea::WalkEnd::Clean);

  d.manufacturer = std::string(60, 'm');  // longer than a string record holds
  EXPECT_FALSE(BuildRfwImage(d, img));
}

}  // namespace
