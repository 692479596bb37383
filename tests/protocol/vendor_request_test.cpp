// Vendor requests: the setup-packet encodings, the 4096-byte pieces, the
// erase-chip time-out that stays, the sector-erase wait and the failure trace.
#include "protocol/vendor_request.h"

#include <gtest/gtest.h>

#include <functional>

#include "live_bench.h"

namespace {

using protocol::CVendorRequestV2;

// The encoders pack an address, a length and sometimes a byte into the three 16-bit setup fields.
// The addressed form puts address bits 0-15 in index, address bits 16-19 in value bits 8-11 and
// length bits 16-19 in value bits 12-15, so 0xF0000 with 0x31000 gives value 0x3F00, index 0 and
// length 0x1000. The flash forms put address bits 16-23 in value's high byte, so 0x7A1234 gives
// 0x7A00 and 0x1234. The register form keeps only the low byte of the length, so 0x1FF becomes
// 0x00FF.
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

// Each test gets a fresh CVendorRequestV2 over the FixedCommandDevice that LiveBench attached. It
// is destroyed before the base TearDown closes the proxy and removes the backend.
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
  // Returns every setup packet the tap has recorded since the log was last cleared, in the order
  // they were sent.
  std::vector<usb::SetupPacket> Setups() const {
    std::vector<usb::SetupPacket> s;
    for (const auto& t : *tap->log) s.push_back(t.setup);
    return s;
  }
  std::unique_ptr<CVendorRequestV2> vendor;
};

// Reads are cut into pieces of at most 4096 bytes, each sent as a 0xC0 request 0x2E. The flash is
// filled with i ^ (i >> 8), so every 256-byte page holds a different pattern and a misplaced piece
// would show in the final compare.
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

  // Clearing the log leaves only the second read's packets. The 4097 bytes from 0x1000 become a
  // 4096-byte piece at wIndex 0x1000 and a 1-byte piece at 0x2000. The callback adds each piece's
  // byte count to progress, which is never reset, so progress ends at 4096 from the first read
  // plus 4097 from the second.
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

// NorFlash_Read uses the addressed encoding, so 0x12345 splits into wValue 0x0100 and wIndex
// 0x2345.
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

// The time-out passed to SPI_SF_EraseChip starts at 5000 ms, is stored in the object and is given
// to the transfer itself. The sector erase afterwards still uses 5000 ms, so the stored value
// applies only to the chip erase.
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

// A start of 0x1001 with sector size 0x1000 is refused before any transfer, leaving the log empty.
// The aligned sector at 0x20000 sends one request 0x35 with wValue 0x0200, the address shifted
// right by 8. It then polls with request 0x36 until the chip reports done, at most 20 times. The
// virtual time that passes must be at least (polls - 1) * 500 ms, and afterwards the erased byte
// reads 0xFF.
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

