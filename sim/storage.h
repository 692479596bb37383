// The chip's non-volatile storages with the bit rules of their cells:
// SPI NOR flash (erase sets 0xFF, programming only clears bits), I2C EEPROM
// (bytes are rewritten whole) and OTP (blank 0x00, programming only sets
// bits). Faults that live in the cells (bits that never change) are here too.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

// The span of cells a storage changed since it was last taken: what a
// write-through bench copies to the storage file after each transfer.
class ChangedSpan {
 public:
  void Mark(uint32_t addr, uint32_t len) {
    if (len == 0) return;
    if (addr < begin_) begin_ = addr;
    if (addr + len > end_) end_ = addr + len;
  }
  // False when nothing changed; else [begin, end) and the span starts anew.
  bool Take(uint32_t& begin, uint32_t& end) {
    if (begin_ >= end_) return false;
    begin = begin_;
    end = end_;
    begin_ = UINT32_MAX;
    end_ = 0;
    return true;
  }

 private:
  uint32_t begin_ = UINT32_MAX;
  uint32_t end_ = 0;
};

class SpiFlash {
 public:
  explicit SpiFlash(uint32_t size) : bytes_(size, 0xFF) {}
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // New = old AND data: a programmed cell never goes back to 1. Bits listed
  // in stuckOne_ never clear.
  void Program(uint32_t addr, const uint8_t* data, uint32_t len);
  void Erase(uint32_t addr, uint32_t len);
  // Bits (mask) at addr that stay 1 whatever is programmed.
  void SetStuckBits(uint32_t addr, uint8_t mask) { stuckOne_[addr] |= mask; }
  ChangedSpan& Changed() { return changed_; }

 private:
  std::vector<uint8_t> bytes_;
  std::map<uint32_t, uint8_t> stuckOne_;
  ChangedSpan changed_;
};

class Eeprom {
 public:
  explicit Eeprom(uint32_t size) : bytes_(size, 0xFF) {}
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void Write(uint32_t addr, const uint8_t* data, uint32_t len);
  ChangedSpan& Changed() { return changed_; }

 private:
  std::vector<uint8_t> bytes_;
  ChangedSpan changed_;
};

// 16 KiB one-time-programmable array.
class Otp {
 public:
  static constexpr uint32_t kSize = 0x4000;
  Otp() : bytes_(kSize, 0x00) {}
  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // New = old OR wanted, except bits that never program. Returns true when
  // every bit asked for is set afterwards (bits already set do not count
  // against it: retiring a record programs the complement of its bytes).
  bool ProgramByte(uint32_t addr, uint8_t wanted);
  // Bits (mask) at addr that stay 0 whatever is programmed.
  void SetDeadBits(uint32_t addr, uint8_t mask) { deadBits_[addr] |= mask; }
  ChangedSpan& Changed() { return changed_; }

 private:
  std::vector<uint8_t> bytes_;
  std::map<uint32_t, uint8_t> deadBits_;
  ChangedSpan changed_;
};

}  // namespace sim
