// Control transfers through the proxy driver: attach and release of a device,
// class requests to an interface, vendor requests to the device and the
// descriptor reads. Each builds the USB request block and the submit record
// in this process's memory and sends them to the proxy device; the answer
// lands in the caller's buffer.
//
// All return true (1) on success and false (0) on failure with the thread's
// last error set: the Win32 error of the failed request; ERROR_PATH_NOT_FOUND
// for an attach and ERROR_INVALID_HANDLE for the others while the proxy is
// not open; ERROR_GEN_FAILURE when the driver accepted the request but the
// block came back with a failed status; ERROR_INVALID_DATA for a short device
// or configuration descriptor.
#pragma once

#include <cstdint>

namespace protocol {

inline constexpr uint32_t kDescriptorTimeoutMs = 5000;

bool ProxyAttach(uint32_t sourceHandle, uint32_t& token1, uint32_t& token2);
bool ProxyRelease(uint32_t token1, uint32_t token2);

// Class request to an interface: value = selector * 256, index = entity ID *
// 256 + (interface number & 0xFF).
bool ProxyClassTransfer(uint32_t token1, uint32_t token2, uint8_t requestType, uint8_t request, uint8_t selector,
                        uint8_t entityId, uint32_t interfaceNumber, uint8_t* buffer, uint32_t length, bool in,
                        uint32_t* transferred, uint32_t timeoutMs);

// Vendor request to the device with the caller's transfer flags (bit 0: in).
bool ProxyVendorTransfer(uint32_t token1, uint32_t token2, uint8_t requestType, uint8_t request, uint16_t value,
                         uint16_t index, uint8_t* buffer, uint32_t length, uint32_t transferFlags,
                         uint32_t* transferred, uint32_t timeoutMs);

// 18 bytes; success only when all 18 came back.
bool ProxyGetDeviceDescriptor(uint32_t token1, uint32_t token2, uint8_t* buffer);
// Success only when exactly `length` bytes came back.
bool ProxyGetConfigDescriptor(uint32_t token1, uint32_t token2, uint8_t* buffer, uint32_t length);
bool ProxyGetStringDescriptor(uint32_t token1, uint32_t token2, uint8_t* buffer, uint32_t length, uint8_t index,
                              uint16_t languageId);

}  // namespace protocol
