// The shapes the extension-unit commands take (ranged, per byte, the long
// I2C transfer) and the long-transfer rule, shared by the files that define
// CExtUnitBase's commands. Included only by src/protocol/ext_unit_*.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "platform/win32_error.h"
#include "protocol/ext_unit_base.h"

namespace protocol {

inline constexpr uint32_t kPieceThreshold = 0x10000;  // a command covers at most 0xFFFF bytes
inline constexpr uint32_t kPieceSize = 0x8000;
inline constexpr uint32_t kI2CLongPiece = 64;

// The long-transfer rule: while 0x10000 or more bytes remain, `piece` runs
// the same command for 0x8000 bytes; address and buffer advance after each.
template <typename Buffer, typename Piece>
inline int32_t RunPieces(uint32_t& addr, uint32_t& len, Buffer*& buf, Piece piece) {
  while (len >= kPieceThreshold) {
    int32_t r = piece(addr, buf);
    if (r != 0) return r;
    addr += kPieceSize;
    buf += kPieceSize;
    len -= kPieceSize;
  }
  return 0;
}

// A failed OTP test command reports a negative result only.
inline int32_t NegativeResult(int32_t r) { return r > 0 ? static_cast<int32_t>(platform::E_FAIL) : r; }

// ------------------------------------------------------- shapes of commands

template <typename Buffer>
int32_t CExtUnitBase::Ranged(const ExtUnitCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf,
                             ProgressCallback cb, void* ud) {
  return Locked(cmd, 1, [&] {
    if (int32_t r = RunPieces(addr, len, buf,
                              [&](uint32_t a, Buffer* b) { return Ranged(cmd, a, kPieceSize, b, cb, ud); }))
      return r;
    if (len == 0) return 0;
    CommandCall call{.addr = addr, .len = len, .n = len, .cb = cb, .ud = ud};
    if constexpr (std::is_const_v<Buffer>) call.out = buf; else call.in = buf;
    return Execute(cmd, call);
  });
}

template <typename Buffer>
int32_t CExtUnitBase::PerByte(const ExtUnitCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf) {
  return Locked(cmd, 1, [&] {
    if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, Buffer* b) { return PerByte(cmd, a, kPieceSize, b); }))
      return r;
    for (uint32_t k = 0; k < len; ++k) {
      CommandCall call{.addr = addr + k, .len = 1, .n = 1};
      if constexpr (std::is_const_v<Buffer>) call.out = buf + k; else call.in = buf + k;
      if (int32_t r = Execute(cmd, call)) return r;
    }
    return 0;
  });
}

// The chip takes the address of a short or closing write piece with bit 15
// clear.
template <typename Buffer>
int32_t CExtUnitBase::I2CLong(const ExtUnitCommand& cmd, uint16_t word, uint32_t addr, uint32_t len, Buffer* buf,
                              ProgressCallback cb, void* ud) {
  return Locked(cmd, 1, [&] {
    const bool split = len > kI2CLongPiece;
    for (uint32_t done = 0; done < len; done += kI2CLongPiece) {
      uint32_t piece = std::min(kI2CLongPiece, len - done);
      CommandCall call{.addr = addr + done, .len = piece, .word = word, .n = piece};
      if constexpr (std::is_const_v<Buffer>) {
        if (piece < kI2CLongPiece || (split && done + piece >= len)) call.addr &= 0x7FFF;
        call.out = buf + done;
      } else {
        call.in = buf + done;
      }
      if (int32_t r = Execute(cmd, call)) return r;
      if (cb) cb(ud, piece);
    }
    return 0;
  });
}

}  // namespace protocol
