/*
 * Emulates the command extension unit that answers class requests sent to its unit ID on its
 * interface. Transfer routes each request by request code and control selector. An 8-byte SET_CUR
 * on selector 10 is decoded into a ChipCommand, checked and started on the chip, and its data then
 * moves in blocks over selector 11 until the command's length has been moved. status_,
 * lastOpcode_, phase_, pending_, data_ and moved_ carry that exchange from one request to the
 * next, so data blocks are only accepted after a command block has opened a phase in their
 * direction. Fail ends the phase and stalls, leaving its code in the status.
 */
#include "sim/ext_unit.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// The class request codes this unit answers, and its two control selectors: 10 carries command
// blocks and the status, 11 carries data blocks.
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetLen = 0x85;
constexpr uint8_t kGetInfo = 0x86;
constexpr uint8_t kSelCommand = 10;
constexpr uint8_t kSelData = 11;

// Command block fields.
constexpr size_t kBlkClass = 0;
constexpr size_t kBlkOpcode = 1;
// P1, P2 and P3 are little-endian 16-bit words at bytes 2..3, 4..5 and 6..7, which fills the
// 8-byte block.
constexpr size_t kBlkP1 = 2;
constexpr size_t kBlkP2 = 4;
constexpr size_t kBlkP3 = 6;

// Low byte first: {0x34, 0x12} gives 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// The class byte picks one of two opcode tables, 0x00 or 0x02. In most entries P1 is the address
// and P2 the length.
bool DecodeCommandBlock(const uint8_t block[8], ChipCommand& out) {
  const uint16_t p1 = Le16(block + kBlkP1), p2 = Le16(block + kBlkP2), p3 = Le16(block + kBlkP3);
  // A 32-bit address with P3 as its high half: P1=0x5678 and P3=0x1234 give 0x12345678.
  const uint32_t wide = static_cast<uint32_t>(p3) << 16 | p1;
  // Cleared first, so fields a case does not set keep their defaults, including when false is
  // returned.
  out = ChipCommand{};
  // Fills every field and returns true, so each case is a single return.
  auto set = [&](Op op, uint32_t addr, uint32_t len, uint32_t word = 0) {
    out.op = op;
    out.addr = addr;
    out.len = len;
    out.word = word;
    return true;
  };
  if (block[kBlkClass] == 0x00) {
    switch (block[kBlkOpcode]) {
      case 0xCD: return set(Op::GetDevStatus, p1, p2);
      // The reset commands take only the low byte of P1, as the word, with no address or length.
      case 0x07: return set(Op::ResetToUpdateFW, 0, 0, p1 & 0xFF);
      case 0x08: return set(Op::ResetToNewCode, 0, 0, p1 & 0xFF);
      case 0x09: return set(Op::ResetToRom, 0, 0, 0);
      case 0xC1: return set(Op::ReadIMem, p1, p2);
      case 0xC2: return set(Op::ReadMem, p1, p2);
      case 0x82: return set(Op::WriteMem, p1, p2);
      case 0xC3: return set(Op::ReadCode, p1, p2);
      case 0xCC: return set(Op::ReadPhy, p1, p2);
      case 0x8C: return set(Op::WritePhy, p1, p2);
      case 0x04: return set(Op::NorErase, 0, 0);
      case 0xC5: return set(Op::NorRead, p1, p2);
      case 0x85: return set(Op::NorWrite, p1, p2);
      case 0x06: return set(Op::NorWriteTag, 0, 0);
      // The block and random I2C commands keep only the low byte of P1 as the address, while the
      // register variants take the 32-bit `wide` address.
      case 0xEA: return set(Op::I2CReadBlock, p1 & 0xFF, p2);
      case 0xCA: return set(Op::I2CReadReg, wide, p2);
      case 0xAA: return set(Op::I2CWriteBlock, p1 & 0xFF, p2);
      case 0x8A: return set(Op::I2CWriteReg, wide, p2);
      case 0xF1: return set(Op::I2CRandomRead, p1 & 0xFF, p2);
      case 0xB1: return set(Op::I2CRandomWrite, p1 & 0xFF, p2);
      case 0xF2: return set(Op::I2CSuperRead, p1 & 0xFF, p2);
      case 0xB2: return set(Op::I2CSuperWrite, p1 & 0xFF, p2);
      // The long I2C commands carry P3 in the word instead of folding it into the address.
      case 0xF0: return set(Op::I2CLongRead, p1, p2, p3);
      case 0xB0: return set(Op::I2CLongWrite, p1, p2, p3);
      // A zero P2 falls back to 8 bytes. P2=0 gives a length of 8, and P2=4 gives 4.
      case 0xD0: return set(Op::Qualify, 0, p2 ? p2 : 8);
      case 0x16: return set(Op::ChangeDataControlSize, 0, p2);
      default: return false;
    }
  }
  if (block[kBlkClass] == 0x02) {
    switch (block[kBlkOpcode]) {
      // A zero P2 defaults to 8 for the ID read and to 1 for the status register read and write.
      case 0xC1: return set(Op::SfReadId, 0, p2 ? p2 : 8);
      case 0xC2: return set(Op::SfRead, wide, p2);
      case 0x82: return set(Op::SfWrite, wide, p2);
      case 0xC3: return set(Op::SfReadSr, 0, p2 ? p2 : 1);
      case 0x83: return set(Op::SfWriteSr, 0, p2 ? p2 : 1);
      case 0x04: return set(Op::SfEraseChip, 0, 0);
      case 0x05: return set(Op::SfEraseSector, wide, 0);
      case 0x13: return set(Op::SfWriteTag, 0, 0);
      case 0x8B: return set(Op::Eep8Write, wide, p2);
      case 0xCB: return set(Op::Eep8Read, wide, p2);
      case 0x91: return set(Op::Eep16Write, wide, p2);
      case 0xD1: return set(Op::Eep16Read, wide, p2);
      case 0x97: return set(Op::OtpWrite, p1, p2, p3);
      case 0xD7: return set(Op::OtpRead, p1, p2);
      case 0xD8: return set(Op::OtpBlankCheck, p1, p2);
      // The length here comes from P3, not P2.
      case 0xDF: return set(Op::OtpAllBlankCheck, p1, p3);
      case 0xDC: return set(Op::OtpReadFailAdr, 0, p2);
      case 0xD9: return set(Op::OtpTestDec, p1, p2);
      case 0x9A: return set(Op::OtpWriteTest, p1, p2, p3);
      default: return false;
    }
  }
  // Any class byte other than 0x00 or 0x02 is unknown.
  return false;
}

