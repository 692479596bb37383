// Byte layouts the OTP writer programs and reads back: VD entries, ECC
// records and the 19-byte status record that follows every OTP write.
#pragma once

#include <cstdint>

#include "flows/otp_layout.h"

namespace flows {

// Record n (1..16) of the ECC table.
inline uint16_t EccRecordAddr(int n) { return static_cast<uint16_t>(kEccTableAddr - kEccRecordLen + kEccRecordLen * n); }

// Entry bytes: start high, start low, length high, length low, type.
inline void BuildVdEntry(uint16_t addr, uint16_t len, uint8_t type, uint8_t out[5]) {
  out[0] = static_cast<uint8_t>(addr >> 8);
  out[1] = static_cast<uint8_t>(addr);
  out[2] = static_cast<uint8_t>(len >> 8);
  out[3] = static_cast<uint8_t>(len);
  out[4] = type;
}

// Record bytes: address high, address low, value, flag.
inline void BuildEccRecord(uint16_t addr, uint8_t value, uint8_t flag, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>(addr >> 8);
  out[1] = static_cast<uint8_t>(addr);
  out[2] = value;
  out[3] = flag;
}

// A record whose flag and other bytes are all zero can still be used.
inline bool IsFreeRecord(const EccRecord& r) { return r.addr == 0 && r.value == 0 && r.flag == 0; }
// In force with the value still to be written.
inline bool IsReservedRecord(const EccRecord& r) { return r.flag == kEccInForce && r.value == 0; }

// The status record of OTP_ReadProgramFailAdr.
struct OtpStatusRecord {
  static constexpr uint32_t kSize = 19;
  static constexpr uint32_t kCountOffset = 0;
  static constexpr uint32_t kAddrOffset = 1;   // eight big-endian pairs
  static constexpr uint32_t kAddrPairs = 8;
  static constexpr uint32_t kStopOffset = 17;  // big-endian

  uint8_t failed = 0;
  uint16_t addr[kAddrPairs] = {};
  uint16_t stop = 0xFFFF;

  static OtpStatusRecord Parse(const uint8_t* b) {
    OtpStatusRecord r;
    r.failed = b[kCountOffset];
    for (uint32_t k = 0; k < kAddrPairs; ++k)
      r.addr[k] = static_cast<uint16_t>(b[kAddrOffset + 2 * k] << 8 | b[kAddrOffset + 2 * k + 1]);
    r.stop = static_cast<uint16_t>(b[kStopOffset] << 8 | b[kStopOffset + 1]);
    return r;
  }
  // Number of addresses the record lists.
  uint32_t listed() const { return failed < kAddrPairs ? failed : kAddrPairs; }
};

}  // namespace flows
