// The few transfers discovery and session send on their own, outside any
// command object: proxy attach and release, descriptor reads, single vendor
// requests and the procedural extension-unit commands, all on the proxy
// tokens of a device context. Each returns true on success and leaves the
// Win32 error of a failure in the thread's last-error value.
#pragma once

#include <cstdint>
#include <vector>

#include "device/device_context.h"
#include "protocol/vendor_commands.h"

namespace device {

inline constexpr uint32_t kTransferTimeoutMs = 5000;

// The two requests of the legacy command path, which discovery and reset
// send and no command object does; every other vendor request comes from
// the vendor-request table (protocol/vendor_commands.h).
inline constexpr protocol::VendorCommand kLegacyProbe{
    .name = "LegacyProbe", .requestType = protocol::vendor::kOut, .request = 0x06,
    .encoding = protocol::SetupEncoding::ValueOnly};
inline constexpr protocol::VendorCommand kLegacyReset{
    .name = "LegacyReset", .requestType = protocol::vendor::kOut, .request = 0x01,
    .encoding = protocol::SetupEncoding::ValueOnly};

// Attaches an opened interface to the proxy driver.
bool ProxyAttach(usb::InterfaceHandle handle, uint32_t& token1, uint32_t& token2);
// Gives the attachment back when either token is set; clears both.
void ProxyRelease(uint32_t& token1, uint32_t& token2);

bool ReadDeviceDescriptor(const DeviceContext& context, uint8_t* out18);
// Succeeds only when exactly `length` bytes came back.
bool ReadConfigDescriptor(const DeviceContext& context, uint8_t* buffer, uint16_t length);
bool ReadStringDescriptor(const DeviceContext& context, uint8_t* buffer, uint16_t length, uint8_t index,
                          uint16_t languageId);
// One vendor request to the device: the command's request type and code,
// with the setup fields given here.
bool VendorRequest(const DeviceContext& context, const protocol::VendorCommand& command, uint16_t value,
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