// Bit 7 is masked off so both directions of a class-interface request match, 0x21 and 0xA1 alike.
// wIndex carries the unit ID in its high byte and the interface in its low byte, so unit 3 on
// interface 0 is 0x0300.
bool ExtUnit::Addresses(const Setup& setup) const {
  uint8_t type = setup.bmRequestType & 0x7F;
  return type == 0x21 && (setup.wIndex >> 8) == options_.unitId && (setup.wIndex & 0xFF) == options_.interfaceNumber;
}

// lastOpcode_ and pending_ are kept; only the status and the open phase are reset.
void ExtUnit::Reset() {
  status_ = VCMD_STS_CMD;
  phase_ = Direction::None;
  data_.clear();
  moved_ = 0;
}

// The code stays in status_ until the next command block or abort, so a GET_CUR on selector 10 can
// read it after the stall.
Answer ExtUnit::Fail(uint8_t status) {
  status_ = status;
  phase_ = Direction::None;
  data_.clear();
  return Stalled();
}

// The direction comes from the request, not from bit 7 of the request type:
// SET_CUR always carries data to the unit, the GET requests from it.
Answer ExtUnit::Transfer(const Setup& setup, uint8_t* buffer) {
  // The control selector is the high byte of wValue.
  const uint8_t selector = static_cast<uint8_t>(setup.wValue >> 8);
  if (setup.bRequest == kSetCur && selector == kSelCommand) {
    // A command block must be exactly 8 bytes; any other length fails with VCMD_STS_ERR_LEN.
    if (setup.wLength != 8 || !buffer) return Fail(VCMD_STS_ERR_LEN);
    return CommandBlock(buffer);
  }
  if (setup.bRequest == kGetCur && selector == kSelCommand) {
    uint8_t sts[8] = {status_, lastOpcode_, 0, 0, 0, 0, 0, 0};
    // min() keeps this from going below zero, because ReadData counts whole padded blocks. A
    // length of 20 read in 8-byte blocks ends at moved_=24 and reports 0 left.
    uint32_t left = phase_ == Direction::None ? 0 : static_cast<uint32_t>(pending_.len - std::min(moved_, pending_.len));
    sts[2] = static_cast<uint8_t>(left);
    sts[3] = static_cast<uint8_t>(left >> 8);
    // Copies at most 8 bytes, fewer when wLength is smaller, and reports the count copied.
    uint32_t n = std::min<uint32_t>(setup.wLength, 8);
    if (buffer) std::memcpy(buffer, sts, n);
    return Answer{Outcome::Done, n, 0};
  }
  if (setup.bRequest == kGetCur && selector == kSelData) return ReadData(setup, buffer);
  if (setup.bRequest == kSetCur && selector == kSelData) return WriteData(setup, buffer);
  if (setup.bRequest == kGetLen && (selector == kSelData || selector == kSelCommand) && setup.wLength >= 2) {
    // 8 for the command selector. For the data selector it is the size in force, unless
    // getLenAnswer (when 0 or more) replaces it.
    uint32_t len = selector == kSelCommand ? 8 : chip_.DataControlSize();
    if (selector == kSelData && options_.getLenAnswer >= 0) len = static_cast<uint32_t>(options_.getLenAnswer);
    buffer[0] = static_cast<uint8_t>(len);
    buffer[1] = static_cast<uint8_t>(len >> 8);
    return Answer{Outcome::Done, 2, 0};
  }
  if (setup.bRequest == kGetInfo && (selector == kSelData || selector == kSelCommand) && setup.wLength >= 1) {
    buffer[0] = 0x03;  // GET and SET supported
    return Answer{Outcome::Done, 1, 0};
  }
  // Every other request or selector stalls without touching the status.
  return Stalled();
}

