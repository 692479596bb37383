// The request records and USB request blocks, byte for byte, in both layouts.
#include <gtest/gtest.h>

#include "driver/proxy_record.h"
#include "driver/urb.h"
#include "golden.h"

namespace {

using driver::Layout;
using drivertest::Golden;

// Each record is checked against a hand-built image in both layouts. In the 32-bit layout every
// record is 24 bytes: the attach handle sits at 4, the two tokens at 8 and 12, only the low four
// bytes of the block address at 16, and the time-out at 20. In the 64-bit layout the attach and
// release records are 32 bytes and the submit record is 40: handle at 8, tokens at 16 and 20, an
// eight-byte address at 24 and the time-out at 32. For example, 5000 is 0x1388, stored as 0x88
// 0x13.
TEST(ProxyRecord, EveryRequestInBothLayoutsMatchesItsGoldenBytes) {
  driver::ProxyRecord attach;
  attach.sourceHandle = 0x11223344;
  driver::ProxyRecord submit;
  submit.token1 = 0x80000010;
  submit.token2 = 0xFFFFA000;
  submit.blockAddress = 0x00007FFF12345678ull;
  submit.timeoutMs = 5000;
  driver::ProxyRecord release;
  release.token1 = 0x00000020;
  release.token2 = 0xFFFFA000;

  // Golden zero-fills every unlisted byte, so a stray byte written by the encoder anywhere in the
  // record fails the comparison.
  struct Case {
    Layout layout;
    uint32_t code;
    driver::ProxyRecord record;
    std::vector<uint8_t> golden;
  } cases[] = {
      {Layout::k32, driver::IOCTL_MOXUPX_ATTACH, attach, Golden(24, {{4, {0x44, 0x33, 0x22, 0x11}}})},
      {Layout::k64, driver::IOCTL_MOXUPX_ATTACH, attach, Golden(32, {{8, {0x44, 0x33, 0x22, 0x11}}})},
      {Layout::k32, driver::IOCTL_MOXUPX_SUBMIT, submit,
       Golden(24, {{8, {0x10, 0x00, 0x00, 0x80, 0x00, 0xA0, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x88, 0x13, 0, 0}}})},
      {Layout::k64, driver::IOCTL_MOXUPX_SUBMIT, submit,
       Golden(40, {{16, {0x10, 0x00, 0x00, 0x80, 0x00, 0xA0, 0xFF, 0xFF}},
                   {24, {0x78, 0x56, 0x34, 0x12, 0xFF, 0x7F, 0x00, 0x00}},
                   {32, {0x88, 0x13, 0x00, 0x00}}})},
      {Layout::k32, driver::IOCTL_MOXUPX_RELEASE, release, Golden(24, {{8, {0x20, 0, 0, 0, 0x00, 0xA0, 0xFF, 0xFF}}})},
      {Layout::k64, driver::IOCTL_MOXUPX_RELEASE, release, Golden(32, {{16, {0x20, 0, 0, 0, 0x00, 0xA0, 0xFF, 0xFF}}})},
  };
  // Each case encodes, compares the bytes, then decodes those same bytes. The attach images hold
  // nothing but the handle, so the tokens decoded from them must be zero.
  for (const auto& c : cases) {
    // The trace names the layout and the request code in hex, so a failure shows which of the six
    // cases broke.
    SCOPED_TRACE(testing::Message() << "layout " << (c.layout == Layout::k32 ? 32 : 64) << " code " << std::hex << c.code);
    auto bytes = driver::EncodeRecord(c.layout, c.code, c.record);
    EXPECT_EQ(bytes, c.golden);
    auto back = driver::DecodeRecord(c.layout, bytes.data(), bytes.size());
    EXPECT_EQ(back.token1, c.code == driver::IOCTL_MOXUPX_ATTACH ? 0u : c.record.token1);
    EXPECT_EQ(back.token2, c.code == driver::IOCTL_MOXUPX_ATTACH ? 0u : c.record.token2);
  }
}

// 0x80001000 has its top bit set, so widening it gives 0xFFFFFFFF80001000, stored from offset 24
// as 00 10 00 80 FF FF FF FF. token1 = 1 lands at 16, and 300 = 0x012C lands at 32 as 2C 01.
TEST(ProxyRecord, A32BitToolOnA64BitKernelSendsItsPointerSignExtended) {
  driver::ProxyRecord submit;
  submit.token1 = 1;
  submit.blockAddress = driver::SignExtend32(0x80001000u);
  submit.timeoutMs = 300;
  auto bytes = driver::EncodeRecord(Layout::k64, driver::IOCTL_MOXUPX_SUBMIT, submit);
  EXPECT_EQ(bytes, Golden(40, {{16, {1}}, {24, {0x00, 0x10, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}}, {32, {0x2C, 0x01}}}));
  // An address below 0x80000000 widens unchanged.
  EXPECT_EQ(driver::SignExtend32(0x00401000u), 0x00401000u);
}

// A 64-bit record cut to 32 bytes still yields its address from bytes 24 to 31. Decoding reads
// field by field up to the given length rather than refusing the short input.
TEST(ProxyRecord, DecodingAShortRecordLeavesTheMissingFieldsZero) {
  auto bytes = Golden(32, {{24, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}}});
  auto r = driver::DecodeRecord(Layout::k64, bytes.data(), bytes.size());
  EXPECT_EQ(r.blockAddress, 0x12345678u);
  EXPECT_EQ(r.timeoutMs, 0u);  // offset 32 lies past a 32-byte record
}

