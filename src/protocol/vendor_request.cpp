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

constexpr uint8_t kIn = 0xC0;   // vendor, device to host
constexpr uint8_t kOut = 0x40;  // vendor, host to device
constexpr uint32_t kEraseWaitPolls = 20;
constexpr uint32_t kEraseWaitIntervalMs = 500;

uint16_t U16(uint32_t v) { return static_cast<uint16_t>(v); }

// While more than 4096 bytes remain, `piece` runs the operation for 4096
// bytes (through its virtual slot); the rest, 1 to 4096 bytes, is the caller's.
template <typename Buffer, typename Piece>
int32_t RunPieces(uint32_t& addr, uint32_t& len, Buffer*& buf, Piece piece) {
  while (len > CVendorRequestV2::kPiece) {
    int32_t r = piece(addr, buf);
    if (r != 0) return r;
    addr += CVendorRequestV2::kPiece;
    buf += CVendorRequestV2::kPiece;
    len -= CVendorRequestV2::kPiece;
  }
  return 0;
}

}  // namespace

VendorSetup EncodeAddressed(uint32_t addr, uint32_t n) {
  return {U16((((n >> 16) & 0x0F) << 12) | (((addr >> 16) & 0x0F) << 8)), U16(addr & 0xFFFF), U16(n & 0xFFFF)};
}
VendorSetup EncodeAddressedWithByte(uint32_t addr, uint32_t n, uint8_t x) {
  VendorSetup s = EncodeAddressed(addr, n);
  s.value = U16(s.value | x);
  return s;
}
VendorSetup EncodeLengthOnly(uint32_t n) { return {U16(((n >> 16) & 0x0F) << 12), 0, U16(n & 0xFFFF)}; }
VendorSetup EncodeValueOnly(uint8_t x) { return {x, 0, 0}; }
VendorSetup EncodeFlashWrite(uint32_t addr, uint32_t n) { return {U16(((addr >> 16) & 0xFF) << 8), U16(addr & 0xFFFF), U16(n)}; }
VendorSetup EncodeFlashRead(uint32_t addr, uint32_t n, uint8_t x) {
  return {U16((((addr >> 16) & 0xFF) << 8) | x), U16(addr & 0xFFFF), U16(n)};
}
VendorSetup EncodeRegister(uint8_t x, uint8_t b, uint8_t c, uint32_t n) { return {x, U16(c * 256 + b), U16(n & 0xFF)}; }

CVendorRequestV2::CVendorRequestV2(const CommandDevice* device) : m_device(device) {}

int32_t CVendorRequestV2::Send(uint8_t requestType, uint8_t request, const VendorSetup& setup, uint8_t* buffer,
                               uint32_t timeoutMs, uint32_t* transferred) {
  bool ok = false;
  if (m_device) {
    uint32_t flags = (requestType & 0x80) ? driver::USBD_TRANSFER_DIRECTION_IN : 0;
    ok = ProxyVendorTransfer(m_device->ProxyToken1(), m_device->ProxyToken2(), requestType, request, setup.value,
                             setup.index, buffer, setup.length, flags, transferred, timeoutMs);
  } else {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
  }
  if (ok) return 0;
  int32_t e = platform::HResultFromWin32(platform::GetLastError());
  CommandTrace("CVendorRequestV2 SendRequest failed: %08x\n", static_cast<unsigned>(e));
  return e;
}

int32_t CVendorRequestV2::AddressedRead(uint8_t request, uint32_t addr, uint32_t len, uint8_t* buf,
                                        ProgressCallback cb, void* ud) {
  int32_t r = Send(kIn, request, EncodeAddressed(addr, len), buf);
  if (r == 0 && cb) cb(ud, len);
  return r;
}

int32_t CVendorRequestV2::AddressedWrite(uint8_t request, const VendorSetup& setup, uint32_t len, const uint8_t* buf,
                                         ProgressCallback cb, void* ud) {
  int32_t r = Send(kOut, request, setup, const_cast<uint8_t*>(buf));
  if (r == 0 && cb) cb(ud, len);
  return r;
}

int32_t CVendorRequestV2::GetDevStatus(uint32_t startPage, uint8_t* out, uint32_t len) {
  uint32_t page = startPage;
  for (uint32_t done = 0; done < len; done += 8, ++page) {
    VendorSetup s = EncodeValueOnly(static_cast<uint8_t>(page));
    s.length = 8;
    uint8_t block[8] = {};
    bool whole = len - done >= 8;
    int32_t r = Send(kIn, 0x07, s, whole ? out + done : block);
    if (r != 0) return r;
    if (!whole) std::memcpy(out + done, block, len - done);
  }
  return 0;
}

int32_t CVendorRequestV2::ResetToUpdateFW(uint16_t arg) {
  return Send(kOut, 0x20, EncodeValueOnly(static_cast<uint8_t>(arg)), nullptr);
}
int32_t CVendorRequestV2::ResetToNewCode(uint16_t arg) {
  return Send(kOut, 0x21, EncodeValueOnly(static_cast<uint8_t>(arg)), nullptr);
}
int32_t CVendorRequestV2::ResetToRom() { return Send(kOut, 0x22, {}, nullptr); }