Answer ExtUnit::CommandBlock(const uint8_t* block) {
  // Recorded before decoding, so the status also shows the opcode of an abort block or of a
  // rejected block.
  lastOpcode_ = block[kBlkOpcode];
  if (block[kBlkClass] == 0xFF) {
    // Abort block: whatever was in progress is dropped.
    Reset();
    // The abort block is acknowledged in full and leaves status_ at VCMD_STS_CMD, as set by Reset.
    return Answer{Outcome::Done, 8, 0};
  }
  ChipCommand cmd;
  if (!DecodeCommandBlock(block, cmd)) return Fail(VCMD_STS_UNKNOWN_CMD);
  // A new command drops any earlier data phase, even one that had not finished.
  phase_ = Direction::None;
  data_.clear();
  moved_ = 0;

  // Always answers success. An unsupported size leaves the size unchanged: asking for 128 with a
  // maximum of 64 still sets VCMD_STS_RET_NO_ERR.
  if (cmd.op == Op::ChangeDataControlSize) {
    uint32_t want = cmd.len;
    bool supported = (want == 8 || want == 16 || want == 32 || want == 64) && want <= options_.maxDataControlSize;
    if (supported) chip_.SetDataControlSize(want);
    status_ = VCMD_STS_RET_NO_ERR;
    return Answer{Outcome::Done, 8, 0};
  }
  uint8_t check = chip_.Check(cmd);
  if (check != VCMD_STS_RET_NO_ERR) return Fail(check);

  uint64_t wait = chip_.FlashWaitUs(cmd);
  // UINT64_MAX from FlashWaitUs reports VCMD_STS_NOT_FINISH and passes that cost on. pending_ is
  // not replaced and no phase opens.
  if (wait == UINT64_MAX) {
    status_ = VCMD_STS_NOT_FINISH;
    return Answer{Outcome::Done, 8, UINT64_MAX};
  }
  // The cost starts as the flash wait and is passed by reference to the chip call, whose result
  // the answer reports.
  uint64_t cost = wait;
  pending_ = cmd;
  switch (DirectionOf(cmd.op)) {
    case Direction::In: {
      // The whole answer is read from the chip at once into data_. ReadData then hands it out one
      // block at a time.
      uint8_t sts = chip_.Read(cmd, data_, cost);
      if (sts != VCMD_STS_RET_NO_ERR) return Fail(sts);
      phase_ = Direction::In;
      status_ = cmd.len ? VCMD_STS_DATA_IN : VCMD_STS_RET_NO_ERR;
      // A zero-length read completes at once, with no phase left open.
      if (!cmd.len) phase_ = Direction::None;
      return Answer{Outcome::Done, 8, cost};
    }
    case Direction::Out:
      // A zero-length write goes to the chip immediately, with no data.
      if (!cmd.len) {
        uint8_t sts = chip_.Write(cmd, nullptr, 0, cost);
        if (sts != VCMD_STS_RET_NO_ERR) return Fail(sts);
        status_ = VCMD_STS_RET_NO_ERR;
        return Answer{Outcome::Done, 8, cost};
      }
      // Otherwise WriteData collects the bytes and writes the chip once they have all arrived.
      phase_ = Direction::Out;
      status_ = VCMD_STS_DATA_OUT;
      return Answer{Outcome::Done, 8, cost};
    case Direction::None: {
      uint8_t sts = chip_.Exec(cmd, cost);
      if (sts != VCMD_STS_RET_NO_ERR) return Fail(sts);
      status_ = VCMD_STS_RET_NO_ERR;
      return Answer{Outcome::Done, 8, cost};
    }
  }
  return Fail(VCMD_STS_UNKNOWN_CMD);
}