// Every request of the table with fixed arguments: its request type and
// code, setup packet and, for writes, the bytes it sends.
TEST_F(VendorLive, EveryRequestCarriesItsSetupPacket) {
  struct Request {
    uint8_t type, request;
    uint16_t value, index, length;
  };
  struct Case {
    const char* name;
    std::function<void(CVendorRequestV2&)> run;
    std::vector<Request> requests;
    std::vector<uint8_t> sent;  // data of the last request, for writes
  };
  // buf and data are static so that the capture-less lambdas of the table can reach them. buf has
  // 64 bytes, which covers every read in the table.
  static uint8_t buf[64];
  static const uint8_t data[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                   0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  const std::vector<uint8_t> data16(data, data + 16);
  // Each case runs one call against a cleared log and lists every packet it must send.
  // GetDevStatus reads 13 bytes as two 8-byte requests, with wValue 2 and then 3. I2CGenRead and
  // I2CGenWrite keep only the low byte of 0x1A5 in wIndex. ResetToNewCode and ResetToUpdateFW keep
  // only the low byte of their argument in wValue. The erase cases send 16 bytes of 0xFF, and the
  // WriteTag cases send one byte 0xA5 with wIndex 1.
  const std::vector<Case> cases = {
      {"GetDevStatus", [](auto& v) { v.GetDevStatus(2, buf, 13); },
       {{0xC0, 0x07, 0x0002, 0, 8}, {0xC0, 0x07, 0x0003, 0, 8}}, {}},
      {"ReadIMem", [](auto& v) { v.ReadIMem(0x12345, 16, buf, nullptr, nullptr); }, {{0xC0, 0x23, 0x0100, 0x2345, 16}}, {}},
      {"WriteMem", [](auto& v) { v.WriteMem(0x12345, 16, data, nullptr, nullptr); }, {{0x40, 0x24, 0x0100, 0x2345, 16}},
       data16},
      {"ReadMem", [](auto& v) { v.ReadMem(0x12345, 16, buf, nullptr, nullptr); }, {{0xC0, 0x25, 0x0100, 0x2345, 16}}, {}},
      {"ReadCode", [](auto& v) { v.ReadCode(0x12345, 16, buf, nullptr, nullptr); }, {{0xC0, 0x26, 0x0100, 0x2345, 16}}, {}},
      {"ReadPhy", [](auto& v) { v.ReadPhy(0x12345, 16, buf); }, {{0xC0, 0x27, 0x0100, 0x2345, 16}}, {}},
      {"WritePhy", [](auto& v) { v.WritePhy(0x12345, 16, data); }, {{0x40, 0x28, 0x0100, 0x2345, 16}}, data16},
      {"NorFlash_Erase", [](auto& v) { v.NorFlash_Erase(); }, {{0x40, 0x29, 0, 0, 0}}, {}},
      {"NorFlash_Write", [](auto& v) { v.NorFlash_Write(0x12345, 16, data, nullptr, nullptr); },
       {{0x40, 0x2A, 0x0100, 0x2345, 16}}, data16},
      {"NorFlash_Read", [](auto& v) { v.NorFlash_Read(0x12345, 16, buf, nullptr, nullptr); },
       {{0xC0, 0x2B, 0x0100, 0x2345, 16}}, {}},
      {"NorFlash_WriteTag", [](auto& v) { v.NorFlash_WriteTag(); }, {{0x40, 0x2C, 0, 0, 0}}, {}},
      {"SPI_SF_ReadID", [](auto& v) { v.SPI_SF_ReadID(buf); }, {{0xC0, 0x2D, 0, 0, 8}}, {}},
      {"SPI_SF_Read", [](auto& v) { v.SPI_SF_Read(0x7A1234, 16, buf, 0x0B, nullptr, nullptr); },
       {{0xC0, 0x2E, 0x7A0B, 0x1234, 16}}, {}},
      {"SPI_SF_Write", [](auto& v) { v.SPI_SF_Write(0x7A1234, 16, data, nullptr, nullptr); },
       {{0x40, 0x2F, 0x7A00, 0x1234, 16}}, data16},
      {"SPI_SF_ReadSr", [](auto& v) { v.SPI_SF_ReadSr(buf); }, {{0xC0, 0x30, 0, 0, 1}}, {}},
      {"SPI_SF_WriteSr", [](auto& v) { v.SPI_SF_WriteSr(0x9C); }, {{0x40, 0x31, 0, 0, 1}}, {0x9C}},
      {"SPI_SF_EraseChip", [](auto& v) { v.SPI_SF_EraseChip(5000); }, {{0x40, 0x32, 0, 0, 0}}, {}},
      {"SPI_SF_EraseSector", [](auto& v) { v.SPI_SF_EraseSector(0x30000, 0x10000); }, {{0x40, 0x33, 0x0300, 0, 0}}, {}},
      {"SPI_SF_EraseSectorWait, no wait", [](auto& v) { v.SPI_SF_EraseSectorWait(0x30000, 0x10000, 0); },
       {{0x40, 0x35, 0x0300, 0, 0}}, {}},
      {"SPI_SF_WriteTag", [](auto& v) { v.SPI_SF_WriteTag(); }, {{0x40, 0x34, 0, 0, 0}}, {}},
      {"I2C_EEP8_Erase", [](auto& v) { v.I2C_EEP8_Erase(16); }, {{0x40, 0x36, 0, 0, 16}},
       std::vector<uint8_t>(16, 0xFF)},
      {"I2C_EEP8_Read", [](auto& v) { v.I2C_EEP8_Read(0x12345, 16, buf, nullptr, nullptr); },
       {{0xC0, 0x35, 0x0100, 0x2345, 16}}, {}},
      {"I2C_EEP8_Write", [](auto& v) { v.I2C_EEP8_Write(0x12345, 16, data, nullptr, nullptr); },
       {{0x40, 0x36, 0x0100, 0x2345, 16}}, data16},
      {"I2C_EEP8_WriteTag", [](auto& v) { v.I2C_EEP8_WriteTag(); }, {{0x40, 0x36, 0, 1, 1}}, {0xA5}},
      {"I2C_EEP16_Erase", [](auto& v) { v.I2C_EEP16_Erase(16); }, {{0x40, 0x38, 0, 0, 16}},
       std::vector<uint8_t>(16, 0xFF)},
      {"I2C_EEP16_Read", [](auto& v) { v.I2C_EEP16_Read(0x12345, 16, buf, nullptr, nullptr); },
       {{0xC0, 0x37, 0x0100, 0x2345, 16}}, {}},
      {"I2C_EEP16_Write", [](auto& v) { v.I2C_EEP16_Write(0x12345, 16, data, nullptr, nullptr); },
       {{0x40, 0x38, 0x0100, 0x2345, 16}}, data16},
      {"I2C_EEP16_WriteTag", [](auto& v) { v.I2C_EEP16_WriteTag(); }, {{0x40, 0x38, 0, 1, 1}}, {0xA5}},
      {"I2C_EEPX_Erase", [](auto& v) { v.I2C_EEPX_Erase(16); }, {{0x40, 0x3A, 0x0003, 0, 16}},
       std::vector<uint8_t>(16, 0xFF)},
      {"I2C_EEPX_Read", [](auto& v) { v.I2C_EEPX_Read(0x12345, 16, buf, 3, nullptr, nullptr); },
       {{0xC0, 0x39, 0x0100, 0x2345, 16}}, {}},
      {"I2C_EEPX_Write", [](auto& v) { v.I2C_EEPX_Write(0x12345, 16, data, 3, nullptr, nullptr); },
       {{0x40, 0x3A, 0x0103, 0x2345, 16}}, data16},
      {"I2C_EEPX_WriteTag", [](auto& v) { v.I2C_EEPX_WriteTag(); }, {{0x40, 0x3A, 0x0003, 1, 1}}, {0xA5}},
      {"I2CRead register", [](auto& v) { uint16_t r; v.I2CRead(2u, 0x13010u, &r); }, {{0xC0, 0x50, 0x0100, 0x3010, 2}},
       {}},
      {"I2CWrite register", [](auto& v) { v.I2CWrite(1u, 0x3010u, uint16_t{0xBEEF}); }, {{0x40, 0x51, 0, 0x3010, 2}},
       {0xEF, 0x00}},
      {"I2CGenRead", [](auto& v) { v.I2CGenRead(0x1A5, 4, buf); }, {{0xC0, 0x3D, 0, 0x00A5, 4}}, {}},
      {"I2CGenWrite", [](auto& v) { v.I2CGenWrite(0x1A5, 4, data); }, {{0x40, 0x3E, 0, 0x00A5, 4}},
       {0xA0, 0xA1, 0xA2, 0xA3}},
      {"I2CRandomRead", [](auto& v) { v.I2CRandomRead(0x50, 4, buf); }, {{0xC0, 0x59, 0, 0x0050, 4}}, {}},
      {"I2CRandomWrite", [](auto& v) { v.I2CRandomWrite(0x50, 4, data); }, {{0x40, 0x58, 0, 0x0050, 4}},
       {0xA0, 0xA1, 0xA2, 0xA3}},
      {"Request6AWrite", [](auto& v) {
         // Request6AWrite puts 0x11 in wValue and combines 0x33 and 0x22 into wIndex 0x3322, then
         // sends the four bytes as data.
         uint8_t b[4] = {1, 2, 3, 4};
         v.Request6AWrite(0x11, 0x22, 0x33, 4, b);
       },
       {{0x40, 0x6A, 0x0011, 0x3322, 4}}, {1, 2, 3, 4}},
      {"Request70Set", [](auto& v) { v.Request70Set(2); }, {{0x40, 0x70, 0x0205, 0, 0}}, {}},
      {"Request70Read", [](auto& v) {
         // len gives the byte count of the read, here 5, and it becomes wLength.
         uint8_t len = 5;
         v.Request70Read(0x07, buf, &len);
       },
       {{0xC0, 0x70, 0x0007, 0, 5}}, {}},
      {"Request06Read", [](auto& v) { v.Request06Read(buf); }, {{0xC0, 0x06, 0, 0, 1}}, {}},
      {"Request10Set", [](auto& v) { v.Request10Set(0x7F); }, {{0x40, 0x10, 0x007F, 0, 0}}, {}},
      // The resets last: the chip leaves the bus after them.
      {"ResetToRom", [](auto& v) { v.ResetToRom(); }, {{0x40, 0x22, 0, 0, 0}}, {}},
      {"ResetToNewCode", [](auto& v) { v.ResetToNewCode(0x0102); }, {{0x40, 0x21, 0x0002, 0, 0}}, {}},
      {"ResetToUpdateFW", [](auto& v) { v.ResetToUpdateFW(0x1234); }, {{0x40, 0x20, 0x0034, 0, 0}}, {}},
  };
  // For each case the packet count must match exactly, and every packet must match field by field
  // and carry the 5000 ms time-out. For writes, the data of the last packet must equal the
  // expected bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tap->log->clear();
    c.run(*vendor);
    const auto& log = *tap->log;
    ASSERT_EQ(log.size(), c.requests.size());
    for (size_t i = 0; i < log.size(); ++i) {
      const auto& s = log[i].setup;
      EXPECT_EQ(s.bmRequestType, c.requests[i].type);
      EXPECT_EQ(s.bRequest, c.requests[i].request);
      EXPECT_EQ(s.wValue, c.requests[i].value);
      EXPECT_EQ(s.wIndex, c.requests[i].index);
      EXPECT_EQ(s.wLength, c.requests[i].length);
      EXPECT_EQ(log[i].timeoutMs, 5000u);
    }
    if (!c.sent.empty()) {
      EXPECT_EQ(log.back().out, c.sent);
    }
  }
}

