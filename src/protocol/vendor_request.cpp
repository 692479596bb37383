/*
 * Sends each device command as vendor control transfers through ProxyVendorTransfer. A row from
 * vendor_commands.h gives the request type, request code and setup encoding. EncodeSetup turns the
 * call's arguments into setup value, index and length, and Send adds the device's two proxy tokens
 * and the direction flag. Ranged carries the long memory, flash and EEPROM transfers: it splits
 * them into kPiece-byte requests with advancing address and buffer, and reports each finished
 * request to the progress callback. The only state kept between calls is the erase-chip time-out.
 * Failures come back as HRESULTs and stop a multi-request operation at the failing request.
 */
#include "protocol/vendor_request.h"

#include <cstring>
#include <vector>

#include "driver/urb.h"
#include "platform/clock.h"
#include "platform/win32_error.h"
#include "protocol/command_trace.h"
#include "protocol/proxy_transfer.h"

namespace protocol {

namespace {

// With the first poll sent at once and 500 ms before each later one, a chip that never reports
// done is waited on for 19 × 500 = 9500 ms, plus the polls' own transfer times.
constexpr uint32_t kEraseWaitPolls = 20;
constexpr uint32_t kEraseWaitIntervalMs = 500;

// Keeps the low 16 bits, e.g. 0x12345 becomes 0x2345, so each field fits its 16-bit setup word.
uint16_t U16(uint32_t v) { return static_cast<uint16_t>(v); }

// While more than 4096 bytes remain, `piece` runs the same request for 4096
// bytes; the rest, 1 to 4096 bytes, is the caller's.
template <typename Buffer, typename Piece>
int32_t RunPieces(uint32_t& addr, uint32_t& len, Buffer*& buf, Piece piece) {
  // The test is strictly greater, so exactly 4096 bytes go as the caller's single final request.
  // For example, len 10000 sends pieces at addr and addr+4096, then leaves 1808 bytes at
  // addr+8192.
  while (len > CVendorRequestV2::kPiece) {
    int32_t r = piece(addr, buf);
    // A failed piece stops here with addr, len and buf still at that piece, and nothing after it
    // is sent.
    if (r != 0) return r;
    addr += CVendorRequestV2::kPiece;
    buf += CVendorRequestV2::kPiece;
    len -= CVendorRequestV2::kPiece;
  }
  return 0;
}

}  // namespace

VendorSetup EncodeAddressed(uint32_t addr, uint32_t n) {
  // Example: addr 0x12345 and n 0x11000 give value 0x1100 (bit 16 of n in the top nibble, bit 16
  // of addr in the next), index 0x2345 and length 0x1000. Only 20 bits of each reach the device.
  return {U16((((n >> 16) & 0x0F) << 12) | (((addr >> 16) & 0x0F) << 8)), U16(addr & 0xFFFF), U16(n & 0xFFFF)};
}
VendorSetup EncodeAddressedWithByte(uint32_t addr, uint32_t n, uint8_t x) {
  VendorSetup s = EncodeAddressed(addr, n);
  // EncodeAddressed always leaves the low byte of value zero, so x does not overlap the address
  // and length bits.
  s.value = U16(s.value | x);
  return s;
}
// Example: n 0x10010 gives value 0x1000, index 0 and length 0x0010.
VendorSetup EncodeLengthOnly(uint32_t n) { return {U16(((n >> 16) & 0x0F) << 12), 0, U16(n & 0xFFFF)}; }
VendorSetup EncodeValueOnly(uint8_t x) { return {x, 0, 0}; }
// Carries 24 address bits: addr 0x123456 gives value 0x1200 and index 0x3456. The length keeps
// only n's low 16 bits, which the 4096-byte pieces always fit.
VendorSetup EncodeFlashWrite(uint32_t addr, uint32_t n) { return {U16(((addr >> 16) & 0xFF) << 8), U16(addr & 0xFFFF), U16(n)}; }
VendorSetup EncodeFlashRead(uint32_t addr, uint32_t n, uint8_t x) {
  // With x 3, addr 0x123456 gives value 0x1203.
  return {U16((((addr >> 16) & 0xFF) << 8) | x), U16(addr & 0xFFFF), U16(n)};
}
// Example: x 0x10, b 0x34, c 0x12 and n 0x105 give value 0x0010, index 0x1234 and length 5, since
// only n's low byte is sent.
VendorSetup EncodeRegister(uint8_t x, uint8_t b, uint8_t c, uint32_t n) { return {x, U16(c * 256 + b), U16(n & 0xFF)}; }

VendorSetup EncodeSetup(SetupEncoding encoding, const VendorArgs& a) {
  switch (encoding) {
    case SetupEncoding::NoData: return {};
    case SetupEncoding::ValueOnly: {
      VendorSetup s = EncodeValueOnly(a.x);
      s.length = U16(a.n);  // the status pages read 8 bytes each
      return s;
    }
    case SetupEncoding::LengthOnly: return EncodeLengthOnly(a.n);
    case SetupEncoding::Addressed: return EncodeAddressed(a.addr, a.n);
    case SetupEncoding::AddressedWithByte: return EncodeAddressedWithByte(a.addr, a.n, a.x);
    case SetupEncoding::FlashWrite: return EncodeFlashWrite(a.addr, a.n);
    case SetupEncoding::FlashRead: return EncodeFlashRead(a.addr, a.n, a.x);
    case SetupEncoding::Register: return EncodeRegister(a.x, a.b, a.c, a.n);
    // Example: x 3 gives value 0x0305.
    case SetupEncoding::SelectValue: return {U16(a.x * 256 + 5), 0, 0};
  }
  return {};
}

using namespace vendor;

CVendorRequestV2::CVendorRequestV2(const CommandDevice* device) : m_device(device) {}

int32_t CVendorRequestV2::Send(const VendorCommand& cmd, const VendorArgs& args, uint8_t* buffer, uint32_t timeoutMs,
                               uint32_t* transferred) {
  const VendorSetup setup = EncodeSetup(cmd.encoding, args);
  bool ok = false;
  if (m_device) {
    // Direction comes from bit 7 of the request type: 0xC0 rows read into the buffer and 0x40 rows
    // send from it.
    uint32_t flags = (cmd.requestType & 0x80) ? driver::USBD_TRANSFER_DIRECTION_IN : 0;
    ok = ProxyVendorTransfer(m_device->ProxyToken1(), m_device->ProxyToken2(), cmd.requestType, cmd.request,
                             setup.value, setup.index, buffer, setup.length, flags, transferred, timeoutMs);
  } else {
    // Without a device nothing is sent. Setting this error lets the failure path below report it
    // like any failed transfer.
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
  }
  if (ok) return 0;
  // Whatever error the transfer left is converted to its HRESULT form and traced in hex before
  // being returned.
  int32_t e = platform::HResultFromWin32(platform::GetLastError());
  CommandTrace("CVendorRequestV2 SendRequest failed: %08x\n", static_cast<unsigned>(e));
  return e;
}

template <typename Buffer>
int32_t CVendorRequestV2::Ranged(const VendorCommand& cmd, uint32_t addr, uint32_t len, Buffer* buf, uint8_t x,
                                 ProgressCallback cb, void* ud) {
  // Each full piece re-enters Ranged with exactly kPiece bytes, which sends one request and
  // reports kPiece bytes to cb. The same x goes with every piece.
  if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, Buffer* b) { return Ranged(cmd, a, kPiece, b, x, cb, ud); }))
    return r;
  // The const_cast lets write transfers, whose Buffer is const uint8_t, pass through Send's
  // non-const buffer parameter.
  int32_t r = Send(cmd, {.addr = addr, .n = len, .x = x}, const_cast<uint8_t*>(buf));
  // The callback fires only after a successful request, so after a failure the bytes reported are
  // those of the pieces that went through.
  if (r == 0 && cb) cb(ud, len);
  return r;
}

