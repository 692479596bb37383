// The request record exchanged between the tool and the proxy driver with
// each of the driver's three device-control requests, in the 32-bit and the
// 64-bit layout. Built and parsed here only.
//
//   field                  32-bit offset  64-bit offset  width
//   source handle               4              8          32
//   device token 1              8             16          32
//   device token 2             12             20          32
//   request block address      16             24          32 / 64
//   time-out (ms)              20             32          32
//
// Every other byte is zero. Sizes: 24 bytes for every request in the 32-bit
// layout; 32 bytes (attach, release) or 40 bytes (submit) in the 64-bit one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace driver {

// Device I/O control codes of the proxy device (device type 0x22, buffered,
// any access).
inline constexpr uint32_t IOCTL_MOXUPX_ATTACH = 0x22004Cu;
inline constexpr uint32_t IOCTL_MOXUPX_SUBMIT = 0x220048u;
inline constexpr uint32_t IOCTL_MOXUPX_RELEASE = 0x220044u;

// The pointer width a record or request block is laid out for: the width of
// the driver build (the kernel's pointers), not necessarily the tool's.
enum class Layout { k32, k64 };

struct RecordOffsets {
  size_t sourceHandle;
  size_t token1;
  size_t token2;
  size_t blockAddress;
  size_t timeout;
};

const RecordOffsets& RecordOffsetsOf(Layout layout);

// The shortest record the driver accepts (24 / 32) and the exact size of a
// submit record, the only size whose time-out field the driver honours.
size_t MinimumRecordSize(Layout layout);
size_t RecordSize(Layout layout, uint32_t ioctlCode);

struct ProxyRecord {
  uint32_t sourceHandle = 0;
  uint32_t token1 = 0;
  uint32_t token2 = 0;
  uint64_t blockAddress = 0;  // 32-bit layout: only the low 32 bits are carried
  uint32_t timeoutMs = 0;
};

// The record of one request, RecordSize(layout, code) bytes.
std::vector<uint8_t> EncodeRecord(Layout layout, uint32_t ioctlCode, const ProxyRecord& record);

// Reads the fields present in `length` bytes (fields past the end stay 0).
ProxyRecord DecodeRecord(Layout layout, const uint8_t* bytes, size_t length);

// A 32-bit process's pointer as a 64-bit kernel reads it.
inline uint64_t SignExtend32(uint32_t address) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(address)));
}

}  // namespace driver
