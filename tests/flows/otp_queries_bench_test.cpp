// The OTP layout queries on a bench OTP prepared byte by byte.
#include "core/status.h"
#include "flows/env.h"
#include "flows/otp_layout.h"
#include "flows_bench.h"

namespace flows_test {
namespace {

class OtpQueries : public FlowsBench {
 protected:
  void SetUp() override {
    FlowsBench::SetUp();
    Add(Device("QM840", sim::StorageKind::Otp));
    Install();
    p_ = OpenProgrammer(core::StorageKind::OTP);
    ASSERT_NE(p_, nullptr);
  }
  // Writes directory entry k as its five raw bytes: address and length big-endian, then the type.
  // For example, Entry(1, 0x0800, 0x0100, 0xAA) stores 08 00 01 00 AA at VdEntryAddr(1).
  void Entry(int k, uint16_t addr, uint16_t len, uint8_t type) {
    std::vector<uint8_t>& otp = Storage(0);
    uint32_t a = flows::VdEntryAddr(k);
    otp[a] = static_cast<uint8_t>(addr >> 8);
    otp[a + 1] = static_cast<uint8_t>(addr);
    otp[a + 2] = static_cast<uint8_t>(len >> 8);
    otp[a + 3] = static_cast<uint8_t>(len);
    otp[a + 4] = type;
  }
  // Writes ECC record n as address big-endian, value, then flag, counting from 0x3FBC. Ecc(1, ...)
  // therefore lands at 0x3FC0.
  void Ecc(int n, uint16_t addr, uint8_t value, uint8_t flag) {
    std::vector<uint8_t>& otp = Storage(0);
    uint32_t a = 0x3FBC + 4 * n;
    otp[a] = static_cast<uint8_t>(addr >> 8);
    otp[a + 1] = static_cast<uint8_t>(addr);
    otp[a + 2] = value;
    otp[a + 3] = flag;
  }
  flows::CDevFlow* p_ = nullptr;
};

TEST_F(OtpQueries, BlankOtp) {
  EXPECT_EQ(p_->MP_OTPGetCodeSize(0x55), 0u);
  EXPECT_EQ(p_->MP_OTPGetCodeSizeEx(), 0u);
  EXPECT_EQ(p_->MP_OTPGetCodeAddr(0), 0u);
  EXPECT_EQ(p_->MP_OTPGetRemainVDBlock(), 16u);
  EXPECT_EQ(p_->MP_OTPGetLastVDIndex(), 0);
  EXPECT_EQ(p_->MP_OTPGetUsage(), 0u);
  EXPECT_EQ(p_->m_strOtpUsage, "Used OTP Space: 0.00 KB, Remain OTP Space: 15.84 KB.");
}

// Entry 2 supersedes entry 0 for type 0x55, and three used entries leave 16 - 3 = 13. Usage is
// 0xF00, which is 0x900 + 0x600, the end of the highest block.
TEST_F(OtpQueries, NewestEntryWinsAndRemainingEntriesCount) {
  Entry(0, 0x0000, 0x0800, 0x55);
  Entry(1, 0x0800, 0x0100, 0xAA);
  Entry(2, 0x0900, 0x0600, 0x55);
  EXPECT_EQ(p_->MP_OTPGetCodeSize(0x55), 0x600u);
  EXPECT_EQ(p_->MP_OTPGetCodeSize(0xAA), 0x100u);
  EXPECT_EQ(p_->MP_OTPGetCodeAddr(0x600), 0x900u);
  EXPECT_EQ(p_->MP_OTPGetCodeAddr(0x100), 0x800u);
  EXPECT_EQ(p_->MP_OTPGetRemainVDBlock(), 13u);
  EXPECT_EQ(p_->MP_OTPGetLastVDIndex(), 2);
  EXPECT_EQ(p_->MP_OTPGetUsage(), 0xF00u);

  // Only entry 15 is newly used, and entries 3..14 are still blank. The result of 0 shows that
  // remaining entries are counted above the newest used one.
  Entry(15, 0x1000, 0x10, 0xCC);
  EXPECT_EQ(p_->MP_OTPGetRemainVDBlock(), 0u);
}

// The retired entry claims 0 + 0xFFFF bytes, so the text shows 64.00 KB used against the 15.84 KB
// data area, leaving a negative remainder.
TEST_F(OtpQueries, RetiredTopEntryClaimsMoreThanTheDataArea) {
  Entry(0, 0x0000, 0x0800, 0x55);
  Entry(1, 0x0000, 0xFFFF, 0xFF);
  EXPECT_EQ(p_->MP_OTPGetCodeSizeEx(), 0xFFFFu);
  // Retired entries are not code: the plain lookup skips them.
  EXPECT_EQ(p_->MP_OTPGetCodeAddr(0xFFFF), 0u);
  EXPECT_EQ(p_->MP_OTPGetCodeAddrEx(0xFFFF), 0u);
  EXPECT_EQ(p_->MP_OTPGetUsage(), 0xFFFFu);
  EXPECT_EQ(p_->m_strOtpUsage, "Used OTP Space: 64.00 KB, Remain OTP Space: -48.16 KB.");
}

TEST_F(OtpQueries, RepairRecordInvalidatesTheEntriesItTouches) {
  for (int k = 0; k < 6; ++k) Entry(k, static_cast<uint16_t>(0x100 * k), 0x10, 0x55);
  uint16_t a = flows::VdEntryAddr(5);
  // The in-force record targets the first byte of entry 5 itself, so entry 5 counts as touched.
  Ecc(1, a, 0x12, 0x5A);
  // Entries starting at A, A-1 .. A-4 contain A; the entry starting at A+1 does not.
  for (int off = 0; off <= 4; ++off) EXPECT_EQ(p_->MP_OTPBlockValid(static_cast<uint32_t>(a - off)), 0) << off;
  EXPECT_EQ(p_->MP_OTPBlockValid(static_cast<uint32_t>(a + 1)), 1);
  EXPECT_EQ(p_->MP_OTPBlockValid(static_cast<uint32_t>(a - 5)), 1);
  // The newest entry is touched by the record: the one below it is the last valid one.
  EXPECT_EQ(p_->MP_OTPGetLastVDIndex(), 4);
}

}  // namespace
}  // namespace flows_test