// --------------------------------------------------------------- status, reset

int32_t CVendorRequestV2::GetDevStatus(uint32_t startPage, uint8_t* out, uint32_t len) {
  uint32_t page = startPage;
  // Reads one 8-byte page per request, with the page number truncated to 8 bits. For example, len
  // 20 from page 2 reads pages 2, 3 and 4 and keeps 4 bytes of the last. len 0 sends nothing and
  // returns 0.
  for (uint32_t done = 0; done < len; done += 8, ++page) {
    uint8_t block[8] = {};
    bool whole = len - done >= 8;
    // Full pages land directly in out. A short last page goes through block, so no more than len
    // bytes of out are written.
    int32_t r = Send(kGetDevStatus, {.n = 8, .x = static_cast<uint8_t>(page)}, whole ? out + done : block);
    if (r != 0) return r;
    if (!whole) std::memcpy(out + done, block, len - done);
  }
  return 0;
}

int32_t CVendorRequestV2::ResetToUpdateFW(uint16_t arg) {
  // Only the low byte of arg reaches the device, and there is no data stage.
  return Send(kResetToUpdateFW, {.x = static_cast<uint8_t>(arg)}, nullptr);
}
int32_t CVendorRequestV2::ResetToNewCode(uint16_t arg) {
  return Send(kResetToNewCode, {.x = static_cast<uint8_t>(arg)}, nullptr);
}
int32_t CVendorRequestV2::ResetToRom() { return Send(kResetToRom, {}, nullptr); }