// Configure runs inside LiveBench::SetUp before the device is added, so these fault settings make
// the emulated chip stall on transfer 2.
class VendorFailing : public VendorLive {
  void Configure(sim::DeviceConfig& c) override {
    c.faults.failTransfer = 2;
    c.faults.failOutcome = sim::Outcome::Stall;
  }
};

// The 12 KiB read is three 4096-byte pieces. The second piece stalls, and the loop stops without
// sending the third. The returned code is also written to the trace in lowercase hex after the
// fixed prefix.
TEST_F(VendorFailing, AFailedPieceStopsTheLoopAndTracesTheMappedError) {
  std::vector<uint8_t> buf(3 * 4096);
  int32_t r = vendor->NorFlash_Read(0, 3 * 4096, buf.data(), nullptr, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(r), 0x8007001Fu);
  EXPECT_EQ(Setups().size(), 2u);  // the third piece is never sent
  EXPECT_TRUE(Traced("CVendorRequestV2 SendRequest failed: 8007001f\n"));
}

// Request6AWriteRead sends the bytes with a 0x40 packet and reads them back with a 0xC0 packet,
// both using request 0x6A with the same wValue and wIndex. The last checks go through a
// CVendorCmdCommon reference, where these slots, including the I2CRead overload taking a uint8_t
// address, return notImpl.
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
  // Request70Set(2) gives wValue 0x0205 here, the same as in the table.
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
