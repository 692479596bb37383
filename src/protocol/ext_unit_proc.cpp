/*
 * Runs the extension-unit commands as free functions over a Unit built from the call's tokens,
 * unit ID and interface number. Each call holds a ProcLock for its whole length and sends one
 * 8-byte command block through ProxyClassTransfer to the command selector. It then moves any data
 * through the data selector in 8-byte blocks. The first failed transfer ends the call through
 * Fail, which returns 0. Otherwise a call returns 1, except when qualification finds a mismatch.
 */
#include "protocol/ext_unit_proc.h"

#include <algorithm>
#include <cstring>

#include "platform/win32_error.h"
#include "protocol/command_block.h"
#include "protocol/proxy_connection.h"
#include "protocol/proxy_transfer.h"

namespace protocol {

namespace {

// Size of one data-phase transfer. GetDevStatus asks for one block per page, and the memory calls
// split their range into blocks of this size.
constexpr uint32_t kProcBlock = 8;

// The unit addressed by one procedural call.
struct Unit {
  // Tokens handed out by ProxyAttach, passed unchanged to every transfer.
  uint32_t token1, token2;
  uint8_t unitId;
  uint32_t interfaceNumber;

  // No transferred-count pointer is passed, so a transfer that moves fewer bytes than asked still
  // counts as success. Every transfer uses kCommandTimeoutMs.
  bool Transfer(uint8_t requestType, uint8_t request, uint8_t selector, uint8_t* buffer, uint32_t length,
                bool in) const {
    return ProxyClassTransfer(token1, token2, requestType, request, selector, unitId, interfaceNumber, buffer, length,
                              in, nullptr, kCommandTimeoutMs);
  }
  bool SendCommand(const CommandBlock& block) const {
    // Copied because Transfer takes a writable buffer while the block arrives const.
    CommandBlock copy = block;
    return Transfer(kRequestTypeClassOut, kRequestSetCur, kSelectorCommand, copy.data(), 8, false);
  }
};

// Waits for the command mutex; the command goes out whatever the outcome.
class ProcLock {
 public:
  // With no mutex handle set, the constructor does not wait and owned_ stays false.
  ProcLock() : mutex_(Proxy().CommandMutex()) {
    if (mutex_) {
      platform::WaitResult r = mutex_->Wait(kCommandLockTimeoutMs);
      // An abandoned mutex also belongs to this thread and must be released like an obtained one.
      // A time-out or any other result leaves owned_ false.
      owned_ = r == platform::WaitResult::Obtained || r == platform::WaitResult::Abandoned;
    }
  }
  ~ProcLock() {
    // Releasing only when owned keeps a failed wait from releasing a mutex this thread never held.
    if (owned_) mutex_->Release();
  }
  ProcLock(const ProcLock&) = delete;
  ProcLock& operator=(const ProcLock&) = delete;

