// The platform's USB request blocks for control transfers, in the 32-bit and
// the 64-bit layout: the vendor-or-class request block and the descriptor
// request block. The tool builds them, the proxy driver reads and completes
// them; both go through this one module.
//
//   field                         32-bit  64-bit
//   header: Length (16)              0       0
//           Function (16)            2       2
//           Status (32)              4       4
//           UsbdDeviceHandle (ptr)   8       8
//           UsbdFlags (32)          12      16
//   Reserved (ptr)                  16      24
//   TransferFlags (32) *            20      32
//   TransferBufferLength (32)       24      36
//   TransferBuffer (ptr)            28      40
//   TransferBufferMDL (ptr)         32      48
//   UrbLink (ptr)                   36      56
//   host controller area (8 ptr)    40      64
//   vendor/class: RequestTypeReservedBits 72 / 128, Request 73 / 129,
//                 Value 74 / 130, Index 76 / 132
//   descriptor:   Index 74 / 130, DescriptorType 75 / 131, LanguageId 76 / 132
//   size                            80     136
// (* Reserved0 in the descriptor request block.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/proxy_record.h"

namespace driver {

inline constexpr uint16_t URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr uint16_t URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr uint16_t URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr uint16_t URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr uint16_t URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr uint16_t URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr uint16_t URB_FUNCTION_CLASS_ENDPOINT = 0x001C;

inline constexpr uint32_t USBD_TRANSFER_DIRECTION_IN = 1;
inline constexpr uint32_t USBD_SHORT_TRANSFER_OK = 2;

struct UrbOffsets {
  size_t length, function, status, usbdDeviceHandle, usbdFlags;
  size_t transferFlags, transferBufferLength, transferBuffer, transferBufferMdl, urbLink;
  size_t requestType, request, value, index;           // vendor-or-class block
  size_t descIndex, descType, languageId;              // descriptor block
  size_t size;
};

const UrbOffsets& UrbOffsetsOf(Layout layout);
inline size_t UrbSize(Layout layout) { return layout == Layout::k32 ? 80 : 136; }

// A control-transfer request block in layout-free form. Addresses are numbers
// in the caller's address space (a real pointer on the live path).
struct ControlUrb {
  uint16_t function = 0;
  uint32_t status = 0;
  uint32_t transferFlags = 0;
  uint32_t transferBufferLength = 0;
  uint64_t transferBuffer = 0;
  uint64_t transferBufferMdl = 0;
  // vendor or class request
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  // descriptor request
  uint8_t descriptorType = 0;
  uint8_t descriptorIndex = 0;
  uint16_t languageId = 0;

  bool IsDescriptorRequest() const { return function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE; }
};

// Writes the whole block (UrbSize bytes, zero-filled, header length = size).
void EncodeUrb(Layout layout, const ControlUrb& urb, uint8_t* out);
// Reads a block of at least UrbSize bytes.
ControlUrb DecodeUrb(Layout layout, const uint8_t* bytes);

// The completion fields the driver writes back.
void SetUrbResult(Layout layout, uint8_t* bytes, uint32_t status, uint32_t transferred);
uint16_t UrbHeaderLength(const uint8_t* bytes);
void ClearUrbMdl(Layout layout, uint8_t* bytes);

// Convenience builders for the three kinds the tool sends.
ControlUrb ClassInterfaceUrb(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             uint64_t buffer, uint32_t length, bool in);
ControlUrb VendorDeviceUrb(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint64_t buffer, uint32_t length, uint32_t transferFlags);
ControlUrb DescriptorUrb(uint8_t type, uint8_t index, uint16_t languageId, uint64_t buffer, uint32_t length);

}  // namespace driver
