// OTP record formats and the usage report arithmetic.
#include "flows/otp_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace flows {
namespace {

TEST(OtpLayout, RecordsAreBigEndian) {
  const uint8_t e[5] = {0x12, 0x34, 0x05, 0x67, 0x55};
  VdEntry v = VdEntry::Parse(e);
  EXPECT_EQ(v.addr, 0x1234);
  EXPECT_EQ(v.len, 0x0567);
  EXPECT_TRUE(v.used());
  const uint8_t r[4] = {0x3F, 0x71, 0xAB, 0x5A};
  EccRecord c = EccRecord::Parse(r);
  EXPECT_EQ(c.addr, 0x3F71);
  EXPECT_EQ(c.value, 0xAB);
  EXPECT_EQ(c.flag, kEccInForce);
  EXPECT_EQ(VdEntryAddr(15), kVdTopEntryAddr);
}

TEST(OtpLayout, UsageTexts) {
  EXPECT_EQ(OtpUsageText(0, false, 0), "Used OTP Space: 0.00 KB, Remain OTP Space: 15.84 KB.");
  EXPECT_EQ(OtpUsageText(2048, true, 7),
            "Used OTP Space: 2.00 KB Free OTP Space: 13.84 KB\nRemaining Programmable Times: 7.");
  // A retired entry of length 0xFFFF at 0 claims more than the data area.
  EXPECT_EQ(OtpUsageText(0xFFFF, false, 0), "Used OTP Space: 64.00 KB, Remain OTP Space: -48.16 KB.");
}

TEST(OtpLayout, RemainingTimes) {
  EXPECT_EQ(OtpRemainingTimes(0, 2048, 16), 7u);
  EXPECT_EQ(OtpRemainingTimes(0, 100, 16), 16u);  // capped at the free VD entries
  EXPECT_EQ(OtpRemainingTimes(0, 0, 16), 0u);
  // Unsigned wrap when used exceeds the data area: capped again.
  EXPECT_EQ(OtpRemainingTimes(0xFFFF, 2048, 3), 3u);
}

// Where the next block goes, from copies of the tables: the first free
// entry no record in force touches, behind the newest lower entry that holds
// a block.
TEST(OtpLayout, PlacementOfTheNextBlock) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> entries;        // from entry 0 up
    std::vector<std::pair<uint16_t, uint8_t>> records;  // address, flag
    int slot, predecessor;
    uint32_t start, freeEntries;
  };
  const Case cases[] = {
      {"blank", {}, {}, 0, -1, 0, 16},
      {"behind the newest block", {{0, 0, 1, 0, 0x55}, {1, 0, 0, 0x40, 0xAA}}, {}, 2, 1, 0x140, 14},
      {"a failure entry counts as a block", {{0, 0, 1, 0, 0x55}, {1, 0, 0, 0x21, 0xFF}}, {}, 2, 1, 0x121, 14},
      {"an entry retired whole holds no block", {{0, 0, 1, 0, 0x55}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {}, 2, 0, 0x100, 14},
      {"a record in force passes over a free entry", {{0, 0, 1, 0, 0x55}}, {{0x3F76, 0x5A}}, 2, 0, 0x100, 14},
      {"a withdrawn record does not", {{0, 0, 1, 0, 0x55}}, {{0x3F76, 0xFF}}, 1, 0, 0x100, 15},
      {"any record makes a predecessor untrusted", {{0, 0, 1, 0, 0x55}, {1, 0, 0, 0x40, 0xAA}}, {{0x3F79, 0xFF}}, 2, 0,
       0x100, 14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint8_t vd[kVdEntryLen * kVdEntryCount] = {};
    uint8_t ecc[kEccTableLen] = {};
    for (size_t i = 0; i < k.entries.size(); ++i)
      std::copy(k.entries[i].begin(), k.entries[i].end(), vd + kVdEntryLen * i);
    for (size_t n = 0; n < k.records.size(); ++n) {
      ecc[4 * n] = static_cast<uint8_t>(k.records[n].first >> 8);
      ecc[4 * n + 1] = static_cast<uint8_t>(k.records[n].first);
      ecc[4 * n + 3] = k.records[n].second;
    }
    const OtpPlacement plan = PlanOtpPlacement(vd, ecc);
    EXPECT_EQ(plan.slot, k.slot);
    EXPECT_EQ(plan.predecessor, k.predecessor);
    EXPECT_EQ(plan.start, k.start);
    EXPECT_EQ(plan.freeEntries, k.freeEntries);
  }
  // No free entry at all.
  uint8_t full[kVdEntryLen * kVdEntryCount];
  std::fill(std::begin(full), std::end(full), 0xFF);
  const uint8_t ecc[kEccTableLen] = {};
  EXPECT_EQ(PlanOtpPlacement(full, ecc).slot, -1);
}

TEST(OtpLayout, HalfWrittenRunsAndTheEndOfProgrammedData) {
  std::vector<uint8_t> b(64, 0);
  EXPECT_EQ(FindHalfWrittenRun(b.data(), 64), -1);
  EXPECT_EQ(ProgrammedLength(b.data(), 64), 0u);
  std::fill(b.begin() + 10, b.begin() + 17, 0x11);  // seven in a row
  EXPECT_EQ(FindHalfWrittenRun(b.data(), 64), -1);
  b[17] = 0x01;  // the eighth
  EXPECT_EQ(FindHalfWrittenRun(b.data(), 64), 10);
  EXPECT_EQ(FindHalfWrittenRun(b.data(), 17), -1);  // the run must lie inside the bytes given
  b[40] = 0x80;
  EXPECT_EQ(ProgrammedLength(b.data(), 64), 41u);
}

TEST(OtpLayout, RecordsInForceCorrectTheReadBackAsTheLoaderDoes) {
  uint8_t ecc[kEccTableLen] = {};
  const uint8_t recs[3][4] = {{0x01, 0x02, 0xAA, 0x5A}, {0x01, 0x05, 0xBB, 0xFF}, {0x01, 0x10, 0xCC, 0x5A}};
  for (int n = 0; n < 3; ++n) std::copy(recs[n], recs[n] + 4, ecc + 4 * n);
  std::vector<uint8_t> buf(0x10, 0x00);
  ApplyEccRecords(ecc, 0x100, 0x10, buf.data());
  EXPECT_EQ(buf[2], 0xAA);  // in force
  EXPECT_EQ(buf[5], 0x00);  // withdrawn
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 15);  // 0x110 lies behind the buffer
}

}  // namespace
}  // namespace flows
