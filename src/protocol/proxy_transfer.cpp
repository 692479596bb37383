/*
 * Carries control transfers through the proxy driver as request blocks encoded in the layout
 * chosen by Proxy()'s architecture flag. Class, vendor and descriptor requests each build a
 * ControlUrb and go through Submit. Submit encodes the block into a stack buffer, points a submit
 * record at that buffer's address and sends the record with DeviceIoControl. It then decodes the
 * buffer back for the status and the transferred length. Attach and release send a record alone,
 * and attach reads the tokens back from the same record buffer. Every path first checks that the
 * proxy is open.
 */
#include "protocol/proxy_transfer.h"

#include <cstdint>

#include "driver/proxy_record.h"
#include "driver/urb.h"
#include "platform/win32_error.h"
#include "protocol/architecture.h"
#include "protocol/proxy_connection.h"

namespace protocol {

namespace {

// One submit of a request block built in the layout the architecture flag
// chose. The block and the record live on this stack for the call.
bool Submit(uint32_t token1, uint32_t token2, const driver::ControlUrb& urb, uint32_t timeoutMs,
            uint32_t* transferred) {
  ProxyConnection& proxy = Proxy();
  if (!proxy.IsOpen()) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  driver::Layout layout = LayoutOfFlag(proxy.ArchFlag());
  // The block carries addresses of this process; a layout narrower than our
  // pointers cannot.
  if (layout == driver::Layout::k32 && sizeof(void*) > 4) {
    platform::SetLastError(platform::ERROR_NOT_SUPPORTED);
    return false;
  }
  // This 136-byte, 8-aligned buffer holds the encoded block in either layout. The driver writes
  // the finished block back here, and DecodeUrb reads it once DeviceIoControl returns.
  alignas(8) uint8_t block[136];
  driver::EncodeUrb(layout, urb, block);
  driver::ProxyRecord record;
  record.token1 = token1;
  record.token2 = token2;
  // The record carries the block's address, not its contents, widened to 64 bits for either
  // layout.
  record.blockAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
  record.timeoutMs = timeoutMs;
  auto bytes = driver::EncodeRecord(layout, driver::IOCTL_MOXUPX_SUBMIT, record);
  // There is no output buffer; results come back through the block itself.
  if (!proxy.DeviceIoControl(driver::IOCTL_MOXUPX_SUBMIT, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr,
                             0, nullptr)) {
    return false;
  }
  driver::ControlUrb done = driver::DecodeUrb(layout, block);
  if (done.status != 0) {
    // The request went through but the transfer did not: never a success.
    platform::SetLastError(platform::ERROR_GEN_FAILURE);
    return false;
  }
  // The decoded length is the count the device moved, reported only on success.
  if (transferred) *transferred = done.transferBufferLength;
  return true;
}

uint64_t AddressOf(const uint8_t* buffer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)); }

bool ReadDescriptor(uint32_t token1, uint32_t token2, uint8_t type, uint8_t index, uint16_t languageId,
                    uint8_t* buffer, uint32_t length, uint32_t& got) {
  // Zeroed first so a failed submit leaves got at 0.
  got = 0;
  return Submit(token1, token2, driver::DescriptorUrb(type, index, languageId, AddressOf(buffer), length),
                kDescriptorTimeoutMs, &got);
}

}  // namespace

