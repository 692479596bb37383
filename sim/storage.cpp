/*
 * Applies each storage's cell rules to its byte vector and marks the touched span in its
 * ChangedSpan for a write-through bench to copy out; bytes past the end are dropped, not wrapped.
 */
#include "sim/storage.h"

#include <algorithm>

namespace sim {

void SpiFlash::Program(uint32_t addr, const uint8_t* data, uint32_t len) {
  // The marked span is clipped at the end: on a 64 KiB flash, addr 0xFFF0 with len 0x20 marks 0x10
  // bytes.
  if (addr < bytes_.size()) changed_.Mark(addr, std::min<uint32_t>(len, Size() - addr));
  for (uint32_t i = 0; i < len && addr + i < bytes_.size(); ++i) {
    uint8_t next = static_cast<uint8_t>(bytes_[addr + i] & data[i]);
    auto stuck = stuckOne_.find(addr + i);
    // A stuck bit that was 1 is put back to 1; one already 0 stays 0, since the mask is ANDed with
    // the old byte.
    if (stuck != stuckOne_.end()) next |= static_cast<uint8_t>(stuck->second & bytes_[addr + i]);
    bytes_[addr + i] = next;
  }
}

void SpiFlash::Erase(uint32_t addr, uint32_t len) {
  if (addr >= bytes_.size()) return;
  uint32_t end = std::min<uint32_t>(Size(), addr + len);
  changed_.Mark(addr, end - addr);
  std::fill(bytes_.begin() + addr, bytes_.begin() + end, 0xFF);
}

void Eeprom::Write(uint32_t addr, const uint8_t* data, uint32_t len) {
  if (addr < bytes_.size()) changed_.Mark(addr, std::min<uint32_t>(len, Size() - addr));
  for (uint32_t i = 0; i < len && addr + i < bytes_.size(); ++i) bytes_[addr + i] = data[i];
}

bool Otp::ProgramByte(uint32_t addr, uint8_t wanted) {
  if (addr >= kSize) return false;
  changed_.Mark(addr, 1);
  uint8_t add = wanted;
  auto dead = deadBits_.find(addr);
  if (dead != deadBits_.end()) add = static_cast<uint8_t>(add & ~dead->second);
  bytes_[addr] = static_cast<uint8_t>(bytes_[addr] | add);
  // Only the asked-for bits are checked: old 0x0F, wanted 0xF0 and dead bit 0x80 give 0x7F, and
  // 0x7F & 0xF0 is not 0xF0, so false.
  return (bytes_[addr] & wanted) == wanted;
}

}  // namespace sim
