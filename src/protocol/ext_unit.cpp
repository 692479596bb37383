/*
 * Sends the extension unit's command primitives as class control transfers through the proxy
 * connection. SetCmd patches a template and sends the block on the command selector, and
 * GetCmdStatus reads the 8-byte status back. GetData and SetData move one data-control-sized block
 * on the data selector, and the multi-block calls split longer transfers into such blocks. Each
 * failure is traced and returned as an HRESULT built from the platform's last error.
 */
#include "protocol/ext_unit.h"

#include <algorithm>
#include <cstring>

#include "platform/win32_error.h"
#include "protocol/command_trace.h"
#include "protocol/proxy_transfer.h"

namespace protocol {

CExtUnit::CExtUnit(uint8_t unitId, const CommandDevice* device) : m_unitId(unitId), m_device(device) {}

bool CExtUnit::Transfer(uint8_t requestType, uint8_t request, uint8_t selector, uint8_t* buffer, uint32_t length,
                        bool in, uint32_t* transferred) {
  // Without a device the call fails as a bad handle, so callers get an HRESULT for
  // ERROR_INVALID_HANDLE.
  if (!m_device) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  // The tokens and the interface number are fetched from the device on every transfer, not cached
  // here.
  return ProxyClassTransfer(m_device->ProxyToken1(), m_device->ProxyToken2(), requestType, request, selector, m_unitId,
                            m_device->ControlInterfaceNumber(), buffer, length, in, transferred, kCommandTimeoutMs);
}

int32_t CExtUnit::SendBlock(const CommandBlock& block) {
  // The transfer takes a mutable buffer, so it gets a local copy and the caller's block stays
  // untouched.
  CommandBlock copy = block;
  if (Transfer(kRequestTypeClassOut, kRequestSetCur, kSelectorCommand, copy.data(), 8, false)) return 0;
  // The error is captured straight after the transfer, before tracing, so the HRESULT reflects the
  // failed call.
  uint32_t e = platform::GetLastError();
  CommandTrace("SetCmd failed %d\n", static_cast<int>(e));
  return platform::HResultFromWin32(e);
}

int32_t CExtUnit::SetCmd(const CommandBlock& tmpl, uint16_t p1, uint16_t p2, uint16_t p3) {
  // This form overwrites all of bytes 2-7. The shorter overloads keep the template's trailing
  // parameters, and the bare form sends the template as it is.
  return SendBlock(MakeCommand(tmpl, 3, p1, p2, p3));
}
int32_t CExtUnit::SetCmd(const CommandBlock& tmpl, uint16_t p1, uint16_t p2) { return SendBlock(MakeCommand(tmpl, 2, p1, p2)); }
int32_t CExtUnit::SetCmd(const CommandBlock& tmpl, uint16_t p1) { return SendBlock(MakeCommand(tmpl, 1, p1)); }
int32_t CExtUnit::SetCmd(const CommandBlock& tmpl) { return SendBlock(tmpl); }

int32_t CExtUnit::GetCmdStatus(uint8_t* status8) {
  if (Transfer(kRequestTypeClassIn, kRequestGetCur, kSelectorCommand, status8, 8, true)) return 0;
  uint32_t e = platform::GetLastError();
  CommandTrace("GetCmdStatus failed %d\n", static_cast<int>(e));
  return platform::HResultFromWin32(e);
}

int32_t CExtUnit::GetData(uint8_t* block) {
  // Exactly m_dataControlSize bytes are read, so the block must hold that many.
  if (Transfer(kRequestTypeClassIn, kRequestGetCur, kSelectorData, block, m_dataControlSize, true)) return 0;
  uint32_t e = platform::GetLastError();
  CommandTrace("GetData failed %d\n", static_cast<int>(e));
  return platform::HResultFromWin32(e);
}

int32_t CExtUnit::SetData(const uint8_t* block) {
  if (Transfer(kRequestTypeClassOut, kRequestSetCur, kSelectorData, const_cast<uint8_t*>(block), m_dataControlSize,
               false)) {
    return 0;
  }
  uint32_t e = platform::GetLastError();
  CommandTrace("SetData failed %d\n", static_cast<int>(e));
  return platform::HResultFromWin32(e);
}

// The device always sees whole blocks: full blocks go straight to the
// caller's buffer, a remainder through the zeroed block buffer.
int32_t CExtUnit::ReadBlocks(uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) {
  // Counts are limited to 16 bits, so n=0x10005 moves only 5 bytes.
  n &= 0xFFFF;
  const uint32_t b = m_dataControlSize;
  uint32_t full = n / b;
  for (uint32_t i = 0; i < full; ++i) {
    int32_t r = GetData(buf + i * b);
    if (r != 0) {
      // Moved counts only the blocks finished before the failure. With b=64, a failure on the
      // second block reports 64.
      if (moved) *moved = i * b;
      return r;
    }
    if (cb) cb(ud, b);
  }
  // With b=64 and n=150, two full blocks go straight into buf. The third is read into the zeroed
  // buffer and only its first 22 bytes are copied.
  uint32_t rest = n % b;
  if (rest) {
    std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
    int32_t r = GetData(m_blockBuffer.data());
    if (r != 0) {
      if (moved) *moved = full * b;
      return r;
    }
    std::memcpy(buf + full * b, m_blockBuffer.data(), rest);
    // The callback receives the bytes delivered by each step: b per full block, then the
    // remainder.
    if (cb) cb(ud, rest);
  }
  if (moved) *moved = n;
  return 0;
}

int32_t CExtUnit::WriteBlocks(const uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) {
  n &= 0xFFFF;
  const uint32_t b = m_dataControlSize;
  uint32_t full = n / b;
  for (uint32_t i = 0; i < full; ++i) {
    int32_t r = SetData(buf + i * b);
    if (r != 0) {
      if (moved) *moved = i * b;
      return r;
    }
    if (cb) cb(ud, b);
  }
  uint32_t rest = n % b;
  if (rest) {
    // The tail is zero-padded to a full block. With b=64 and a remainder of 22, bytes 22-63 of the
    // sent block are zero.
    std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
    std::memcpy(m_blockBuffer.data(), buf + full * b, rest);
    int32_t r = SetData(m_blockBuffer.data());
    if (r != 0) {
      if (moved) *moved = full * b;
      return r;
    }
    if (cb) cb(ud, rest);
  }
  if (moved) *moved = n;
  return 0;
}

int32_t CExtUnit::GetDataCb(uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) {
  return ReadBlocks(buf, n, moved, cb, ud);
}
int32_t CExtUnit::GetDataN(uint8_t* buf, uint32_t n, uint32_t* moved) { return ReadBlocks(buf, n, moved, nullptr, nullptr); }
int32_t CExtUnit::SetDataCb(const uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) {
  return WriteBlocks(buf, n, moved, cb, ud);
}
int32_t CExtUnit::SetDataN(const uint8_t* buf, uint32_t n, uint32_t* moved) {
  return WriteBlocks(buf, n, moved, nullptr, nullptr);
}

int32_t CExtUnit::ChangeDataControlSize(uint32_t* size) {
  // A null pointer returns 0 and touches nothing. Asking for the current size returns 1 without
  // contacting the device.
  if (!size) return 0;
  if (*size == m_dataControlSize) return 1;
  // A block must fit the block buffer, and an empty block moves nothing.
  if (*size == 0 || *size > kBlockBufferSize) {
    *size = m_dataControlSize;
    return 0;
  }
  // The request is kept in a local because the failure paths rewrite *size.
  const uint32_t requested = *size;
  return Locked(extunit::kChangeDataControlSize, 0, [&] {
    if (Execute(extunit::kChangeDataControlSize, {.addr = 0, .len = requested}) != 0) {
      *size = m_dataControlSize;
      return 0;
    }
    uint8_t len[2] = {0, 0};
    // After the command succeeds, the length request on the data selector returns the size the
    // device adopted, as two little-endian bytes.
    if (!Transfer(kRequestTypeClassIn, kRequestGetLen, kSelectorData, len, 2, true)) {
      *size = m_dataControlSize;
      ReportError(extunit::kChangeDataControlSize.commandText, static_cast<int32_t>(platform::GetLastError()));
      return 0;
    }
    uint32_t reported = static_cast<uint32_t>(len[0] | (len[1] << 8));
    if (reported == requested) {
      m_dataControlSize = requested;
      return 1;
    }
    // A different but usable report is still adopted and returned through *size with result 0. For
    // example, a request of 512 answered with 256 sets both to 256. A report of 0, or one larger
    // than the buffer, keeps the old size.
    if (reported != 0 && reported <= kBlockBufferSize) m_dataControlSize = reported;
    *size = m_dataControlSize;
    return 0;
  });
}

}  // namespace protocol
