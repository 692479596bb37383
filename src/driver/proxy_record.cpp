/*
 * Converts the proxy driver's request record between ProxyRecord and its byte form in either
 * layout, using one offset table per layout. EncodeRecord sizes a zeroed buffer with RecordSize
 * and always writes handle and tokens, adding the block address and time-out only for a submit.
 * DecodeRecord reads each field only if it fits in the given length, so a short record leaves its
 * tail fields at 0.
 */
#include "driver/proxy_record.h"

#include "driver/le_bytes.h"

namespace driver {

namespace {
constexpr RecordOffsets kOffsets32{4, 8, 12, 16, 20};
constexpr RecordOffsets kOffsets64{8, 16, 20, 24, 32};
}  // namespace

const RecordOffsets& RecordOffsetsOf(Layout layout) { return layout == Layout::k32 ? kOffsets32 : kOffsets64; }

size_t MinimumRecordSize(Layout layout) { return layout == Layout::k32 ? 24 : 32; }

size_t RecordSize(Layout layout, uint32_t ioctlCode) {
  if (layout == Layout::k32) return 24;
  // The 64-bit submit record needs 40 bytes because its time-out sits at 32..35; attach and
  // release stop at 32.
  return ioctlCode == IOCTL_MOXUPX_SUBMIT ? 40 : 32;
}

std::vector<uint8_t> EncodeRecord(Layout layout, uint32_t ioctlCode, const ProxyRecord& record) {
  const RecordOffsets& o = RecordOffsetsOf(layout);
  // Zero-filling leaves every byte no field covers at 0, such as 0..3 in the 32-bit layout.
  std::vector<uint8_t> bytes(RecordSize(layout, ioctlCode), 0);
  uint8_t* p = bytes.data();
  Put32(p, o.sourceHandle, record.sourceHandle);
  Put32(p, o.token1, record.token1);
  Put32(p, o.token2, record.token2);
  if (ioctlCode == IOCTL_MOXUPX_SUBMIT) {
    if (layout == Layout::k32) {
      Put32(p, o.blockAddress, static_cast<uint32_t>(record.blockAddress));
    } else {
      Put64(p, o.blockAddress, record.blockAddress);
    }
    Put32(p, o.timeout, record.timeoutMs);
  }
  return bytes;
}

ProxyRecord DecodeRecord(Layout layout, const uint8_t* bytes, size_t length) {
  const RecordOffsets& o = RecordOffsetsOf(layout);
  ProxyRecord r;
  // Example: a 32-byte 64-bit record fits the block address (24 + 8 = 32) but not the time-out (32
  // + 4 > 32), which stays 0.
  auto has = [&](size_t off, size_t width) { return off + width <= length; };
  if (has(o.sourceHandle, 4)) r.sourceHandle = Get32(bytes, o.sourceHandle);
  if (has(o.token1, 4)) r.token1 = Get32(bytes, o.token1);
  if (has(o.token2, 4)) r.token2 = Get32(bytes, o.token2);
  if (layout == Layout::k32) {
    if (has(o.blockAddress, 4)) r.blockAddress = Get32(bytes, o.blockAddress);
  } else {
    if (has(o.blockAddress, 8)) r.blockAddress = Get64(bytes, o.blockAddress);
  }
  if (has(o.timeout, 4)) r.timeoutMs = Get32(bytes, o.timeout);
  return r;
}

}  // namespace driver