#define TARNEL_VENDOR_READ(Name, Request)                                                                      \
  int32_t CVendorRequestV2::Name(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {  \
    if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, uint8_t* b) { return Name(a, kPiece, b, cb, ud); })) \
      return r;                                                                                                \
    return AddressedRead(Request, addr, len, buf, cb, ud);                                                     \
  }

#define TARNEL_VENDOR_WRITE(Name, Request)                                                                          \
  int32_t CVendorRequestV2::Name(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { \
    if (int32_t r =                                                                                                 \
            RunPieces(addr, len, buf, [&](uint32_t a, const uint8_t* b) { return Name(a, kPiece, b, cb, ud); }))    \
      return r;                                                                                                     \
    return AddressedWrite(Request, EncodeAddressed(addr, len), len, buf, cb, ud);                                   \
  }

TARNEL_VENDOR_READ(ReadIMem, 0x23)
TARNEL_VENDOR_READ(ReadMem, 0x25)
TARNEL_VENDOR_WRITE(WriteMem, 0x24)
TARNEL_VENDOR_READ(ReadCode, 0x26)
TARNEL_VENDOR_READ(NorFlash_Read, 0x2B)
TARNEL_VENDOR_WRITE(NorFlash_Write, 0x2A)
TARNEL_VENDOR_READ(I2C_EEP8_Read, 0x35)
TARNEL_VENDOR_WRITE(I2C_EEP8_Write, 0x36)
TARNEL_VENDOR_READ(I2C_EEP16_Read, 0x37)
TARNEL_VENDOR_WRITE(I2C_EEP16_Write, 0x38)

#undef TARNEL_VENDOR_READ
#undef TARNEL_VENDOR_WRITE

int32_t CVendorRequestV2::ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Send(kIn, 0x27, EncodeAddressed(addr, len), buf);
}
int32_t CVendorRequestV2::WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Send(kOut, 0x28, EncodeAddressed(addr, len), const_cast<uint8_t*>(buf));
}
int32_t CVendorRequestV2::NorFlash_Erase() { return Send(kOut, 0x29, {}, nullptr); }
int32_t CVendorRequestV2::NorFlash_WriteTag() { return Send(kOut, 0x2C, {}, nullptr); }

int32_t CVendorRequestV2::SPI_SF_ReadID(uint8_t* out) { return Send(kIn, 0x2D, EncodeLengthOnly(8), out); }

int32_t CVendorRequestV2::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, ProgressCallback cb,
                                      void* ud) {
  if (int32_t r = RunPieces(addr, len, buf,
                            [&](uint32_t a, uint8_t* b) { return SPI_SF_Read(a, kPiece, b, mode, cb, ud); }))
    return r;
  int32_t r = Send(kIn, 0x2E, EncodeFlashRead(addr, len, mode), buf);
  if (r == 0 && cb) cb(ud, len);
  return r;
}

int32_t CVendorRequestV2::SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb,
                                       void* ud) {
  if (int32_t r = RunPieces(addr, len, buf,
                            [&](uint32_t a, const uint8_t* b) { return SPI_SF_Write(a, kPiece, b, cb, ud); }))
    return r;
  return AddressedWrite(0x2F, EncodeFlashWrite(addr, len), len, buf, cb, ud);
}

int32_t CVendorRequestV2::SPI_SF_ReadSr(uint8_t* out) { return Send(kIn, 0x30, EncodeLengthOnly(1), out); }

int32_t CVendorRequestV2::SPI_SF_WriteSr(uint8_t value) { return Send(kOut, 0x31, EncodeLengthOnly(1), &value); }

int32_t CVendorRequestV2::SPI_SF_EraseChip(uint32_t timeOut) {
  m_eraseChipTimeout = timeOut;
  return Send(kOut, 0x32, {}, nullptr, m_eraseChipTimeout);
}

int32_t CVendorRequestV2::SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) {
  if (sectorSize == 0 || addr % sectorSize != 0) return static_cast<int32_t>(platform::E_INVALIDARG);
  return Send(kOut, 0x33, EncodeAddressed(addr, 0), nullptr);
}

int32_t CVendorRequestV2::SPI_SF_EraseSectorWait(uint32_t addr, uint32_t sectorSize, uint32_t wait) {
  if (sectorSize == 0 || addr % sectorSize != 0) return static_cast<int32_t>(platform::E_INVALIDARG);
  int32_t r = Send(kOut, 0x35, EncodeAddressed(addr, 0), nullptr);
  if (r != 0 || wait == 0) return r;
  // The chip answers non-zero once the erase has finished; a chip that never
  // says so is taken as done after the last poll.
  for (uint32_t i = 0; i < kEraseWaitPolls; ++i) {
    if (i) platform::Sleep(kEraseWaitIntervalMs);
    uint8_t done = 0;
    r = Send(kIn, 0x36, EncodeLengthOnly(1), &done);
    if (r != 0 || done != 0) break;
  }
  return r;
}

