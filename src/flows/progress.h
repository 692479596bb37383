// Progress figures of the chunk loops: base + span x done / len in unsigned
// 32-bit arithmetic, posted after every chunk.
#pragma once

#include <cstdint>

namespace flows {

inline uint32_t ChunkProgress(uint32_t base, uint32_t span, uint32_t done, uint32_t len) {
  return len == 0 ? base : base + span * done / len;
}

inline constexpr uint32_t kFlashChunk = 4096;
inline constexpr uint32_t kEepromChunk = 8;

}  // namespace flows