// ---------------------------------------------------------------------- memory

int32_t CVendorRequestV2::ReadIMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kReadIMem, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kReadMem, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kWriteMem, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kReadCode, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) {
  // Unlike the memory reads, this sends one request for the whole length, with no splitting and no
  // progress reports.
  return Send(kReadPhy, {.addr = addr, .n = len}, buf);
}
int32_t CVendorRequestV2::WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Send(kWritePhy, {.addr = addr, .n = len}, const_cast<uint8_t*>(buf));
}

// ------------------------------------------------------------------- NOR flash

int32_t CVendorRequestV2::NorFlash_Erase() { return Send(kNorFlashErase, {}, nullptr); }
int32_t CVendorRequestV2::NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kNorFlashRead, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb,
                                         void* ud) {
  return Ranged(kNorFlashWrite, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::NorFlash_WriteTag() { return Send(kNorFlashWriteTag, {}, nullptr); }

// ---------------------------------------------------------------- serial flash

int32_t CVendorRequestV2::SPI_SF_ReadID(uint8_t* out) { return Send(kSfReadId, {.n = 8}, out); }

int32_t CVendorRequestV2::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, ProgressCallback cb,
                                      void* ud) {
  return Ranged(kSfRead, addr, len, buf, mode, cb, ud);
}
int32_t CVendorRequestV2::SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb,
                                       void* ud) {
  return Ranged(kSfWrite, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::SPI_SF_ReadSr(uint8_t* out) { return Send(kSfReadSr, {.n = 1}, out); }
int32_t CVendorRequestV2::SPI_SF_WriteSr(uint8_t value) { return Send(kSfWriteSr, {.n = 1}, &value); }

int32_t CVendorRequestV2::SPI_SF_EraseChip(uint32_t timeOut) {
  // The stored time-out replaces the usual request time-out for this request.
  m_eraseChipTimeout = timeOut;
  return Send(kSfEraseChip, {}, nullptr, m_eraseChipTimeout);
}

int32_t CVendorRequestV2::SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) {
  // The address must be a multiple of a non-zero sector size: 0x3000 with 0x1000 passes, while
  // 0x3800 gets E_INVALIDARG. Only the address is sent.
  if (sectorSize == 0 || addr % sectorSize != 0) return static_cast<int32_t>(platform::E_INVALIDARG);
  return Send(kSfEraseSector, {.addr = addr}, nullptr);
}

int32_t CVendorRequestV2::SPI_SF_EraseSectorWait(uint32_t addr, uint32_t sectorSize, uint32_t wait) {
  if (sectorSize == 0 || addr % sectorSize != 0) return static_cast<int32_t>(platform::E_INVALIDARG);
  int32_t r = Send(kSfEraseSectorWait, {.addr = addr}, nullptr);
  // With wait 0, the call returns right after the erase request, without polling.
  if (r != 0 || wait == 0) return r;
  // The chip answers non-zero once the erase has finished; a chip that never
  // says so is taken as done after the last poll.
  for (uint32_t i = 0; i < kEraseWaitPolls; ++i) {
    if (i) platform::Sleep(kEraseWaitIntervalMs);
    uint8_t done = 0;
    r = Send(kSfEraseSectorDone, {.n = 1}, &done);
    // A failed poll ends the wait and returns its error.
    if (r != 0 || done != 0) break;
  }
  return r;
}

int32_t CVendorRequestV2::SPI_SF_WriteTag() { return Send(kSfWriteTag, {}, nullptr); }

// ------------------------------------------------------------------ I2C EEPROM

int32_t CVendorRequestV2::I2C_EEP8_Erase(uint32_t len) {
  // Erasing writes 0xFF over bytes 0 to len-1 through the normal write path. len 0 still sends one
  // zero-length write.
  std::vector<uint8_t> blank(len, 0xFF);
  return I2C_EEP8_Write(0, len, blank.data(), nullptr, nullptr);
}
int32_t CVendorRequestV2::I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kEep8Read, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb,
                                         void* ud) {
  return Ranged(kEep8Write, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::I2C_EEP8_WriteTag() {
  const uint8_t tag = 0xA5;
  // The tag is the single byte 0xA5, written at address 1.
  return I2C_EEP8_Write(1, 1, &tag, nullptr, nullptr);
}

int32_t CVendorRequestV2::I2C_EEP16_Erase(uint32_t len) {
  std::vector<uint8_t> blank(len, 0xFF);
  return I2C_EEP16_Write(0, len, blank.data(), nullptr, nullptr);
}
int32_t CVendorRequestV2::I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {
  return Ranged(kEep16Read, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb,
                                          void* ud) {
  return Ranged(kEep16Write, addr, len, buf, 0, cb, ud);
}
int32_t CVendorRequestV2::I2C_EEP16_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

int32_t CVendorRequestV2::I2C_EEPX_Erase(uint32_t len) {
  std::vector<uint8_t> blank(len, 0xFF);
  // Uses EEPX type 3 for both erase and tag; other types must go through I2C_EEPX_Write directly.
  return I2C_EEPX_Write(0, len, blank.data(), 3, nullptr, nullptr);
}
int32_t CVendorRequestV2::I2C_EEPX_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t type, ProgressCallback cb,
                                        void* ud) {
  return Ranged(kEepXRead, addr, len, buf, type, cb, ud);
}
int32_t CVendorRequestV2::I2C_EEPX_Write(uint32_t addr, uint32_t len, const uint8_t* buf, uint8_t type,
                                         ProgressCallback cb, void* ud) {
  return Ranged(kEepXWrite, addr, len, buf, type, cb, ud);
}
int32_t CVendorRequestV2::I2C_EEPX_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEPX_Write(1, 1, &tag, 3, nullptr, nullptr);
}

// ------------------------------------------------------------------------- I2C

int32_t CVendorRequestV2::I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) {
  uint8_t bytes[2] = {0, 0};
  // Always requests 2 bytes. Width 1 keeps only the first byte; any other width combines them low
  // byte first, e.g. 0x34, 0x12 give 0x1234. A null out16 still sends the read.
  int32_t r = Send(kI2CReadRegister, {.addr = reg, .n = 2}, bytes);
  if (r == 0 && out16) *out16 = width == 1 ? bytes[0] : static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return r;
}

