// The OTP block published by the block builder for the writer: its bytes
// and its kind (1 code block, 0 configuration block, 2 third kind). The OTP
// programmer holds it; it lives during one download.
#pragma once

#include <cstdint>
#include <vector>

namespace flows {

inline constexpr int kOtpKindConfig = 0;
inline constexpr int kOtpKindCode = 1;
inline constexpr int kOtpKindThird = 2;
inline constexpr int kOtpKindNone = -1;

struct OtpPublishedBlock {
  std::vector<uint8_t> bytes;
  int kind = kOtpKindNone;

  // Empties the bytes (start of every builder run, end of a download); the
  // kind stays until the next block is published.
  void Clear();
};

// VD type byte of a block kind: 0x55 code, 0xAA configuration, 0xCC third
// kind, 0x00 for any other value.
uint8_t VdTypeOfKind(int kind);

}  // namespace flows
