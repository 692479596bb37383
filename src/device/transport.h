// The few transfers discovery and session send on their own, outside any
// command object: proxy attach and release, descriptor reads, single vendor
// requests and the procedural extension-unit commands, all on the proxy
// tokens of a device context. Each returns true on success and leaves the
// Win32 error of a failure in the thread's last-error value.
#pragma once

#include <cstdint>
#include <vector>

#include "device/device_context.h"

namespace device {

inline constexpr uint32_t kTransferTimeoutMs = 5000;

// Vendor requests of discovery and reset (request type, request).
inline constexpr uint8_t kVendorIn = 0xC0;
inline constexpr uint8_t kVendorOut = 0x40;
inline constexpr uint8_t kReqStatusPage = 0x07;
inline constexpr uint8_t kReqLegacyProbe = 0x06;
inline constexpr uint8_t kReqLegacyReset = 0x01;
inline constexpr uint8_t kReqWriteMem = 0x24;
inline constexpr uint8_t kReqReadMem = 0x25;

// Attaches an opened interface to the proxy driver.
bool ProxyAttach(usb::InterfaceHandle handle, uint32_t& token1, uint32_t& token2);
// Gives the attachment back when either token is set; clears both.
void ProxyRelease(uint32_t& token1, uint32_t& token2);

bool ReadDeviceDescriptor(const DeviceContext& context, uint8_t* out18);
// Succeeds only when exactly `length` bytes came back.
bool ReadConfigDescriptor(const DeviceContext& context, uint8_t* buffer, uint16_t length);
bool ReadStringDescriptor(const DeviceContext& context, uint8_t* buffer, uint16_t length, uint8_t index,
                          uint16_t languageId);
// One vendor request to the device.
bool VendorRequest(const DeviceContext& context, uint8_t requestType, uint8_t request, uint16_t value,
                   uint16_t index, uint8_t* buffer, uint16_t length);

// The procedural extension-unit commands on the context's tokens and
// interface number.
bool ExtUnitDevQualify(const DeviceContext& context, int unitId);
bool ExtUnitGetDevStatus(const DeviceContext& context, int unitId, uint32_t page, uint32_t length, uint8_t* out);
bool ExtUnitReset(const DeviceContext& context, int unitId, uint32_t argument, uint32_t opcode);
bool ExtUnitReadMem(const DeviceContext& context, int unitId, uint32_t address, uint32_t length, uint8_t* out);
bool ExtUnitWriteMem(const DeviceContext& context, int unitId, uint32_t address, uint32_t length,
                     const uint8_t* data);

// The whole configuration descriptor: 9 bytes for wTotalLength, then all.
bool ReadWholeConfigDescriptor(const DeviceContext& context, std::vector<uint8_t>& out);
// Status pages 0 .. pages - 1 (8 bytes each) by the vendor status request.
bool ReadVendorStatusPages(const DeviceContext& context, uint8_t* out, uint32_t pages);
// The one-byte legacy vendor probe.
bool SendLegacyProbe(const DeviceContext& context, uint16_t value);

// Two bytes at a chip address (preset 0xFF 0xFF) by the vendor memory read
// or ExtUnit_ReadMem; false when the read failed.
bool ReadChipWord(const DeviceContext& context, bool vendor, int unitId, uint16_t address, uint8_t out[2]);

}  // namespace device
