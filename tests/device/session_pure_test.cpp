/*
 * Checks two pure helpers of the device session against tables of fixed inputs. ResetArgumentSent
 * is a table of argument, vendor-path flag and the value expected on the wire.
 * OTPFirmwareVersionOf reads eight bytes from a 2048-byte area and is checked for the text it
 * builds and the five-word record it fills.
 */
#include <gtest/gtest.h>

#include <memory>

#include "device/reopen.h"
#include "device/session.h"

using namespace device;

namespace {

// Off the vendor path only 0 and 1 trade places and every other argument goes through unchanged.
// On the vendor path every listed argument, 0 and 1 included, goes through unchanged.
TEST(ResetArgumentSent, ExtensionUnitSwapsNormalAndUpdateVendorPathsPassThrough) {
  struct Case {
    uint32_t argument;
    bool vendorPath;
    uint32_t sent;
  } cases[] = {
      {0, false, 1}, {1, false, 0}, {2, false, 2}, {3, false, 3}, {5, false, 5}, {6, false, 6},
      {0, true, 0},  {1, true, 1},  {2, true, 2},  {5, true, 5},  {6, true, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResetArgumentSent(c.argument, c.vendorPath), c.sent) << c.argument << " vendor " << c.vendorPath;
}

TEST(OTPFirmwareVersion, TextAndRecordFromTheVersionBytes) {
  uint8_t area[2048] = {};
  const uint8_t version[8] = {0x21, 0x34, 0x12, 0x78, 0x00, 0x05, 0xAB, 0xCD};
  // The eight version bytes sit at offset 283 of the area, and every other byte stays zero.
  std::copy(version, version + 8, area + 283);
  std::string text;
  uint32_t record[5] = {};
  OTPFirmwareVersionOf(area, text, record);
  // The text is the sixteen hex digits of the bytes, split into fields of 1, 3, 4, 4 and 4 digits.
  // So 0x21 gives "2" and starts "134" with 0x34. The record holds the same fields as numbers.
  EXPECT_EQ(text, "2.134.1278-0005.ABCD");
  EXPECT_EQ(record[0], 2u);
  EXPECT_EQ(record[1], 0x134u);
  EXPECT_EQ(record[2], 0x1278u);
  EXPECT_EQ(record[3], 0x0005u);
  EXPECT_EQ(record[4], 0xABCDu);
}

// An area filled with 0xBB still gives text, made of B digits, but the record is zeroed. The
// record starts as all ones so that the clearing shows.
TEST(OTPFirmwareVersion, BlankOrUnwrittenOtpGivesAZeroRecord) {
  for (uint8_t fill : {uint8_t{0xBB}, uint8_t{0x00}}) {
    uint8_t area[2048];
    std::fill(area, area + sizeof area, fill);
    std::string text;
    uint32_t record[5] = {1, 1, 1, 1, 1};
    OTPFirmwareVersionOf(area, text, record);
    EXPECT_EQ(text, fill == 0xBB ? "B.BBB.BBBB-BBBB.BBBB" : "0.000.0000-0000.0000");
    for (uint32_t v : record) EXPECT_EQ(v, 0u);
  }
}

}  // namespace