int32_t CVendorRequestV2::SPI_SF_WriteTag() { return Send(kOut, 0x34, {}, nullptr); }

int32_t CVendorRequestV2::I2C_EEP8_Erase(uint32_t len) {
  std::vector<uint8_t> blank(len, 0xFF);
  return I2C_EEP8_Write(0, len, blank.data(), nullptr, nullptr);
}
int32_t CVendorRequestV2::I2C_EEP8_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEP8_Write(1, 1, &tag, nullptr, nullptr);
}
int32_t CVendorRequestV2::I2C_EEP16_Erase(uint32_t len) {
  std::vector<uint8_t> blank(len, 0xFF);
  return I2C_EEP16_Write(0, len, blank.data(), nullptr, nullptr);
}
int32_t CVendorRequestV2::I2C_EEP16_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

int32_t CVendorRequestV2::I2C_EEPX_Erase(uint32_t len) {
  std::vector<uint8_t> blank(len, 0xFF);
  return I2C_EEPX_Write(0, len, blank.data(), 3, nullptr, nullptr);
}

// The type selects the device's addressing on writes; reads do not send it.
int32_t CVendorRequestV2::I2C_EEPX_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t type, ProgressCallback cb,
                                        void* ud) {
  if (int32_t r = RunPieces(addr, len, buf,
                            [&](uint32_t a, uint8_t* b) { return I2C_EEPX_Read(a, kPiece, b, type, cb, ud); }))
    return r;
  return AddressedRead(0x39, addr, len, buf, cb, ud);
}

int32_t CVendorRequestV2::I2C_EEPX_Write(uint32_t addr, uint32_t len, const uint8_t* buf, uint8_t type,
                                         ProgressCallback cb, void* ud) {
  if (int32_t r = RunPieces(
          addr, len, buf, [&](uint32_t a, const uint8_t* b) { return I2C_EEPX_Write(a, kPiece, b, type, cb, ud); }))
    return r;
  return AddressedWrite(0x3A, EncodeAddressedWithByte(addr, len, type), len, buf, cb, ud);
}

int32_t CVendorRequestV2::I2C_EEPX_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEPX_Write(1, 1, &tag, 3, nullptr, nullptr);
}

int32_t CVendorRequestV2::I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) {
  uint8_t bytes[2] = {0, 0};
  int32_t r = Send(kIn, 0x50, EncodeAddressed(reg, 2), bytes);
  if (r == 0 && out16) *out16 = width == 1 ? bytes[0] : static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return r;
}

int32_t CVendorRequestV2::I2CWrite(uint32_t width, uint32_t reg, uint16_t value) {
  uint8_t bytes[2] = {static_cast<uint8_t>(value), width == 1 ? uint8_t{0} : static_cast<uint8_t>(value >> 8)};
  return Send(kOut, 0x51, EncodeAddressed(reg, 2), bytes);
}

int32_t CVendorRequestV2::I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) {
  return Send(kIn, 0x3D, EncodeAddressed(addr & 0xFF, len), buf);
}
int32_t CVendorRequestV2::I2CGenWrite(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return Send(kOut, 0x3E, EncodeAddressed(addr & 0xFF, len), const_cast<uint8_t*>(buf));
}
int32_t CVendorRequestV2::I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* out) {
  return Send(kIn, 0x59, EncodeAddressed(slave, len), out);
}
int32_t CVendorRequestV2::I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return Send(kOut, 0x58, EncodeAddressed(slave, len), const_cast<uint8_t*>(data));
}

int32_t CVendorRequestV2::Request6AWrite(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) {
  return Send(kOut, 0x6A, EncodeRegister(a, b, c, n), buf);
}

int32_t CVendorRequestV2::Request6AWriteRead(uint8_t a, uint8_t b, uint8_t c, uint32_t n, uint8_t* buf) {
  int32_t r = Send(kOut, 0x6A, EncodeRegister(a, b, c, n), buf);
  if (r != 0) return r;
  std::memset(buf, 0, n & 0xFF);
  return Send(kIn, 0x6A, EncodeRegister(a, b, c, n), buf);
}

int32_t CVendorRequestV2::Request70Set(uint8_t a) { return Send(kOut, 0x70, {U16(a * 256 + 5), 0, 0}, nullptr); }

int32_t CVendorRequestV2::Request70Read(uint8_t a, uint8_t* buf, uint8_t* inoutLen) {
  uint32_t transferred = 0;
  int32_t r = Send(kIn, 0x70, EncodeAddressedWithByte(0, *inoutLen, a), buf, kRequestTimeoutMs, &transferred);
  if (r == 0) *inoutLen = static_cast<uint8_t>(transferred);
  return r;
}

int32_t CVendorRequestV2::Request06Read(uint8_t* buf) { return Send(kIn, 0x06, EncodeLengthOnly(1), buf); }

int32_t CVendorRequestV2::Request10Set(uint8_t a) { return Send(kOut, 0x10, EncodeValueOnly(a), nullptr); }

}  // namespace protocol
