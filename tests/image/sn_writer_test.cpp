// Serial-number patching, byte for byte.
#include <gtest/gtest.h>

#include "image/area_bytes.h"
#include "image/sn_writer.h"

using namespace image;
using namespace image_test;

namespace {

// The first value is the area's offset, which the refusals test calls ConfigAddress. The third is
// where the two-byte tag goes, and the last is the SN Function switch that each test overrides per
// case.
const SNTarget kFlash840{0xF000, 4096, 0xEFFE, false};
// The area lies at the image start. The area-at-zero test shows that such an image then gets
// neither the tag nor a new storage code.
const SNTarget kOtp{0, 4096, 0xEFFE, false};

Bytes FlashImage(const Bytes& area) { return Image(0x10000, 0xF000, area, 0x21); }

// The image expected after a rewrite: code kept, tag set, area replaced and
// the rest of the configuration region 0xFF.
Bytes ExpectedFlash(const Bytes& original, const Bytes& newArea) {
  // Everything from 0xF000 becomes 0xFF before the new area is laid in. A rewrite must leave no
  // bytes of the old, possibly longer, list behind it.
  Bytes e = original;
  std::fill(e.begin() + 0xF000, e.end(), 0xFF);
  std::copy(newArea.begin(), newArea.end(), e.begin() + 0xF000);
  e[0xEFFE] = 0x55;
  e[0xEFFF] = 0xAA;
  return e;
}

struct SNCase {
  const char* name;
  Bytes area;         // the image's area (IC type 21)
  uint8_t target;     // 3 serial number, 1 manufacturer
  bool snFunction;
  std::string serial;
  Bytes expectedArea;
};

// Every expected area also differs from its input outside the string. The header code 0x30 becomes
// 0x55 and HWAP's 0x1234 becomes 0x0840, while HWAP's second value and all other records stay as
// read. A record that is replaced keeps its place, and a missing one is added after the last
// record.
TEST(WriteSNDescriptor, FlashImagesByteForByte) {
  const Bytes head = Cat({HWAP(0x1234, 0x105C), ByteInfo(8, 0xD2)});
  const SNCase cases[] = {
      {"replaces the serial number",
       Area(0x30, 21, {HWAP(0x1234, 0x105C), ByteInfo(8, 0xD2), Str(1, "Maker"), Str(3, "OLD-0001"), VidPid(1, 2, 3)}),
       3, false, "SN-42",
       Area(0x55, 21, {HWAP(0x0840, 0x105C), ByteInfo(8, 0xD2), Str(1, "Maker"), Str(3, "SN-42"), VidPid(1, 2, 3)})},
      {"appends one when there is none",
       Area(0x30, 21, {HWAP(0x1234, 0x105C), ByteInfo(8, 0xD2), Str(1, "Maker"), VidPid(1, 2, 3)}), 3, false, "A1",
       Area(0x55, 21, {HWAP(0x0840, 0x105C), ByteInfo(8, 0xD2), Str(1, "Maker"), VidPid(1, 2, 3), Str(3, "A1")})},
      {"SN Address 0 targets the manufacturer string",
       Area(0x30, 21, {HWAP(0x1234, 0x105C), Str(1, "Maker"), Str(3, "KEEP")}), 1, true, "U7",
       Area(0x55, 21, {HWAP(0x0840, 0x105C), Str(1, "U7"), Str(3, "KEEP")})},
      {"manufacturer string appended", Area(0x30, 21, {HWAP(0x1234, 0x105C), Str(3, "KEEP")}), 1, false, "U7",
       Area(0x55, 21, {HWAP(0x0840, 0x105C), Str(3, "KEEP"), Str(1, "U7")})},
      {"SN Function prefixes 0x07", Area(0x30, 21, {HWAP(0x1234, 0x105C), Str(3, "OLD")}), 3, true, "77",
       Area(0x55, 21, {HWAP(0x0840, 0x105C), Str(3, "\x07" "77")})},
      {"empty serial gives S = 2", Area(0x30, 21, {HWAP(0x1234, 0x105C), Str(3, "OLD")}), 3, false, "",
       Area(0x55, 21, {HWAP(0x0840, 0x105C), Str(3, "")})},
      {"descriptor type byte stays as read", Area(0x30, 21, {HWAP(0x1234, 0x105C), Str(3, "OLD", 0x09)}), 3, false,
       "N", Area(0x55, 21, {HWAP(0x0840, 0x105C), Str(3, "N", 0x09)})},
      {"48 bytes fit", Area(0x30, 21, {HWAP(0x1234, 0x105C)}), 3, false, std::string(48, 'x'),
       Area(0x55, 21, {HWAP(0x0840, 0x105C), Str(3, std::string(48, 'x'))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes img = FlashImage(c.area);
    const Bytes original = img;
    SNTarget t = kFlash840;
    t.snFunction = c.snFunction;
    uint32_t written = 0;
    // A return of 1 means the area was rewritten, and written gives the new area's full length in
    // bytes.
    ASSERT_EQ(WriteSNDescriptor(img, c.serial, c.target, t, written), 1);
    // Comparing whole images also proves that the bytes below 0xF000 were not touched.
    EXPECT_EQ(img, ExpectedFlash(original, c.expectedArea));
    EXPECT_EQ(written, c.expectedArea.size());
  }
}

// Each refusal returns 0 and must leave every byte as it was, so no partial rewrite ever reaches
// the image.
TEST(WriteSNDescriptor, RefusalsLeaveTheImageUnchanged) {
  struct Case {
    const char* name;
    Bytes img;
    std::string serial;
    bool snFunction;
    SNTarget target;
  };
  const Bytes area = Area(0x30, 21, {HWAP(0x1234, 0x105C), Str(3, "OLD")});
  Bytes corrupt = area;
  corrupt[5] = 40;  // more records due than the bytes hold
  // The text after any prefix may be 48 bytes. Forty-nine is refused whether the string is
  // replaced or appended, and 48 plus the SN Function's 0x07 prefix also makes 49.
  const Case cases[] = {
      {"49 bytes", FlashImage(area), std::string(49, 'x'), false, kFlash840},
      {"48 bytes and the prefix", FlashImage(area), std::string(48, 'x'), true, kFlash840},
      {"49 bytes appended", FlashImage(Area(0x30, 21, {HWAP(1, 1)})), std::string(49, 'x'), false, kFlash840},
      {"corrupt area", Image(0xF000 + corrupt.size(), 0xF000, corrupt), "SN", false, kFlash840},
      {"image not longer than ConfigAddress", Image(0xF000, 0, area), "SN", false, kFlash840},
      {"no room for 128 spare bytes", Image(0xF000 + 0x40, 0xF000, area), "SN", false, kFlash840},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes img = c.img;
    SNTarget t = c.target;
    t.snFunction = c.snFunction;
    uint32_t written = 0;
    EXPECT_EQ(WriteSNDescriptor(img, c.serial, 3, t, written), 0);
    EXPECT_EQ(img, c.img);
  }
}

// With the area at offset 0, the header keeps 0x60 and no tag is written. The chip identifier is
// still rewritten, and bytes past the new area stay 0xFF.
TEST(WriteSNDescriptor, AreaAtZeroGetsNoStorageCodeAndNoTag) {
  const Bytes area = Area(0x60, 21, {HWAP(0x1234, 0x105C), ByteInfo(8, 0xD2), Str(3, "OLD")});
  Bytes img(4096, 0xFF);
  std::copy(area.begin(), area.end(), img.begin());
  uint32_t written = 0;
  ASSERT_EQ(WriteSNDescriptor(img, "OTP-9", 3, kOtp, written), 1);
  const Bytes expected = Area(0x60, 21, {HWAP(0x0840, 0x105C), ByteInfo(8, 0xD2), Str(3, "OTP-9")});
  Bytes e(4096, 0xFF);
  std::copy(expected.begin(), expected.end(), e.begin());
  EXPECT_EQ(img, e);
  EXPECT_EQ(written, expected.size());
}

TEST(WriteSNDescriptor, CodeBlockMovesBehindTheRewrittenList) {
  const Bytes code = {0xC1, 0xC2, 0xC3};
  Bytes area = Area(0x30, 21, {HWAP(0x0840, 0x105C), CodeInfo(0x0F, 0, 3), Str(3, "AB")});
  // The byte 12 + 2 into the area is set to the list's end, where the three code bytes are
  // appended, so it acts as the code block's offset.
  area[12 + 2] = static_cast<uint8_t>(area.size());
  area.insert(area.end(), code.begin(), code.end());
  Bytes img = FlashImage(area);
  uint32_t written = 0;
  ASSERT_EQ(WriteSNDescriptor(img, "ABCDEF", 3, kFlash840, written), 1);
  // Growing the serial from 2 to 6 characters lengthens the list by 4. The offset byte must follow
  // it to the new end, where the code bytes now lie.
  Bytes expected = Area(0x55, 21, {HWAP(0x0840, 0x105C), CodeInfo(0x0F, 0, 3), Str(3, "ABCDEF")});
  expected[12 + 2] = static_cast<uint8_t>(expected.size());
  expected.insert(expected.end(), code.begin(), code.end());
  EXPECT_EQ(Bytes(img.begin() + 0xF000, img.begin() + 0xF000 + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(written, expected.size());
}

// The second run finds the string record the first one appended and replaces it rather than adding
// another.
TEST(WriteSNDescriptor, SecondRunReplacesThePreviousUnitsNumber) {
  Bytes img = FlashImage(Area(0x30, 21, {HWAP(0x0840, 0x105C), Str(1, "Maker")}));
  uint32_t written = 0;
  ASSERT_EQ(WriteSNDescriptor(img, "UNIT-1", 3, kFlash840, written), 1);
  ASSERT_EQ(WriteSNDescriptor(img, "UNIT-2", 3, kFlash840, written), 1);
  const Bytes expected = Area(0x55, 21, {HWAP(0x0840, 0x105C), Str(1, "Maker"), Str(3, "UNIT-2")});
  EXPECT_EQ(Bytes(img.begin() + 0xF000, img.begin() + 0xF000 + static_cast<long>(expected.size())), expected);
  // The byte right after the expected area is 0xFF, so no second serial record follows.
  EXPECT_EQ(img[0xF000 + expected.size()], 0xFF);
}

}  // namespace