// Width 1 sends the low byte and 0.
int32_t CVendorRequestV2::I2CWrite(uint32_t width, uint32_t reg, uint16_t value) {
  // Bytes go low first: value 0x1234 with width 2 sends 0x34, then 0x12.
  uint8_t bytes[2] = {static_cast<uint8_t>(value), width == 1 ? uint8_t{0} : static_cast<uint8_t>(value >> 8)};
  return Send(kI2CWriteRegister, {.addr = reg, .n = 2}, bytes);
}

int32_t CVendorRequestV2::I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) {
  // Only the low 8 bits of addr are sent, so 0x1A0 addresses 0xA0.
  return Send(kI2CGenRead, {.addr = addr & 0xFF, .n = len}, buf);
}
int32_t CVendorRequestV2::I2CGenWrite(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Send(kI2CGenWrite, {.addr = addr & 0xFF, .n = len}, const_cast<uint8_t*>(buf));
}
int32_t CVendorRequestV2::I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* out) {
  return Send(kI2CRandomRead, {.addr = slave, .n = len}, out);
}
int32_t CVendorRequestV2::I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return Send(kI2CRandomWrite, {.addr = slave, .n = len}, const_cast<uint8_t*>(data));
}

// -------------------------------------------------------------------- register

int32_t CVendorRequestV2::Request6AWrite(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) {
  return Send(kRequest6AWrite, {.n = n, .x = a, .b = b, .c = c}, buf);
}

int32_t CVendorRequestV2::Request6AWriteRead(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) {
  // buf is sent first, then cleared and reused for the answer, so the caller's written data does
  // not survive. Only the low byte of n is cleared, matching the length the Register encoding
  // sends.
  int32_t r = Send(kRequest6AWrite, {.n = n, .x = a, .b = b, .c = c}, buf);
  if (r != 0) return r;
  std::memset(buf, 0, n & 0xFF);
  return Send(kRequest6ARead, {.n = n, .x = a, .b = b, .c = c}, buf);
}

int32_t CVendorRequestV2::Request70Set(uint8_t a) { return Send(kRequest70Set, {.x = a}, nullptr); }

int32_t CVendorRequestV2::Request70Read(uint8_t a, uint8_t* buf, uint8_t* inoutLen) {
  uint32_t transferred = 0;
  // On entry, *inoutLen gives the most bytes to accept; on success it becomes the count actually
  // moved, and on failure it keeps its value.
  int32_t r = Send(kRequest70Read, {.addr = 0, .n = *inoutLen, .x = a}, buf, kRequestTimeoutMs, &transferred);
  if (r == 0) *inoutLen = static_cast<uint8_t>(transferred);
  return r;
}

// This and Request10Set have no slot in CVendorCmdCommon.
int32_t CVendorRequestV2::Request06Read(uint8_t* buf) { return Send(kRequest06Read, {.n = 1}, buf); }

int32_t CVendorRequestV2::Request10Set(uint8_t a) { return Send(kRequest10Set, {.x = a}, nullptr); }

}  // namespace protocol
