// The proxy driver's three requests: attach with its walk to the composite
// parent, the attachment table, submit with copy-in and copy-back, the
// time-out clamp, and the status of every transfer outcome.
#include "driver/proxy_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "driver/le_bytes.h"
#include "driver/urb.h"
#include "fake_usb.h"
#include "platform/win32_error.h"

namespace {

using driver::Layout;
using drivertest::FakeTree;

// The two token halves an attach hands back, with the status of that call. Both halves stay zero
// when nothing was returned.
struct Tokens {
  uint32_t token1 = 0, token2 = 0;
  driver::NTSTATUS status = 0;
};

// Encodes in the driver's own build layout and prefills the output with 0xEE. It decodes only when
// `returned` is non-zero, so a refused attach yields zero tokens.
Tokens Attach(driver::ProxyDriver& drv, uint32_t handle) {
  // Record fields in order: source handle, token1, token2, block address, time-out.
  auto rec = driver::EncodeRecord(drv.Build(), driver::IOCTL_MOXUPX_ATTACH, {handle, 0, 0, 0, 0});
  std::vector<uint8_t> out(rec.size(), 0xEE);
  uint32_t returned = 0;
  Tokens t;
  t.status = drv.DeviceControl(driver::IOCTL_MOXUPX_ATTACH, rec.data(), static_cast<uint32_t>(rec.size()), out.data(),
                               static_cast<uint32_t>(out.size()), &returned);
  if (returned) {
    auto back = driver::DecodeRecord(drv.Build(), out.data(), returned);
    t.token1 = back.token1;
    t.token2 = back.token2;
  }
  return t;
}

// A release carries the tokens alone and takes no output buffer.
driver::NTSTATUS Release(driver::ProxyDriver& drv, const Tokens& t) {
  auto rec = driver::EncodeRecord(drv.Build(), driver::IOCTL_MOXUPX_RELEASE, {0, t.token1, t.token2, 0, 0});
  return drv.DeviceControl(driver::IOCTL_MOXUPX_RELEASE, rec.data(), static_cast<uint32_t>(rec.size()), nullptr, 0, nullptr);
}

// A submit of a 64-bit block from this process; `recordLength` lets a test
// send a longer or shorter record than the exact one.
driver::NTSTATUS Submit(driver::ProxyDriver& drv, const Tokens& t, uint8_t* urb, uint32_t timeoutMs,
                        size_t recordLength = 40) {
  // Always encodes the 64-bit layout. The 32-bit build is driven through DeviceControl directly in
  // its own test.
  auto rec = driver::EncodeRecord(Layout::k64, driver::IOCTL_MOXUPX_SUBMIT,
                                  {0, t.token1, t.token2, reinterpret_cast<uintptr_t>(urb), timeoutMs});
  // Resizing pads with zeros or cuts the record. At 32 bytes the time-out at offset 32 is lost; at
  // 48 the record is longer than the exact 40.
  rec.resize(recordLength, 0);
  return drv.DeviceControl(driver::IOCTL_MOXUPX_SUBMIT, rec.data(), static_cast<uint32_t>(rec.size()), nullptr, 0, nullptr);
}

// Handle 0x100 must be routed to device 1, its composite parent, while the plain device 10 (handle
// 0x200) gets its own token.
TEST(ProxyDriverAttach, AFunctionIsServedByItsCompositeParentAndTheTokenCarriesBothHalves) {
  FakeTree tree;
  tree.AddPlainDevice(10, 0x200);
  driver::ProxyDriver drv(Layout::k64, &tree);

  Tokens a = Attach(drv, 0x100);
  ASSERT_EQ(a.status, driver::STATUS_SUCCESS);
  EXPECT_NE(a.token1, 0u);
  EXPECT_NE(a.token2, 0u);
  Tokens plain = Attach(drv, 0x200);
  ASSERT_EQ(plain.status, driver::STATUS_SUCCESS);
  EXPECT_NE(plain.token1, a.token1);

  // The parent's answer is copied into `data`. The checks below then show which device recorded
  // the setup packet.
  uint8_t data[8] = {};
  tree.Device(1).answer = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(8) uint8_t urb[136];
  driver::EncodeUrb(Layout::k64, driver::ClassInterfaceUrb(0xA1, 0x81, 0x0B00, 0x0300, reinterpret_cast<uintptr_t>(data), 8, true), urb);
  ASSERT_EQ(Submit(drv, a, urb, 5000), driver::STATUS_SUCCESS);
  ASSERT_EQ(tree.Device(1).setups.size(), 1u);  // the parent saw it
  EXPECT_TRUE(tree.Device(10).setups.empty());
}

// Handle 0 is a bad parameter, while an unknown non-zero handle is a bad handle. One byte short on
// either side of a 32-byte record, or an unknown control code, is refused.
TEST(ProxyDriverAttach, RejectsBadHandlesShortBuffersAndUnknownCodes) {
  FakeTree tree;
  driver::ProxyDriver drv(Layout::k64, &tree);
  EXPECT_EQ(Attach(drv, 0).status, driver::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Attach(drv, 0x999).status, driver::STATUS_INVALID_HANDLE);

  auto rec = driver::EncodeRecord(Layout::k64, driver::IOCTL_MOXUPX_ATTACH, {0x100, 0, 0, 0, 0});
  std::vector<uint8_t> out(32);
  EXPECT_EQ(drv.DeviceControl(driver::IOCTL_MOXUPX_ATTACH, rec.data(), 31, out.data(), 32, nullptr),
            driver::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(drv.DeviceControl(driver::IOCTL_MOXUPX_ATTACH, rec.data(), 32, out.data(), 31, nullptr),
            driver::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(drv.DeviceControl(0x220050, rec.data(), 32, out.data(), 32, nullptr), driver::STATUS_INVALID_PARAMETER);

  // The 32-bit build accepts 24-byte records.
  driver::ProxyDriver drv32(Layout::k32, &tree);
  // The 32-bit build fills only token1; token2 comes back zero.
  Tokens t = Attach(drv32, 0x100);
  EXPECT_EQ(t.status, driver::STATUS_SUCCESS);
  EXPECT_NE(t.token1, 0u);
  EXPECT_EQ(t.token2, 0u);
}

// Attaching an already attached device returns the same token and counts references, so it takes
// one release per attach.
TEST(ProxyDriverTable, AttachingTheSameDeviceTwiceNeedsTwoReleases) {
  FakeTree tree;
  tree.AddPlainDevice(10, 0x200);
  driver::ProxyDriver drv(Layout::k64, &tree);
  // EntriesInUse is the highest used index plus one, or -1 when the table is empty. Here there is
  // -1 before any attach, and 2 with entries at 0 and 1.
  EXPECT_EQ(drv.Table().EntriesInUse(), -1);

  Tokens first = Attach(drv, 0x100);
  Tokens second = Attach(drv, 0x101);  // another handle of the same function
  Tokens other = Attach(drv, 0x200);
  ASSERT_EQ(first.token1, second.token1);
  ASSERT_EQ(first.token2, second.token2);
  EXPECT_EQ(drv.Table().EntriesInUse(), 2);

  EXPECT_EQ(Release(drv, first), driver::STATUS_SUCCESS);
  EXPECT_EQ(drv.Table().EntriesInUse(), 2);
  alignas(8) uint8_t urb[136];
  driver::EncodeUrb(Layout::k64, driver::ClassInterfaceUrb(0x21, 0x01, 0x0A00, 0x0300, 0, 0, false), urb);
  EXPECT_EQ(Submit(drv, first, urb, 5000), driver::STATUS_SUCCESS);  // still attached

  EXPECT_EQ(Release(drv, second), driver::STATUS_SUCCESS);
  // After the last release the token is dead for both submit and release.
  EXPECT_EQ(Submit(drv, first, urb, 5000), driver::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Release(drv, first), driver::STATUS_INVALID_PARAMETER);
  // Freeing index 0 leaves index 1 in use, so the count stays at 2.
  EXPECT_EQ(drv.Table().EntriesInUse(), 2);  // the other entry sits at index 1
  EXPECT_EQ(Release(drv, other), driver::STATUS_SUCCESS);
  EXPECT_EQ(drv.Table().EntriesInUse(), -1);
}

// The table holds 32 entries, so the 33rd distinct device is refused with no token.
TEST(ProxyDriverTable, AFullTableRefusesTheThirtyThirdDeviceWithoutAToken) {
  FakeTree tree;
  for (uint32_t i = 0; i < 33; ++i) tree.AddPlainDevice(100 + i, 0x1000 + i);
  driver::ProxyDriver drv(Layout::k64, &tree);
  std::vector<Tokens> tokens;
  for (uint32_t i = 0; i < 32; ++i) {
    tokens.push_back(Attach(drv, 0x1000 + i));
    ASSERT_EQ(tokens.back().status, driver::STATUS_SUCCESS);
  }
  EXPECT_EQ(drv.Table().EntriesInUse(), 32);
  Tokens full = Attach(drv, 0x1000 + 32);
  EXPECT_EQ(full.status, driver::STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(full.token1, 0u);
  EXPECT_EQ(full.token2, 0u);
  // A freed entry is reused, with a token never seen before.
  ASSERT_EQ(Release(drv, tokens[5]), driver::STATUS_SUCCESS);
  Tokens again = Attach(drv, 0x1000 + 32);
  EXPECT_EQ(again.status, driver::STATUS_SUCCESS);
  // The reused slot must carry a new token, so the freed token cannot reach the new device.
  EXPECT_FALSE(again.token1 == tokens[5].token1 && again.token2 == tokens[5].token2);
}

// The time-out is clamped to the range 300 to 60000, with 0 raised to 300. It is read only from a
// record of exactly 40 bytes in the 64-bit layout or 24 in the 32-bit one; any other length waits
// 5000 whatever the record says. For example, 100 in a 48-byte record waits 5000.
TEST(ProxyDriverSubmit, TheTimeOutIsClampedAndTakenOnlyFromARecordOfTheExactLength) {
  struct Case {
    uint32_t recordTimeout;
    size_t recordLength;
    uint32_t waited;
  } cases[] = {
      {100, 40, 300}, {120000, 40, 60000}, {5000, 40, 5000}, {300, 40, 300}, {60000, 40, 60000},
      {0, 40, 300},   {100, 48, 5000},     {120000, 32, 5000},
  };
  FakeTree tree;
  driver::ProxyDriver drv(Layout::k64, &tree);
  Tokens t = Attach(drv, 0x100);
  alignas(8) uint8_t urb[136];
  driver::EncodeUrb(Layout::k64, driver::ClassInterfaceUrb(0x21, 0x01, 0x0A00, 0x0300, 0, 0, false), urb);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recordTimeout << " ms in a " << c.recordLength << "-byte record");
    ASSERT_EQ(Submit(drv, t, urb, c.recordTimeout, c.recordLength), driver::STATUS_SUCCESS);
    // The fake stores each wait it was given, so the last entry belongs to this submit.
    EXPECT_EQ(tree.Device(1).timeouts.back(), c.waited);
  }
  EXPECT_EQ(driver::SubmitTimeout(Layout::k32, 24, 100), 300u);
  EXPECT_EQ(driver::SubmitTimeout(Layout::k32, 28, 100), 5000u);
}

// Five answer bytes arrive for an eight-byte read.
TEST(ProxyDriverSubmit, CopiesTheBlockInRunsTheTransferAndCopiesTheResultBack) {
  FakeTree tree;
  driver::ProxyDriver drv(Layout::k64, &tree);
  Tokens t = Attach(drv, 0x100);
  auto& dev = tree.Device(1);
  dev.answer = {0xFE, 1, 2, 3, 4};

  uint8_t data[8];
  std::memset(data, 0x55, sizeof data);
  alignas(8) uint8_t urb[136];
  auto in = driver::ClassInterfaceUrb(0xA1, 0x81, 0x0A00, 0x0302, reinterpret_cast<uintptr_t>(data), 8, true);
  in.transferBufferMdl = 0x1234;  // the caller's junk; the driver hands back none
  driver::EncodeUrb(Layout::k64, in, urb);
  ASSERT_EQ(Submit(drv, t, urb, 5000), driver::STATUS_SUCCESS);

  const auto& s = dev.setups.back();
  EXPECT_EQ(s.bmRequestType, 0xA1);
  EXPECT_EQ(s.bRequest, 0x81);
  EXPECT_EQ(s.wValue, 0x0A00);
  EXPECT_EQ(s.wIndex, 0x0302);
  EXPECT_EQ(s.wLength, 8);
  EXPECT_EQ(data[0], 0xFE);
  EXPECT_EQ(data[4], 4);
  // The length written back is the five bytes moved, not the eight asked for.
  EXPECT_EQ(data[5], 0x55);  // the short answer stopped there
  auto back = driver::DecodeUrb(Layout::k64, urb);
  EXPECT_EQ(back.status, 0u);
  EXPECT_EQ(back.transferBufferLength, 5u);
  EXPECT_EQ(back.transferBuffer, reinterpret_cast<uintptr_t>(data));
  EXPECT_EQ(back.transferBufferMdl, 0u);

  // An out transfer whose request-type byte claims "in": the direction comes
  // from the transfer flags, as the USB stack builds the setup packet.
  uint8_t payload[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  // Request type 0xA1 with an out transfer goes out as 0x21: the driver clears bit 7 to match the
  // flags.
  driver::EncodeUrb(Layout::k64, driver::ClassInterfaceUrb(0xA1, 0x01, 0x0B00, 0x0302, reinterpret_cast<uintptr_t>(payload), 8, false), urb);
  ASSERT_EQ(Submit(drv, t, urb, 5000), driver::STATUS_SUCCESS);
  EXPECT_EQ(dev.setups.back().bmRequestType, 0x21);
  EXPECT_EQ(dev.sent, std::vector<uint8_t>(payload, payload + 8));

  // Descriptor read: GET_DESCRIPTOR with type and index in wValue.
  uint8_t desc[18] = {};
  // Type 1 and index 0 give a GET_DESCRIPTOR (0x80, 0x06) with wValue 0x0100.
  driver::EncodeUrb(Layout::k64, driver::DescriptorUrb(1, 0, 0, reinterpret_cast<uintptr_t>(desc), 18), urb);
  ASSERT_EQ(Submit(drv, t, urb, 5000), driver::STATUS_SUCCESS);
  EXPECT_EQ(dev.setups.back().bmRequestType, 0x80);
  EXPECT_EQ(dev.setups.back().bRequest, 0x06);
  EXPECT_EQ(dev.setups.back().wValue, 0x0100);
}

// Each fake outcome pairs with a block status, a returned NTSTATUS and its Win32 error. Stall and
// Timeout return the same NTSTATUS and differ only in the block status.
TEST(ProxyDriverSubmit, EveryOutcomeGivesItsBlockStatusRequestStatusAndWin32Error) {
  struct Case {
    usb::TransferOutcome outcome;
    uint32_t usbd;
    driver::NTSTATUS nt;
    uint32_t win32;
  } cases[] = {
      {usb::TransferOutcome::Done, 0, driver::STATUS_SUCCESS, 0},
      {usb::TransferOutcome::Stall, 0xC0000004u, driver::STATUS_UNSUCCESSFUL, platform::ERROR_GEN_FAILURE},
      {usb::TransferOutcome::Timeout, 0xC0010000u, driver::STATUS_UNSUCCESSFUL, platform::ERROR_GEN_FAILURE},
      {usb::TransferOutcome::DeviceGone, 0xC0007000u, 0xC000009Du, platform::ERROR_DEVICE_NOT_CONNECTED},
      {usb::TransferOutcome::NotReady, 0xC0000005u, 0xC00000A3u, platform::ERROR_NOT_READY},
  };
  FakeTree tree;
  driver::ProxyDriver drv(Layout::k64, &tree);
  Tokens t = Attach(drv, 0x100);
  for (const auto& c : cases) {
    SCOPED_TRACE(usb::TransferOutcomeName(c.outcome));
    tree.Device(1).outcome = c.outcome;
    uint8_t data[8];
    alignas(8) uint8_t urb[136];
    driver::EncodeUrb(Layout::k64, driver::ClassInterfaceUrb(0xA1, 0x81, 0x0A00, 0x0300, reinterpret_cast<uintptr_t>(data), 8, true), urb);
    driver::NTSTATUS nt = Submit(drv, t, urb, 5000);
    EXPECT_EQ(nt, c.nt);
    EXPECT_EQ(driver::DecodeUrb(Layout::k64, urb).status, c.usbd);
    EXPECT_EQ(driver::Win32FromNtStatus(nt), c.win32);
  }
  // A code outside the outcome table also has its Win32 mapping.
  EXPECT_EQ(driver::Win32FromNtStatus(driver::STATUS_INVALID_PARAMETER), platform::ERROR_INVALID_PARAMETER);
}

// Zero tokens, a token1 that matches no entry, and a null block address are all refused before the
// block is read.
TEST(ProxyDriverSubmit, RejectsMissingTokensAddressesAndBrokenBlocks) {
  FakeTree tree;
  driver::ProxyDriver drv(Layout::k64, &tree);
  Tokens t = Attach(drv, 0x100);
  alignas(8) uint8_t urb[136];
  driver::EncodeUrb(Layout::k64, driver::ClassInterfaceUrb(0x21, 0x01, 0x0A00, 0x0300, 0, 0, false), urb);
  EXPECT_EQ(Submit(drv, Tokens{}, urb, 5000), driver::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Submit(drv, Tokens{t.token1 + 16, t.token2, 0}, urb, 5000), driver::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Submit(drv, t, nullptr, 5000), driver::STATUS_INVALID_PARAMETER);

  driver::Put16(urb, 0, 80);  // a 32-bit block handed to the 64-bit build
  EXPECT_EQ(Submit(drv, t, urb, 5000), driver::STATUS_INVALID_PARAMETER);

  driver::ControlUrb bulk;
  bulk.function = 0x0009;  // not a control transfer
  driver::EncodeUrb(Layout::k64, bulk, urb);
  EXPECT_EQ(Submit(drv, t, urb, 5000), driver::STATUS_INVALID_PARAMETER);
  // A wrong function is reported in the block's own status, and no setup reaches the device.
  EXPECT_EQ(driver::DecodeUrb(Layout::k64, urb).status, driver::USBD_STATUS_INVALID_URB_FUNCTION);
  EXPECT_TRUE(tree.Device(1).setups.empty());
}

// The 32-bit build served from a 32-bit address space: the request block and
// the buffer live in an arena addressed by 32-bit numbers.
class Arena32 : public driver::CallerMemory {
 public:
  // A 4096-byte arena standing for 32-bit caller memory based at 0x00400000.
  static constexpr uint64_t kBase = 0x00400000;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
  // The whole range must fit. For example, base + 4090 with n = 8 ends at 4098, past 4096, and is
  // refused.
  bool Inside(uint64_t a, size_t n) const { return a >= kBase && a + n <= kBase + bytes.size(); }
  bool Read(uint64_t a, void* out, size_t n) override {
    if (!Inside(a, n)) return false;
    std::memcpy(out, &bytes[a - kBase], n);
    return true;
  }
  bool Write(uint64_t a, const void* in, size_t n) override {
    if (!Inside(a, n)) return false;
    std::memcpy(&bytes[a - kBase], in, n);
    return true;
  }
  // Returns a pointer into the arena itself, so Unmap has nothing to release.
  uint8_t* Map(uint64_t a, size_t n) override { return Inside(a, n) ? &bytes[a - kBase] : nullptr; }
  void Unmap(uint8_t*) override {}
};

// The block sits at base + 0x100 and the buffer at base + 0x200. The 24-byte record's 100 ms is
// raised to 300, and the two answer bytes and a length of 2 land back in the arena.
TEST(ProxyDriverSubmit, The32BitBuildReads24ByteRecordsAnd80ByteBlocks) {
  FakeTree tree;
  auto arena = std::make_shared<Arena32>();
  driver::ProxyDriver drv(Layout::k32, &tree, arena);
  Tokens t = Attach(drv, 0x100);
  ASSERT_EQ(t.status, driver::STATUS_SUCCESS);
  tree.Device(1).answer = {0x12, 0x34};

  const uint64_t urbAt = Arena32::kBase + 0x100, dataAt = Arena32::kBase + 0x200;
  driver::EncodeUrb(Layout::k32, driver::VendorDeviceUrb(0xC0, 0x25, 0, 0xFE21, dataAt, 2, 1), &arena->bytes[0x100]);
  // token2 is 0 because the 32-bit build handed back only token1.
  auto rec = driver::EncodeRecord(Layout::k32, driver::IOCTL_MOXUPX_SUBMIT, {0, t.token1, 0, urbAt, 100});
  ASSERT_EQ(drv.DeviceControl(driver::IOCTL_MOXUPX_SUBMIT, rec.data(), 24, nullptr, 0, nullptr), driver::STATUS_SUCCESS);
  EXPECT_EQ(tree.Device(1).timeouts.back(), 300u);
  EXPECT_EQ(tree.Device(1).setups.back().bmRequestType, 0xC0);
  EXPECT_EQ(tree.Device(1).setups.back().wIndex, 0xFE21);
  EXPECT_EQ(arena->bytes[0x200], 0x12);
  EXPECT_EQ(arena->bytes[0x201], 0x34);
  EXPECT_EQ(driver::DecodeUrb(Layout::k32, &arena->bytes[0x100]).transferBufferLength, 2u);
  EXPECT_EQ(Release(drv, t), driver::STATUS_SUCCESS);
}

}  // namespace
