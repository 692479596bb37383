/*
 * Turns a vendor setup packet into a chip command and runs it. DecodeVendorRequest maps request
 * type and number to an operation, address, length and extra word. VendorRequest then has the chip
 * check the command, asks how long the flash still needs, moves data in the operation's direction
 * and leaves the chip status in `status`. Every refusal is answered as a stall; the status byte
 * says why.
 */
#include "sim/vendor_requests.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Setup-packet encodings.
uint32_t AddressedAddr(const Setup& s) { return s.wIndex | (static_cast<uint32_t>(s.wValue >> 8) & 0x0F) << 16; }
// Unlike AddressedAddr, which takes only four bits of wValue's high byte as address bits 16-19,
// this takes all eight: wValue 0x1234 and wIndex 0x5678 give 0x25678 there and 0x125678 here.
uint32_t FlashAddr(const Setup& s) { return s.wIndex | (static_cast<uint32_t>(s.wValue >> 8) & 0xFF) << 16; }

}  // namespace

bool DecodeVendorRequest(const Setup& s, ChipCommand& out) {
  // Reset first, so fields `set` does not touch, and the whole command on a false return, hold
  // their defaults.
  out = ChipCommand{};
  const uint32_t n = s.wLength;
  auto set = [&](Op op, uint32_t addr, uint32_t len, uint32_t word = 0) {
    out.op = op;
    out.addr = addr;
    out.len = len;
    out.word = word;
    return true;
  };
  // One request number can mean different operations in the two directions: 0x35 is an 8-bit
  // EEPROM read as 0xC0 but a sector erase as 0x40.
  if (s.bmRequestType == 0xC0) {
    switch (s.bRequest) {
      case 0x07: return set(Op::GetDevStatus, s.wValue & 0xFF, n);
      case 0x23: return set(Op::ReadIMem, AddressedAddr(s), n);
      case 0x25: return set(Op::ReadMem, AddressedAddr(s), n);
      case 0x26: return set(Op::ReadCode, AddressedAddr(s), n);
      case 0x27: return set(Op::ReadPhy, AddressedAddr(s), n);
      case 0x2B: return set(Op::NorRead, AddressedAddr(s), n);
      case 0x2D: return set(Op::SfReadId, 0, n);
      case 0x2E: return set(Op::SfRead, FlashAddr(s), n, s.wValue & 0xFF);
      case 0x30: return set(Op::SfReadSr, 0, n);
      case 0x35: return set(Op::Eep8Read, AddressedAddr(s), n);
      case 0x36: return set(Op::SfEraseDone, 0, n);
      case 0x37: return set(Op::Eep16Read, AddressedAddr(s), n);
      case 0x39: return set(Op::EepxRead, AddressedAddr(s), n);
      case 0x3D: return set(Op::I2CReadBlock, s.wIndex & 0xFF, n);
      case 0x50: return set(Op::I2CReadReg, AddressedAddr(s), n);
      case 0x59: return set(Op::I2CRandomRead, s.wIndex & 0xFF, n);
      // The register address joins wValue's low byte and wIndex: wValue 0x0034 with wIndex 0x0012
      // gives 0x1234.
      case 0x6A: return set(Op::Reg6ARead, static_cast<uint32_t>(s.wValue & 0xFF) | static_cast<uint32_t>(s.wIndex) << 8, n);
      case 0x70: return set(Op::Req70Read, 0, n, s.wValue & 0xFF);
      case 0x06: return set(Op::Req06Read, 0, n);
      default: return false;
    }
  }
  if (s.bmRequestType == 0x40) {
    switch (s.bRequest) {
      case 0x20: return set(Op::ResetToUpdateFW, 0, 0, s.wValue & 0xFF);
      case 0x21: return set(Op::ResetToNewCode, 0, 0, s.wValue & 0xFF);
      case 0x22: return set(Op::ResetToRom, 0, 0);
      case 0x24: return set(Op::WriteMem, AddressedAddr(s), n);
      case 0x28: return set(Op::WritePhy, AddressedAddr(s), n);
      case 0x29: return set(Op::NorErase, 0, 0);
      case 0x2A: return set(Op::NorWrite, AddressedAddr(s), n);
      case 0x2C: return set(Op::NorWriteTag, 0, 0);
      case 0x2F: return set(Op::SfWrite, FlashAddr(s), n);
      case 0x31: return set(Op::SfWriteSr, 0, n);
      case 0x32: return set(Op::SfEraseChip, 0, 0);
      case 0x33: return set(Op::SfEraseSector, AddressedAddr(s), 0);
      case 0x35: return set(Op::SfEraseSector, AddressedAddr(s), 0);  // the waiting form; the host polls 0xC0 0x36
      case 0x34: return set(Op::SfWriteTag, 0, 0);
      case 0x36: return set(Op::Eep8Write, AddressedAddr(s), n);
      case 0x38: return set(Op::Eep16Write, AddressedAddr(s), n);
      case 0x3A: return set(Op::EepxWrite, AddressedAddr(s), n, s.wValue & 0xFF);
      case 0x3E: return set(Op::I2CWriteBlock, s.wIndex & 0xFF, n);
      case 0x51: return set(Op::I2CWriteReg, AddressedAddr(s), n);
      case 0x58: return set(Op::I2CRandomWrite, s.wIndex & 0xFF, n);
      case 0x6A: return set(Op::Reg6AWrite, static_cast<uint32_t>(s.wValue & 0xFF) | static_cast<uint32_t>(s.wIndex) << 8, n);
      // This argument comes from wValue's high byte, where the other forms use the low byte.
      case 0x70: return set(Op::Req70Set, 0, 0, s.wValue >> 8);
      case 0x10: return set(Op::Req10Set, 0, 0, s.wValue & 0xFF);
      default: return false;
    }
  }
  return false;
}

