// The programmer slot: a rebuilt programmer continues from its predecessor's
// saved state, and what one job left behind belongs to its own slot and
// programmer only.
#include "flows/programmer.h"

#include <gtest/gtest.h>

#include "flows/env.h"

namespace flows {
namespace {

TEST(ProgrammerSlot, ARebuildCarriesTheStateOfItsOwnSlotOnly) {
  ProgrammerSlot a, b;
  ASSERT_NE(a.Rebuild(core::StorageKind::FLASH, 0), nullptr);
  a.Current()->m_strOtpUsage = "used 12%";
  a.Current()->m_image.SetImagePath("/station/a.rfw");

  CDevFlow* otp = a.Rebuild(core::StorageKind::OTP, 0);
  ASSERT_NE(dynamic_cast<COTPInfo_USB*>(otp), nullptr);
  EXPECT_EQ(otp->m_strOtpUsage, "used 12%");
  EXPECT_EQ(otp->m_image.ImagePath(), "/station/a.rfw");

  // No driver for another bus: no programmer, but the save area stays.
  EXPECT_EQ(a.Rebuild(core::StorageKind::FLASH, 1), nullptr);
  ASSERT_NE(a.Rebuild(core::StorageKind::EEPROM16, 0), nullptr);
  EXPECT_EQ(a.Current()->m_strOtpUsage, "used 12%");

  ASSERT_NE(b.Rebuild(core::StorageKind::FLASH, 0), nullptr);
  EXPECT_EQ(b.Current()->m_strOtpUsage, "");
  EXPECT_EQ(b.Current()->m_image.ImagePath(), "");

  a.Reset();
  EXPECT_EQ(a.Current(), nullptr);
  ASSERT_NE(a.Rebuild(core::StorageKind::FLASH, 0), nullptr);
  EXPECT_EQ(a.Current()->m_strOtpUsage, "");
}

// The block the builder published (its kind decides the directory entry's
// type) lives with the OTP programmer: a rebuilt programmer, or another one,
// starts without the last job's block.
TEST(ProgrammerSlot, ThePublishedOtpBlockBelongsToOneProgrammer) {
  ProgrammerSlot slot;
  auto* first = dynamic_cast<COTPInfo_USB*>(slot.Rebuild(core::StorageKind::OTP, 0));
  ASSERT_NE(first, nullptr);
  first->PublishedOtpBlock().kind = kOtpKindCode;
  first->PublishedOtpBlock().bytes.assign(64, 0x5A);
  COTPInfo_USB other;
  EXPECT_EQ(other.PublishedOtpBlock().kind, kOtpKindNone);

  auto* next = dynamic_cast<COTPInfo_USB*>(slot.Rebuild(core::StorageKind::OTP, 0));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->PublishedOtpBlock().kind, kOtpKindNone);
  EXPECT_TRUE(next->PublishedOtpBlock().bytes.empty());
}

}  // namespace
}  // namespace flows