 private:
  platform::NamedMutex* mutex_;
  bool owned_ = false;
};

// After a failed transfer: read the status, send the abort block, and leave
// the failed transfer's error as the last error.
int Fail(const Unit& unit) {
  // Captured first because the status read and the abort send below can each overwrite the last
  // error.
  uint32_t e = platform::GetLastError();
  uint8_t status[8] = {};
  unit.Transfer(kRequestTypeClassIn, kRequestGetCur, kSelectorCommand, status, 8, true);
  unit.SendCommand(kAbortBlock);
  platform::SetLastError(e);
  return 0;
}

}  // namespace

int ExtUnit_DevQualify(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber) {
  Unit unit{token1, token2, unitId, interfaceNumber};
  ProcLock lock;
  // A failed command send also goes through Fail, so the abort block follows any failure.
  if (!unit.SendCommand({0x00, 0xD0, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00})) return Fail(unit);
  uint8_t block[kProcBlock] = {};
  if (!unit.Transfer(kRequestTypeClassIn, kRequestGetCur, kSelectorData, block, kProcBlock, true)) return Fail(unit);
  // A mismatch returns 0 without Fail. There is no status read and no abort block, and the last
  // error is not set here.
  return std::equal(kQualificationMagic.begin(), kQualificationMagic.end(), block) ? 1 : 0;
}

int ExtUnit_GetDevStatus(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint32_t page,
                         uint32_t len, uint8_t* out) {
  Unit unit{token1, token2, unitId, interfaceNumber};
  ProcLock lock;
  // Each page gets one command and one 8-byte read. For len 20 the loop runs for done 0, 8 and 16,
  // asking for pages page, page+1 and page+2. With len 0 nothing is sent and the call returns 1.
  for (uint32_t i = 0, done = 0; done < len; ++i, done += kProcBlock) {
    // The cast cuts the page number to 16 bits, so page + i wraps past 0xFFFF.
    CommandBlock cmd = MakeCommand({0x00, 0xCD, 0, 0, 0, 0, 0, 0}, 2, static_cast<uint16_t>(page + i), 8);
    if (!unit.SendCommand(cmd)) return Fail(unit);
    uint8_t block[kProcBlock] = {};
    uint32_t copy = std::min(kProcBlock, len - done);
    // A full block lands straight in out. The last, partial block (4 bytes for len 20) goes to the
    // local block first, because the transfer always asks for 8 bytes and would otherwise write
    // past out + len.
    uint8_t* target = copy == kProcBlock ? out + done : block;
    if (!unit.Transfer(kRequestTypeClassIn, kRequestGetCur, kSelectorData, target, kProcBlock, true)) return Fail(unit);
    if (target == block) std::memcpy(out + done, block, copy);
  }
  return 1;
}

int ExtUnit_Reset(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint8_t arg,
                  uint8_t opcode) {
  // Any other opcode fails with ERROR_INVALID_PARAMETER before the lock is taken or anything is
  // sent.
  if (opcode != 7 && opcode != 8 && opcode != 9) {
    platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
    return 0;
  }
  Unit unit{token1, token2, unitId, interfaceNumber};
  ProcLock lock;
  // Opcode 9 sends 0 in place of arg. The reset has no data phase.
  CommandBlock cmd{0x00, opcode, opcode == 9 ? uint8_t{0} : arg, 0, 0, 0, 0, 0};
  if (!unit.SendCommand(cmd)) return Fail(unit);
  return 1;
}

int ExtUnit_ReadMem(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint16_t addr,
                    uint16_t len, uint8_t* out) {
  Unit unit{token1, token2, unitId, interfaceNumber};
  ProcLock lock;
  // One command covers the whole range, and the data follows as consecutive reads.
  if (!unit.SendCommand(MakeCommand({0x00, 0xC2, 0, 0, 0, 0, 0, 0}, 2, addr, len))) return Fail(unit);
  uint32_t done = 0;
  // For len 20 this reads 8 bytes at offsets 0 and 8. The tail read below then fetches 4 bytes at
  // 16 with its exact length, straight into out. With len 0 only the command goes out.
  for (; done + kProcBlock <= len; done += kProcBlock) {
    if (!unit.Transfer(kRequestTypeClassIn, kRequestGetCur, kSelectorData, out + done, kProcBlock, true)) {
      return Fail(unit);
    }
  }
  if (done < len) {
    if (!unit.Transfer(kRequestTypeClassIn, kRequestGetCur, kSelectorData, out + done, len - done, true)) {
      return Fail(unit);
    }
  }
  return 1;
}

// The data transfers name the "in" request type (0xA1) with an out
// direction; the transfer's direction decides what the device sees.
int ExtUnit_WriteMem(uint32_t token1, uint32_t token2, uint8_t unitId, uint32_t interfaceNumber, uint16_t addr,
                     uint16_t len, const uint8_t* data) {
  Unit unit{token1, token2, unitId, interfaceNumber};
  ProcLock lock;
  if (!unit.SendCommand(MakeCommand({0x00, 0x82, 0, 0, 0, 0, 0, 0}, 2, addr, len))) return Fail(unit);
  uint32_t done = 0;
  for (; done + kProcBlock <= len; done += kProcBlock) {
    uint8_t block[kProcBlock];
    // Each block is copied because Transfer takes a writable buffer while data is const.
    std::memcpy(block, data + done, kProcBlock);
    if (!unit.Transfer(kRequestTypeClassIn, kRequestSetCur, kSelectorData, block, kProcBlock, false)) return Fail(unit);
  }
  if (done < len) {
    // Zeroed so the tail copy fills only the front, though only len - done bytes are sent.
    uint8_t block[kProcBlock] = {};
    std::memcpy(block, data + done, len - done);
    if (!unit.Transfer(kRequestTypeClassIn, kRequestSetCur, kSelectorData, block, len - done, false)) return Fail(unit);
  }
  return 1;
}

}  // namespace protocol
