/*
 * Translates control-transfer request blocks between ControlUrb and the bytes of either layout,
 * using one offset table per layout. Pointer fields take four or eight bytes by layout. The tail
 * bytes hold either the descriptor fields or the vendor-or-class fields, chosen by the function
 * code, because both kinds share those bytes. The driver decodes a block, then writes completion
 * back into the same bytes with SetUrbResult and ClearUrbMdl; the builders fill a ControlUrb for
 * the tool to encode.
 */
#include "driver/urb.h"

#include <cstring>

#include "driver/le_bytes.h"

namespace driver {

namespace {

// Entries follow the field order of UrbOffsets; the descriptor entries reuse the value and index
// bytes (74..77 in 32-bit), so a block carries one set only.
constexpr UrbOffsets kUrb32{0, 2, 4, 8, 12, 20, 24, 28, 32, 36, 72, 73, 74, 76, 74, 75, 76, 80};
constexpr UrbOffsets kUrb64{0, 2, 4, 8, 16, 32, 36, 40, 48, 56, 128, 129, 130, 132, 130, 131, 132, 136};

void PutPtr(Layout layout, uint8_t* p, size_t off, uint64_t v) {
  // The 32-bit layout keeps only the low half: 0x100002000 is stored as 0x2000.
  if (layout == Layout::k32) {
    Put32(p, off, static_cast<uint32_t>(v));
  } else {
    Put64(p, off, v);
  }
}

uint64_t GetPtr(Layout layout, const uint8_t* p, size_t off) {
  return layout == Layout::k32 ? Get32(p, off) : Get64(p, off);
}

}  // namespace

const UrbOffsets& UrbOffsetsOf(Layout layout) { return layout == Layout::k32 ? kUrb32 : kUrb64; }

void EncodeUrb(Layout layout, const ControlUrb& urb, uint8_t* out) {
  const UrbOffsets& o = UrbOffsetsOf(layout);
  std::memset(out, 0, o.size);
  // The header length is always the layout's block size, 80 or 136, never taken from urb.
  Put16(out, o.length, static_cast<uint16_t>(o.size));
  Put16(out, o.function, urb.function);
  Put32(out, o.status, urb.status);
  Put32(out, o.transferFlags, urb.transferFlags);
  Put32(out, o.transferBufferLength, urb.transferBufferLength);
  PutPtr(layout, out, o.transferBuffer, urb.transferBuffer);
  PutPtr(layout, out, o.transferBufferMdl, urb.transferBufferMdl);
  // The function code decides which set of tail fields is written; the other set's values in urb
  // are ignored.
  if (urb.IsDescriptorRequest()) {
    out[o.descIndex] = urb.descriptorIndex;
    out[o.descType] = urb.descriptorType;
    Put16(out, o.languageId, urb.languageId);
  } else {
    out[o.requestType] = urb.requestType;
    out[o.request] = urb.request;
    Put16(out, o.value, urb.value);
    Put16(out, o.index, urb.index);
  }
}

// The header length is not checked; bytes must span the full UrbSize for the layout.
ControlUrb DecodeUrb(Layout layout, const uint8_t* bytes) {
  const UrbOffsets& o = UrbOffsetsOf(layout);
  ControlUrb urb;
  urb.function = Get16(bytes, o.function);
  urb.status = Get32(bytes, o.status);
  urb.transferFlags = Get32(bytes, o.transferFlags);
  urb.transferBufferLength = Get32(bytes, o.transferBufferLength);
  urb.transferBuffer = GetPtr(layout, bytes, o.transferBuffer);
  urb.transferBufferMdl = GetPtr(layout, bytes, o.transferBufferMdl);
  if (urb.IsDescriptorRequest()) {
    urb.descriptorIndex = bytes[o.descIndex];
    urb.descriptorType = bytes[o.descType];
    urb.languageId = Get16(bytes, o.languageId);
  } else {
    urb.requestType = bytes[o.requestType];
    urb.request = bytes[o.request];
    urb.value = Get16(bytes, o.value);
    urb.index = Get16(bytes, o.index);
  }
  return urb;
}

// Overwrites in place, so after completion the length field holds the bytes actually moved, not
// the requested length.
void SetUrbResult(Layout layout, uint8_t* bytes, uint32_t status, uint32_t transferred) {
  const UrbOffsets& o = UrbOffsetsOf(layout);
  Put32(bytes, o.status, status);
  Put32(bytes, o.transferBufferLength, transferred);
}

// Offset 0 is the same in both layouts, so no layout is needed.
uint16_t UrbHeaderLength(const uint8_t* bytes) { return Get16(bytes, 0); }

void ClearUrbMdl(Layout layout, uint8_t* bytes) { PutPtr(layout, bytes, UrbOffsetsOf(layout).transferBufferMdl, 0); }

ControlUrb ClassInterfaceUrb(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             uint64_t buffer, uint32_t length, bool in) {
  ControlUrb urb;
  urb.function = URB_FUNCTION_CLASS_INTERFACE;
  // Only an IN transfer sets the direction bit; OUT leaves flags at 0.
  urb.transferFlags = in ? USBD_TRANSFER_DIRECTION_IN : 0;
  urb.transferBufferLength = length;
  urb.transferBuffer = buffer;
  urb.requestType = requestType;
  urb.request = request;
  urb.value = value;
  urb.index = index;
  return urb;
}

ControlUrb VendorDeviceUrb(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint64_t buffer, uint32_t length, uint32_t transferFlags) {
  // The caller's transferFlags then replace the OUT flags from the shared builder whole.
  ControlUrb urb = ClassInterfaceUrb(requestType, request, value, index, buffer, length, false);
  urb.function = URB_FUNCTION_VENDOR_DEVICE;
  urb.transferFlags = transferFlags;
  return urb;
}

// Transfer flags stay 0.
ControlUrb DescriptorUrb(uint8_t type, uint8_t index, uint16_t languageId, uint64_t buffer, uint32_t length) {
  ControlUrb urb;
  urb.function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  urb.transferBufferLength = length;
  urb.transferBuffer = buffer;
  urb.descriptorType = type;
  urb.descriptorIndex = index;
  urb.languageId = languageId;
  return urb;
}

}  // namespace driver