// Block images are 80 bytes in the 32-bit layout and 136 in the 64-bit one. The first two bytes
// hold that size, and byte 2 holds the function code each builder chose. The eight-byte setup
// packet starts at 72 or 128: request type, request, then wValue and wIndex little-endian. The
// descriptor builder's first argument becomes wValue's high byte (75 or 131) and its second the
// low byte.
TEST(UsbRequestBlock, ClassVendorAndDescriptorBlocksInBothLayoutsMatchTheirGoldenBytes) {
  // The `true` sets transfer flag 1, seen at offset 20 (32-bit) or 32 (64-bit). Length and buffer
  // follow it, the 64-bit buffer being eight bytes at 40.
  auto cls = driver::ClassInterfaceUrb(0xA1, 0x81, 0x0A00, 0x0302, 0x12345678, 8, true);
  auto ven = driver::VendorDeviceUrb(0x40, 0x24, 0x0100, 0x2345, 0x0BADF00D, 0x100, 0);
  auto dsc = driver::DescriptorUrb(3, 2, 0x0409, 0x00C0FFEE, 255);

  struct Case {
    const char* name;
    Layout layout;
    driver::ControlUrb urb;
    std::vector<uint8_t> golden;
  } cases[] = {
      {"class 32", Layout::k32, cls,
       Golden(80, {{0, {80, 0, 0x1B, 0}}, {20, {1, 0, 0, 0, 8, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}},
                   {72, {0xA1, 0x81, 0x00, 0x0A, 0x02, 0x03}}})},
      {"class 64", Layout::k64, cls,
       Golden(136, {{0, {136, 0, 0x1B, 0}}, {32, {1, 0, 0, 0, 8, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
                    {128, {0xA1, 0x81, 0x00, 0x0A, 0x02, 0x03}}})},
      {"vendor 32", Layout::k32, ven,
       Golden(80, {{0, {80, 0, 0x17, 0}}, {24, {0x00, 0x01, 0, 0, 0x0D, 0xF0, 0xAD, 0x0B}},
                   {72, {0x40, 0x24, 0x00, 0x01, 0x45, 0x23}}})},
      {"vendor 64", Layout::k64, ven,
       Golden(136, {{0, {136, 0, 0x17, 0}}, {36, {0x00, 0x01, 0, 0, 0x0D, 0xF0, 0xAD, 0x0B}},
                    {128, {0x40, 0x24, 0x00, 0x01, 0x45, 0x23}}})},
      {"descriptor 32", Layout::k32, dsc,
       Golden(80, {{0, {80, 0, 0x0B, 0}}, {24, {255, 0, 0, 0, 0xEE, 0xFF, 0xC0, 0x00}}, {74, {2, 3, 0x09, 0x04}}})},
      {"descriptor 64", Layout::k64, dsc,
       Golden(136, {{0, {136, 0, 0x0B, 0}}, {36, {255, 0, 0, 0, 0xEE, 0xFF, 0xC0, 0x00}}, {130, {2, 3, 0x09, 0x04}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilling with 0xCC makes any byte the encoder skips stand out against the golden zeros, so
    // the whole block must be written.
    std::vector<uint8_t> bytes(driver::UrbSize(c.layout), 0xCC);
    driver::EncodeUrb(c.layout, c.urb, bytes.data());
    EXPECT_EQ(bytes, c.golden);
    auto back = driver::DecodeUrb(c.layout, bytes.data());
    EXPECT_EQ(back.function, c.urb.function);
    EXPECT_EQ(back.transferBuffer, c.urb.transferBuffer);
    EXPECT_EQ(back.transferBufferLength, c.urb.transferBufferLength);
    EXPECT_EQ(back.value, c.urb.value);
    EXPECT_EQ(back.languageId, c.urb.languageId);
  }
}

// After the block is encoded, the result call overwrites the length (64 becomes 13) and sets the
// status, and the MDL call zeroes 0xDEAD. The buffer address must survive both calls untouched.
TEST(UsbRequestBlock, CompletionWritesStatusAndTransferredLengthAndClearsTheDescriptorList) {
  auto urb = driver::ClassInterfaceUrb(0xA1, 0x81, 0x0B00, 0x0300, 0x1000, 64, true);
  urb.transferBufferMdl = 0xDEAD;
  uint8_t bytes[136];
  driver::EncodeUrb(Layout::k64, urb, bytes);
  driver::SetUrbResult(Layout::k64, bytes, 0xC0000004u, 13);
  driver::ClearUrbMdl(Layout::k64, bytes);
  auto back = driver::DecodeUrb(Layout::k64, bytes);
  EXPECT_EQ(back.status, 0xC0000004u);
  EXPECT_EQ(back.transferBufferLength, 13u);
  EXPECT_EQ(back.transferBufferMdl, 0u);
  EXPECT_EQ(back.transferBuffer, 0x1000u);
}

}  // namespace
