// Golden byte images written by hand from the platform's structure layouts:
// a zero-filled block of `size` bytes with the listed bytes placed at their
// offsets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace drivertest {

using Patch = std::pair<size_t, std::vector<uint8_t>>;

inline std::vector<uint8_t> Golden(size_t size, std::initializer_list<Patch> patches) {
  std::vector<uint8_t> bytes(size, 0);
  for (const auto& [offset, values] : patches) {
    for (size_t i = 0; i < values.size(); ++i) bytes.at(offset + i) = values[i];
  }
  return bytes;
}

}  // namespace drivertest