Answer VendorRequest(Chip& chip, const VendorOptions& options, const Setup& setup, uint8_t* buffer, uint8_t& status) {
  // The legacy path: probe and reset.
  if (setup.bmRequestType == 0x40 && (setup.bRequest == 0x06 || setup.bRequest == 0x01)) {
    // These two requests are not in the decode table, so they are handled first; with the legacy
    // path off they stall as unknown.
    if (!options.legacy) {
      status = VCMD_STS_UNKNOWN_CMD;
      return Stalled();
    }
    uint64_t cost = 0;
    // The probe runs nothing on the chip and succeeds at no cost. Only the reset calls Exec:
    // wIndex 7, 8 or 9 picks the reset, and the low byte of wValue is its argument. Any other
    // index stalls.
    if (setup.bRequest == 0x01) {
      ChipCommand reset;
      reset.word = setup.wValue & 0xFF;
      switch (setup.wIndex) {
        case 7: reset.op = Op::ResetToUpdateFW; break;
        case 8: reset.op = Op::ResetToNewCode; break;
        case 9: reset.op = Op::ResetToRom; break;
        default: status = VCMD_STS_UNKNOWN_CMD; return Stalled();
      }
      chip.Exec(reset, cost);
    }
    status = VCMD_STS_RET_NO_ERR;
    return Answer{Outcome::Done, setup.wLength, cost};
  }
  ChipCommand cmd;
  // With the vendor set off, every request stalls as unknown, whether it decodes or not.
  if (!options.vendor || !DecodeVendorRequest(setup, cmd)) {
    status = VCMD_STS_UNKNOWN_CMD;
    return Stalled();
  }
  // Check can refuse a command before any cell changes; its status is passed through as the reason
  // for the stall.
  uint8_t check = chip.Check(cmd);
  if (check != VCMD_STS_RET_NO_ERR) {
    status = check;
    return Stalled();
  }
  // UINT64_MAX means the flash is still busy. The transfer is then answered as done with no data
  // and status VCMD_STS_NOT_FINISH, and the maximal cost passed on.
  uint64_t cost = chip.FlashWaitUs(cmd);
  if (cost == UINT64_MAX) {
    status = VCMD_STS_NOT_FINISH;
    return Answer{Outcome::Done, 0, UINT64_MAX};
  }
  uint8_t sts = VCMD_STS_RET_NO_ERR;
  switch (DirectionOf(cmd.op)) {
    case Direction::In: {
      std::vector<uint8_t> data;
      sts = chip.Read(cmd, data, cost);
      // At most wLength bytes are copied, fewer when the chip returned less; a null buffer skips
      // the copy.
      if (sts == VCMD_STS_RET_NO_ERR && buffer) std::memcpy(buffer, data.data(), std::min<size_t>(data.size(), setup.wLength));
      break;
    }
    case Direction::Out:
      sts = chip.Write(cmd, buffer, setup.wLength, cost);
      break;
    case Direction::None:
      sts = chip.Exec(cmd, cost);
      break;
  }
  status = sts;
  if (sts != VCMD_STS_RET_NO_ERR) {
    // A failed command still stalls, but keeps the cost the chip spent on it.
    Answer a = Stalled();
    a.costUs = cost;
    return a;
  }
  return Answer{Outcome::Done, setup.wLength, cost};
}

}  // namespace sim
