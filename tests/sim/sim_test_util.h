// Helpers of the emulator's tests: a bench on a virtual clock and the raw
// transfers of the extension unit and of vendor requests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/descriptors.h"

namespace simtest {

class BenchTest : public ::testing::Test {
 protected:
  // Records the new device's index and current generation, so every later helper talks to the most
  // recently added device.
  int Add(sim::DeviceConfig config) {
    index_ = bench_->AddDevice(config);
    gen_ = bench_->Generation(index_);
    return index_;
  }
  // Transfers pass the generation cached here; this re-reads the bench's current one for the same
  // device.
  void Refresh() { gen_ = bench_->Generation(index_); }
  sim::Chip& Chip() { return bench_->GetChip(index_); }
  uint8_t Unit() const {
    return bench_->Config(index_).function == sim::FunctionKind::Video ? sim::kVideoCommandUnitId
                                                                        : sim::kAudioCommandUnitId;
  }
  // Packs the unit ID into the high byte and the interface number into the low byte, e.g. unit 3
  // on interface 1 gives 0x0301.
  uint16_t Index() const { return static_cast<uint16_t>(Unit() << 8 | bench_->Config(index_).interfaceNumber); }

  sim::Answer Raw(sim::Setup s, uint8_t* buf, uint32_t timeoutMs = 5000) {
    return bench_->Transfer(index_, gen_, s, buf, timeoutMs);
  }
  sim::Outcome SetCmd(std::array<uint8_t, 8> block) {
    // Class request to the interface, host to device, writing control 10 (selector in the high
    // byte of the value) with an 8-byte command block.
    return Raw({0x21, 0x01, 10 << 8, Index(), 8}, block.data()).outcome;
  }
  // Reads control 11, the data block of the running command, device to host.
  sim::Answer GetBlock(uint8_t* out, uint16_t len) { return Raw({0xA1, 0x81, 11 << 8, Index(), len}, out); }
  sim::Answer SetBlock(const uint8_t* in, uint16_t len) {
    // Copied because the transfer buffer is not const.
    std::vector<uint8_t> copy(in, in + len);
    return Raw({0x21, 0x01, 11 << 8, Index(), len}, copy.data());
  }
  std::array<uint8_t, 8> Status() {
    std::array<uint8_t, 8> sts{};
    EXPECT_EQ(Raw({0xA1, 0x81, 10 << 8, Index(), 8}, sts.data()).outcome, sim::Outcome::Done);
    return sts;
  }
  // A whole data-in command with blocks of `block` bytes; empty on failure.
  std::vector<uint8_t> ReadCommand(std::array<uint8_t, 8> cmd, uint32_t len, uint16_t block = 8) {
    if (SetCmd(cmd) != sim::Outcome::Done) return {};
    std::vector<uint8_t> out;
    // Rounds up to whole blocks: len 10 with block 8 makes two reads of 8, and the resize below
    // trims the 16 bytes to 10.
    for (uint32_t done = 0; done < len; done += block) {
      std::vector<uint8_t> b(block);
      if (GetBlock(b.data(), block).outcome != sim::Outcome::Done) return {};
      out.insert(out.end(), b.begin(), b.end());
    }
    out.resize(len);
    return out;
  }
  // A whole data-out command; false when any transfer fails.
  bool WriteCommand(std::array<uint8_t, 8> cmd, const std::vector<uint8_t>& data, uint16_t block = 8) {
    if (SetCmd(cmd) != sim::Outcome::Done) return false;
    for (size_t done = 0; done < data.size(); done += block) {
      // The last block is zero-padded to full size: 10 bytes with block 8 sends 8, then 2 plus 6
      // zeros. Empty data sends only the command.
      std::vector<uint8_t> b(block, 0);
      std::copy(data.begin() + static_cast<long>(done),
                data.begin() + static_cast<long>(std::min(data.size(), done + block)), b.begin());
      if (SetBlock(b.data(), block).outcome != sim::Outcome::Done) return false;
    }
    return true;
  }
  sim::Answer Vendor(uint8_t type, uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t>& data) {
    // An empty vector sends a zero-length transfer with a null buffer.
    return Raw({type, request, value, index, static_cast<uint16_t>(data.size())}, data.empty() ? nullptr : data.data());
  }

  // Each parameter goes in low byte first: p1 = 0x1234 gives bytes 0x34, 0x12.
  static std::array<uint8_t, 8> Block(uint8_t cls, uint8_t op, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t p3 = 0) {
    return {cls, op, static_cast<uint8_t>(p1), static_cast<uint8_t>(p1 >> 8), static_cast<uint8_t>(p2),
            static_cast<uint8_t>(p2 >> 8), static_cast<uint8_t>(p3), static_cast<uint8_t>(p3 >> 8)};
  }

  std::shared_ptr<platform::VirtualClock> vclock_ = std::make_shared<platform::VirtualClock>();
  // Declared after vclock_ so that clock exists when it is installed.
  platform::ScopedClock scoped_{vclock_};
  std::shared_ptr<sim::Bench> bench_ = std::make_shared<sim::Bench>();
  int index_ = 0;
  uint32_t gen_ = 0;
};

}  // namespace simtest
