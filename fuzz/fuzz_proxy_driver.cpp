// The proxy driver's request records and request blocks, as any caller could
// send them. Byte 0 picks the build's layout, the request code, whether the
// record carries the token of a real attachment and the address of the
// block in the caller's memory, and how the device answers; byte 1 the
// output length; byte 2 the record's length; then the record, the request
// block and the device's answer. The driver must never touch caller memory
// outside the block and the buffer it names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/le_bytes.h"
#include "driver/proxy_driver.h"
#include "driver/proxy_record.h"
#include "driver/urb.h"
#include "tests/driver/fake_usb.h"

namespace {

// A caller's address space of 4 KiB at a 32-bit address.
class Arena : public driver::CallerMemory {
 public:
  static constexpr uint64_t kBase = 0x00400000;
  static constexpr uint64_t kBlock = kBase + 0x100;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
  bool Inside(uint64_t a, size_t n) const { return a >= kBase && a - kBase <= bytes.size() && n <= bytes.size() - (a - kBase); }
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
  uint8_t* Map(uint64_t a, size_t n) override { return Inside(a, n) ? &bytes[a - kBase] : nullptr; }
  void Unmap(uint8_t*) override {}
};

const uint32_t kCodes[] = {driver::IOCTL_MOXUPX_ATTACH, driver::IOCTL_MOXUPX_SUBMIT, driver::IOCTL_MOXUPX_RELEASE,
                           0x220040u};
const usb::TransferOutcome kOutcomes[] = {usb::TransferOutcome::Done, usb::TransferOutcome::Stall,
                                          usb::TransferOutcome::Timeout, usb::TransferOutcome::DeviceGone};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t control = data[0];
  const uint32_t outputLength = data[1] % 64;
  const size_t recordLength = std::min<size_t>(data[2] % 64, size - 3);
  const driver::Layout layout = (control & 1) ? driver::Layout::k64 : driver::Layout::k32;
  const uint32_t code = kCodes[(control >> 1) & 3];
  data += 3;
  size -= 3;
  std::vector<uint8_t> record(data, data + recordLength);
  data += recordLength;
  size -= recordLength;
  const size_t blockLength = std::min<size_t>(size, driver::UrbSize(layout));

  drivertest::FakeTree tree;
  auto arena = std::make_shared<Arena>();
  driver::ProxyDriver drv(layout, &tree, arena);
  std::memcpy(&arena->bytes[Arena::kBlock - Arena::kBase], data, blockLength);
  tree.Device(1).outcome = kOutcomes[(control >> 5) & 3];
  tree.Device(1).answer.assign(data + blockLength, data + size);

  // A real attachment, whose token the record may carry.
  auto attach = driver::EncodeRecord(layout, driver::IOCTL_MOXUPX_ATTACH, {0x100, 0, 0, 0, 0});
  std::vector<uint8_t> back(attach.size());
  uint32_t returned = 0;
  if (drv.DeviceControl(driver::IOCTL_MOXUPX_ATTACH, attach.data(), static_cast<uint32_t>(attach.size()), back.data(),
                        static_cast<uint32_t>(back.size()), &returned) != driver::STATUS_SUCCESS)
    std::abort();
  const driver::ProxyRecord tokens = driver::DecodeRecord(layout, back.data(), returned);
  const driver::RecordOffsets& o = driver::RecordOffsetsOf(layout);
  if ((control & 0x08) && record.size() >= o.token1 + 4) driver::Put32(record.data(), o.token1, tokens.token1);
  if ((control & 0x08) && layout == driver::Layout::k64 && record.size() >= o.token2 + 4)
    driver::Put32(record.data(), o.token2, tokens.token2);
  if ((control & 0x10) && record.size() >= o.blockAddress + 4) {
    driver::Put32(record.data(), o.blockAddress, static_cast<uint32_t>(Arena::kBlock));
    if (layout == driver::Layout::k64 && record.size() >= o.blockAddress + 8) driver::Put32(record.data(), o.blockAddress + 4, 0);
  }
  // The decoder reads only what it is given.
  (void)driver::DecodeRecord(layout, record.data(), record.size());
  if (blockLength == driver::UrbSize(layout)) (void)driver::DecodeUrb(layout, &arena->bytes[Arena::kBlock - Arena::kBase]);

  std::vector<uint8_t> output(outputLength, 0xEE);
  returned = 0;
  (void)drv.DeviceControl(code, record.empty() ? nullptr : record.data(), static_cast<uint32_t>(record.size()),
                          output.empty() ? nullptr : output.data(), outputLength, &returned);
  if (returned > outputLength) std::abort();
  return 0;
}