bool ProxyAttach(uint32_t sourceHandle, uint32_t& token1, uint32_t& token2) {
  ProxyConnection& proxy = Proxy();
  if (!proxy.IsOpen()) {
    platform::SetLastError(platform::ERROR_PATH_NOT_FOUND);
    return false;
  }
  driver::Layout layout = LayoutOfFlag(proxy.ArchFlag());
  driver::ProxyRecord record;
  record.sourceHandle = sourceHandle;
  auto bytes = driver::EncodeRecord(layout, driver::IOCTL_MOXUPX_ATTACH, record);
  uint32_t returned = 0;
  // The same bytes serve as input and output. The driver's answer overwrites the record, and
  // DecodeRecord reads as many bytes as the driver returned. token1 and token2 stay untouched on
  // failure.
  if (!proxy.DeviceIoControl(driver::IOCTL_MOXUPX_ATTACH, bytes.data(), static_cast<uint32_t>(bytes.size()),
                             bytes.data(), static_cast<uint32_t>(bytes.size()), &returned)) {
    return false;
  }
  driver::ProxyRecord answer = driver::DecodeRecord(layout, bytes.data(), returned);
  token1 = answer.token1;
  token2 = answer.token2;
  return true;
}

bool ProxyRelease(uint32_t token1, uint32_t token2) {
  ProxyConnection& proxy = Proxy();
  if (!proxy.IsOpen()) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  driver::Layout layout = LayoutOfFlag(proxy.ArchFlag());
  driver::ProxyRecord record;
  record.token1 = token1;
  record.token2 = token2;
  auto bytes = driver::EncodeRecord(layout, driver::IOCTL_MOXUPX_RELEASE, record);
  return proxy.DeviceIoControl(driver::IOCTL_MOXUPX_RELEASE, bytes.data(), static_cast<uint32_t>(bytes.size()),
                               nullptr, 0, nullptr);
}

bool ProxyClassTransfer(uint32_t token1, uint32_t token2, uint8_t requestType, uint8_t request, uint8_t selector,
                        uint8_t entityId, uint32_t interfaceNumber, uint8_t* buffer, uint32_t length, bool in,
                        uint32_t* transferred, uint32_t timeoutMs) {
  // For example, selector 2, entity 3 and interface 0x105 give value 0x0200 and index 0x0305; the
  // interface number's high bits are dropped.
  uint16_t value = static_cast<uint16_t>(selector << 8);
  uint16_t index = static_cast<uint16_t>((entityId << 8) | (interfaceNumber & 0xFF));
  return Submit(token1, token2,
                driver::ClassInterfaceUrb(requestType, request, value, index, AddressOf(buffer), length, in), timeoutMs,
                transferred);
}

bool ProxyVendorTransfer(uint32_t token1, uint32_t token2, uint8_t requestType, uint8_t request, uint16_t value,
                         uint16_t index, uint8_t* buffer, uint32_t length, uint32_t transferFlags,
                         uint32_t* transferred, uint32_t timeoutMs) {
  return Submit(token1, token2,
                driver::VendorDeviceUrb(requestType, request, value, index, AddressOf(buffer), length, transferFlags),
                timeoutMs, transferred);
}

bool ProxyGetDeviceDescriptor(uint32_t token1, uint32_t token2, uint8_t* buffer) {
  uint32_t got = 0;
  // Reads standard descriptor type 1 (device) at index 0 with language 0. A short answer fails
  // with ERROR_INVALID_DATA.
  if (!ReadDescriptor(token1, token2, 1, 0, 0, buffer, 18, got)) return false;
  if (got != 18) {
    platform::SetLastError(platform::ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

bool ProxyGetConfigDescriptor(uint32_t token1, uint32_t token2, uint8_t* buffer, uint32_t length) {
  uint32_t got = 0;
  // Reads type 2 (configuration). Any count other than length fails.
  if (!ReadDescriptor(token1, token2, 2, 0, 0, buffer, length, got)) return false;
  if (got != length) {
    platform::SetLastError(platform::ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

bool ProxyGetStringDescriptor(uint32_t token1, uint32_t token2, uint8_t* buffer, uint32_t length, uint8_t index,
                              uint16_t languageId) {
  uint32_t got = 0;
  // Type 3 (string) has no length check. A short answer counts as success, and the count received
  // is not passed back.
  return ReadDescriptor(token1, token2, 3, index, languageId, buffer, length, got);
}

}  // namespace protocol