// Reads need an open In phase, and each block must be 1 to DataControlSize bytes.
Answer ExtUnit::ReadData(const Setup& setup, uint8_t* buffer) {
  if (phase_ != Direction::In) return Fail(VCMD_STS_ERR_DIR);
  if (setup.wLength == 0 || setup.wLength > chip_.DataControlSize()) return Fail(VCMD_STS_ERR_LEN);
  // Past the command's length the block is padded with zeros.
  for (uint32_t i = 0; i < setup.wLength; ++i) {
    uint32_t at = moved_ + i;
    buffer[i] = at < data_.size() ? data_[at] : 0;
  }
  // moved_ grows by the whole block, padding included. For a length of 20 in 8-byte blocks it goes
  // 8, 16, 24: the third block closes the phase and carries 4 zero bytes.
  moved_ += setup.wLength;
  if (moved_ >= pending_.len) {
    phase_ = Direction::None;
    status_ = VCMD_STS_RET_NO_ERR;
    data_.clear();
  }
  return Answer{Outcome::Done, setup.wLength, 0};
}

// Writes need an open Out phase, and each block must be 1 to DataControlSize bytes.
Answer ExtUnit::WriteData(const Setup& setup, const uint8_t* buffer) {
  if (phase_ != Direction::Out) return Fail(VCMD_STS_ERR_DIR);
  if (setup.wLength == 0 || setup.wLength > chip_.DataControlSize()) return Fail(VCMD_STS_ERR_LEN);
  // Bytes past the command's length are dropped, but the whole block is acknowledged. For a length
  // of 20 in 8-byte blocks the third block contributes only 4 bytes.
  uint32_t take = std::min<uint32_t>(setup.wLength, pending_.len - moved_);
  data_.insert(data_.end(), buffer, buffer + take);
  moved_ += take;
  // Until every byte has arrived the block is acknowledged with no chip work and zero cost.
  if (moved_ < pending_.len) return Answer{Outcome::Done, setup.wLength, 0};
  uint64_t cost = 0;
  // The chip receives all collected bytes in one Write.
  uint8_t sts = chip_.Write(pending_, data_.data(), static_cast<uint32_t>(data_.size()), cost);
  phase_ = Direction::None;
  data_.clear();
  if (sts != VCMD_STS_RET_NO_ERR) {
    // A failed write still reports the cost the chip charged.
    Answer a = Fail(sts);
    a.costUs = cost;
    return a;
  }
  status_ = VCMD_STS_RET_NO_ERR;
  return Answer{Outcome::Done, setup.wLength, cost};
}

}  // namespace sim
