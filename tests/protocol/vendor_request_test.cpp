// Vendor requests: the setup-packet encodings, the 4096-byte pieces, the
// erase-chip time-out that stays, the sector-erase wait and the failure trace.
#include "protocol/vendor_request.h"

#include <gtest/gtest.h>

#include "live_bench.h"

namespace {

using protocol::CVendorRequestV2;

TEST(VendorSetupEncoding, EveryEncodingPlacesAddressLengthAndByte) {
  struct Case {
    const char* name;
    protocol::VendorSetup got;
    uint16_t value, index, length;
  } cases[] = {
      {"addressed", protocol::EncodeAddressed(0x12345, 0x100), 0x0100, 0x2345, 0x0100},
      {"addressed, high length", protocol::EncodeAddressed(0xF0000, 0x31000), 0x3F00, 0x0000, 0x1000},
      {"addressed with byte", protocol::EncodeAddressedWithByte(0x12345, 0x10, 0x03), 0x0103, 0x2345, 0x0010},
      {"length only", protocol::EncodeLengthOnly(0x21234), 0x2000, 0, 0x1234},
      {"value only", protocol::EncodeValueOnly(0x7F), 0x007F, 0, 0},
      {"flash write", protocol::EncodeFlashWrite(0x7A1234, 0x100), 0x7A00, 0x1234, 0x0100},
      {"flash read", protocol::EncodeFlashRead(0x7A1234, 0x100, 0x0B), 0x7A0B, 0x1234, 0x0100},
      {"register", protocol::EncodeRegister(0x11, 0x22, 0x33, 0x1FF), 0x0011, 0x3322, 0x00FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.value, c.value);
    EXPECT_EQ(c.got.index, c.index);
    EXPECT_EQ(c.got.length, c.length);
  }
}

class VendorLive : public prototest::LiveBench {
 protected:
  void SetUp() override {
    LiveBench::SetUp();
    vendor = std::make_unique<CVendorRequestV2>(target.get());
  }
  void TearDown() override {
    vendor.reset();
    LiveBench::TearDown();
  }
  std::vector<usb::SetupPacket> Setups() const {
    std::vector<usb::SetupPacket> s;
    for (const auto& t : *tap->log) s.push_back(t.setup);
    return s;
  }
  std::unique_ptr<CVendorRequestV2> vendor;
};

TEST_F(VendorLive, A4096ByteReadIsOneRequestAnd4097AreTwo) {
  auto& flash = bench->GetChip(device).Flash()->Bytes();
  for (size_t i = 0; i < 0x3000; ++i) flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
  std::vector<uint8_t> buf(4097);
  uint32_t progress = 0;
  auto cb = [](void* ud, uint32_t bytes) { *static_cast<uint32_t*>(ud) += bytes; };

  ASSERT_EQ(vendor->SPI_SF_Read(0x1000, 4096, buf.data(), 0, cb, &progress), 0);
  ASSERT_EQ(Setups().size(), 1u);
  EXPECT_EQ(Setups()[0].bmRequestType, 0xC0);
  EXPECT_EQ(Setups()[0].bRequest, 0x2E);
  EXPECT_EQ(Setups()[0].wLength, 4096);

  tap->log->clear();
  ASSERT_EQ(vendor->SPI_SF_Read(0x1000, 4097, buf.data(), 0, cb, &progress), 0);
  auto s = Setups();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].wIndex, 0x1000);
  EXPECT_EQ(s[0].wLength, 4096);
  EXPECT_EQ(s[1].wIndex, 0x2000);
  EXPECT_EQ(s[1].wLength, 1);
  EXPECT_EQ(progress, 4096u + 4097u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), flash.begin() + 0x1000));
}

TEST_F(VendorLive, TheAddressGoesIntoValueAndIndex) {
  std::vector<uint8_t> buf(0x100);
  ASSERT_EQ(vendor->NorFlash_Read(0x12345, 0x100, buf.data(), nullptr, nullptr), 0);
  auto s = Setups();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].bRequest, 0x2B);
  EXPECT_EQ(s[0].wValue, 0x0100);
  EXPECT_EQ(s[0].wIndex, 0x2345);
  EXPECT_EQ(s[0].wLength, 0x100);
}

