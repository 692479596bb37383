// The runner of the command table: one block filled from a row and the
// call's arguments, its data phase, and the failure report (status read,
// abort block, trace line).
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/text_format.h"
#include "platform/win32_error.h"
#include "protocol/command_trace.h"
#include "protocol/ext_unit_base.h"

namespace protocol {

namespace {

// The block fields are 16 bits wide. An addr of 0x12345 gives Low16 0x2345 and High16 0x0001; only
// AddrLenHigh uses the high half.
uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
uint16_t High16(uint32_t v) { return static_cast<uint16_t>(v >> 16); }

}  // namespace

int32_t CExtUnitBase::Execute(const ExtUnitCommand& cmd, const CommandCall& call) {
  const CommandBlock tmpl = cmd.Template();
  int32_t r = 0;
  // The row's layout decides which of the call's values fill the command block. call.word and the
  // high address half are each used by one layout only.
  switch (cmd.layout) {
    case BlockLayout::NoParams: r = SetCmd(tmpl); break;
    case BlockLayout::Arg: r = SetCmd(tmpl, Low16(call.addr)); break;
    case BlockLayout::AddrLen: r = SetCmd(tmpl, Low16(call.addr), Low16(call.len)); break;
    case BlockLayout::AddrLenZero: r = SetCmd(tmpl, Low16(call.addr), Low16(call.len), 0); break;
    case BlockLayout::AddrLenHigh: r = SetCmd(tmpl, Low16(call.addr), Low16(call.len), High16(call.addr)); break;
    case BlockLayout::AddrLenWord: r = SetCmd(tmpl, Low16(call.addr), Low16(call.len), call.word); break;
    // Puts a fixed 8 ahead of the length.
    case BlockLayout::AddrEightLen: r = SetCmd(tmpl, Low16(call.addr), 8, Low16(call.len)); break;
  }
  // A failed command send is reported with the row's command text and skips the data phase.
  if (r != 0) {
    ReportError(cmd.commandText, r);
    return r;
  }

  uint32_t moved = 0;
  switch (cmd.phase) {
    // Commands without data finish as soon as the block is accepted, with no failure report.
    case DataPhase::NoData: return 0;
    case DataPhase::InProgress: r = GetDataCb(call.in, call.n, &moved, call.cb, call.ud); break;
    case DataPhase::In: r = GetDataN(call.in, call.n, &moved); break;
    case DataPhase::OutProgress: r = SetDataCb(call.out, call.n, &moved, call.cb, call.ud); break;
    case DataPhase::Out: r = SetDataN(call.out, call.n, &moved); break;
    case DataPhase::InBlock:
      // Zeroed so bytes the device leaves unwritten read as 0. At most kBlockBufferSize bytes
      // reach call.in, and a null call.in just discards the block.
      std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
      r = GetData(m_blockBuffer.data());
      if (r == 0 && call.in) std::memcpy(call.in, m_blockBuffer.data(), std::min<uint32_t>(call.n, kBlockBufferSize));
      break;
    case DataPhase::OutBlock:
      std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
      // Caller data shorter than the block is padded with the zeros above.
      if (call.out && call.n) std::memcpy(m_blockBuffer.data(), call.out, std::min<uint32_t>(call.n, kBlockBufferSize));
      r = SetData(m_blockBuffer.data());
      break;
  }
  if (r != 0) {
    // Picks the value printed into dataText: the bytes moved, the address reached, or the start
    // address. For example, addr 0x1000 after 0x40 bytes moved gives 0x1040.
    const uint32_t value = cmd.dataTextValue == DataTextValue::Moved           ? moved
                           : cmd.dataTextValue == DataTextValue::AddrPlusMoved ? call.addr + moved
                                                                               : call.addr;
    ReportError(platform::StrPrintf(cmd.dataText, value).c_str(), r);
  }
  return r;
}

void CExtUnitBase::ReportError(const char* text, int32_t error) {
  std::string message = text;
  // A disconnected device gets no status read and no abort block.
  if (static_cast<uint32_t>(error) == platform::HRESULT_DEVICE_NOT_CONNECTED) {
    message += "Device not connected";
  } else {
    std::fill(m_blockBuffer.begin(), m_blockBuffer.begin() + 8, 0);
    // The status goes into the first 8 bytes of m_blockBuffer, overwriting whatever a block phase
    // left there. Its first byte selects the status name.
    int32_t r = GetCmdStatus(m_blockBuffer.data());
    if (r == 0) {
      message += platform::StrPrintf(" error %x, %s", static_cast<unsigned>(error), CommandStatusName(m_blockBuffer[0]));
    } else {
      message += platform::StrPrintf(" error %x, and fail to get err_code %x", static_cast<unsigned>(error),
                                     static_cast<unsigned>(r));
    }
    // Sent after either status outcome; its own result is not checked.
    SetCmd(kAbortBlock);
  }
  CommandTrace("%s\n", message.c_str());
}

}  // namespace protocol
