// The type 0x50 carry-over walks: found in a flash area, put into an image
// area in place or appended, and never taken from beyond the bytes given.
#include "flows/type50_carry.h"

#include <gtest/gtest.h>

namespace flows {
namespace {

// Area header: storage 0x55, signature 0xA5, kind/IC, length, count.
std::vector<uint8_t> Area(std::vector<std::vector<uint8_t>> descs, uint32_t size = 64) {
  std::vector<uint8_t> a(size, 0xFF);
  a[0] = 0x55;
  a[1] = 0xA5;
  a[2] = 0x02;
  a[5] = static_cast<uint8_t>(descs.size());
  uint32_t o = 6;
  for (auto& d : descs) {
    std::copy(d.begin(), d.end(), a.begin() + o);
    o += static_cast<uint32_t>(d.size());
  }
  a[3] = static_cast<uint8_t>(o);
  a[4] = static_cast<uint8_t>(o >> 8);
  return a;
}

TEST(Type50Carry, FindsFirstLongFormPayload) {
  auto a = Area({{6, 0x2F, 0x40, 0x08, 0x5C, 0x10}, {0xFF, 0x50, 7, 0, 'a', 'b', 'c'}, {0xFF, 0x50, 5, 0, 'z'}});
  std::vector<uint8_t> p;
  ASSERT_TRUE(FindType50Payload(a.data(), static_cast<uint32_t>(a.size()), p));
  EXPECT_EQ(p, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(Type50Carry, RefusesWhatDoesNotFit) {
  std::vector<uint8_t> p;
  // A payload longer than 16 bytes is not carried.
  std::vector<uint8_t> big = {0xFF, 0x50, 21, 0};
  big.resize(21, 'x');
  auto a = Area({big});
  EXPECT_FALSE(FindType50Payload(a.data(), static_cast<uint32_t>(a.size()), p));
  // A length that runs past the bytes read.
  auto b = Area({{0xFF, 0x50, 0x00, 0x10}}, 16);
  EXPECT_FALSE(FindType50Payload(b.data(), static_cast<uint32_t>(b.size()), p));
  // A count larger than the descriptors present runs into 0xFF filler, then the end.
  auto c = Area({{4, 0x01, 'a', 'b'}}, 16);
  c[5] = 9;
  EXPECT_FALSE(FindType50Payload(c.data(), static_cast<uint32_t>(c.size()), p));
}

TEST(Type50Carry, OverwritesInPlaceOrAppends) {
  auto a = Area({{6, 0x2F, 0x40, 0x08, 0x5C, 0x10}, {0xFF, 0x50, 6, 0, 0, 0}, {3, 0x08, 0xD2}});
  ASSERT_TRUE(PutType50(a.data(), static_cast<uint32_t>(a.size()), {'S', 'N'}));
  EXPECT_EQ(a[12 + 4], 'S');
  EXPECT_EQ(a[12 + 5], 'N');
  EXPECT_EQ(a[5], 3);

  auto b = Area({{6, 0x2F, 0x40, 0x08, 0x5C, 0x10}});
  ASSERT_TRUE(PutType50(b.data(), static_cast<uint32_t>(b.size()), {1, 2, 3}));
  EXPECT_EQ(b[5], 2);
  EXPECT_EQ(b[12], 0xFF);
  EXPECT_EQ(b[13], 0x50);
  EXPECT_EQ(b[14], 7);
  EXPECT_EQ(b[15], 0);
  EXPECT_EQ(b[18], 3);
  EXPECT_EQ(b[3], 19);  // the area length covers the appended record
  std::vector<uint8_t> p;
  ASSERT_TRUE(FindType50Payload(b.data(), static_cast<uint32_t>(b.size()), p));
  EXPECT_EQ(p, (std::vector<uint8_t>{1, 2, 3}));

  // An existing record of another size is left alone rather than overrun its neighbours.
  auto c = Area({{0xFF, 0x50, 6, 0, 0, 0}, {3, 0x08, 0xD2}});
  EXPECT_FALSE(PutType50(c.data(), static_cast<uint32_t>(c.size()), {1, 2, 3, 4}));
  EXPECT_EQ(c[6 + 6], 3);
}

}  // namespace
}  // namespace flows