TEST_F(VendorLive, TheEraseChipTimeOutStaysForLaterCalls) {
  EXPECT_EQ(vendor->EraseChipTimeout(), 5000u);
  ASSERT_EQ(vendor->SPI_SF_EraseChip(30000), 0);
  EXPECT_EQ(vendor->EraseChipTimeout(), 30000u);
  EXPECT_EQ(tap->log->back().timeoutMs, 30000u);
  EXPECT_EQ(tap->log->back().setup.bRequest, 0x32);
  // A sector erase is not affected.
  ASSERT_EQ(vendor->SPI_SF_EraseSector(0x10000, 0x10000), 0);
  EXPECT_EQ(tap->log->back().timeoutMs, 5000u);
}

TEST_F(VendorLive, SectorEraseWaitPollsUntilTheChipSaysDone) {
  EXPECT_EQ(static_cast<uint32_t>(vendor->SPI_SF_EraseSectorWait(0x1001, 0x1000, 1)), 0x80070057u);
  EXPECT_TRUE(tap->log->empty());

  uint64_t before = platform::CurrentClock().NowMs();
  ASSERT_EQ(vendor->SPI_SF_EraseSectorWait(0x20000, 0x10000, 1), 0);
  auto s = Setups();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0].bRequest, 0x35);
  EXPECT_EQ(s[0].wValue, 0x0200);
  size_t polls = s.size() - 1;
  EXPECT_LE(polls, 20u);
  for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].bRequest, 0x36);
  EXPECT_GE(platform::CurrentClock().NowMs() - before, (polls - 1) * 500);
  EXPECT_EQ(bench->GetChip(device).Flash()->Bytes()[0x20000], 0xFF);
}

class VendorFailing : public VendorLive {
  void Configure(sim::DeviceConfig& c) override {
    c.faults.failTransfer = 2;
    c.faults.failOutcome = sim::Outcome::Stall;
  }
};

TEST_F(VendorFailing, AFailedPieceStopsTheLoopAndTracesTheMappedError) {
  std::vector<uint8_t> buf(3 * 4096);
  int32_t r = vendor->NorFlash_Read(0, 3 * 4096, buf.data(), nullptr, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(r), 0x8007001Fu);
  EXPECT_EQ(Setups().size(), 2u);  // the third piece is never sent
  EXPECT_TRUE(Traced("CVendorRequestV2 SendRequest failed: 8007001f\n"));
}

TEST_F(VendorLive, RegisterRequestsAndUnsupportedSlots) {
  uint8_t buf[4] = {1, 2, 3, 4};
  ASSERT_EQ(vendor->Request6AWriteRead(0x11, 0x22, 0x33, 4, buf), 0);
  auto s = Setups();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].bmRequestType, 0x40);
  EXPECT_EQ(s[1].bmRequestType, 0xC0);
  for (const auto& p : s) {
    EXPECT_EQ(p.bRequest, 0x6A);
    EXPECT_EQ(p.wValue, 0x11);
    EXPECT_EQ(p.wIndex, 0x3322);
    EXPECT_EQ(p.wLength, 4);
  }
  tap->log->clear();
  ASSERT_EQ(vendor->Request70Set(2), 0);
  EXPECT_EQ(Setups()[0].wValue, 0x0205);

  const int32_t notImpl = static_cast<int32_t>(0x80004001u);
  uint8_t b[8];
  protocol::CVendorCmdCommon& cmd = *vendor;
  EXPECT_EQ(cmd.I2CRead(uint8_t{0x50}, 4u, b), notImpl);
  EXPECT_EQ(cmd.OTP_Read(0, 8, b), notImpl);
  EXPECT_EQ(cmd.I2CSuperRead(0x50, 4, b), notImpl);
  EXPECT_EQ(cmd.Reserved44(), notImpl);
}

}  // namespace
