#include "driver/proxy_driver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/le_bytes.h"
#include "driver/urb.h"

namespace driver {

namespace {

bool ContainsNoCase(const std::string& text, const char* what) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find(what) != std::string::npos;
}

// The recipient and type bits the USB stack puts into bmRequestType for each
// request-block function; the direction comes from the transfer flags.
bool SetupTypeOfFunction(uint16_t function, uint8_t& typeBits) {
  switch (function) {
    case URB_FUNCTION_VENDOR_DEVICE: typeBits = 0x40; return true;
    case URB_FUNCTION_VENDOR_INTERFACE: typeBits = 0x41; return true;
    case URB_FUNCTION_VENDOR_ENDPOINT: typeBits = 0x42; return true;
    case URB_FUNCTION_CLASS_DEVICE: typeBits = 0x20; return true;
    case URB_FUNCTION_CLASS_INTERFACE: typeBits = 0x21; return true;
    case URB_FUNCTION_CLASS_ENDPOINT: typeBits = 0x22; return true;
    default: return false;
  }
}

// A request block is never larger than this; a larger header length is junk.
constexpr uint16_t kMaxUrbLength = 1024;

}  // namespace

uint32_t SubmitTimeout(Layout layout, uint32_t recordLength, uint32_t recordTimeoutMs) {
  if (recordLength != RecordSize(layout, IOCTL_MOXUPX_SUBMIT)) return kDefaultSubmitTimeoutMs;
  return std::clamp(recordTimeoutMs, kMinSubmitTimeoutMs, kMaxSubmitTimeoutMs);
}

ProxyDriver::ProxyDriver(Layout build, usb::DeviceTree* tree, std::shared_ptr<CallerMemory> memory)
    : build_(build),
      tree_(tree),
      memory_(memory ? std::move(memory) : std::make_shared<ProcessMemory>()),
      table_(build) {}

// Unload: the references of every entry go with the table.
ProxyDriver::~ProxyDriver() { table_.Clear(); }

usb::DeviceTree* ProxyDriver::Tree() const { return tree_ ? tree_ : usb::CurrentDeviceTree(); }

uint64_t ProxyDriver::TokenOf(const ProxyRecord& record) const {
  if (build_ == Layout::k32) return record.token1;
  return static_cast<uint64_t>(record.token1) | (static_cast<uint64_t>(record.token2) << 32);
}

NTSTATUS ProxyDriver::DeviceControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                    uint32_t outputLength, uint32_t* returned) {
  if (returned) *returned = 0;
  std::vector<uint8_t> system(std::max(inputLength, outputLength), 0);
  if (input && inputLength) std::memcpy(system.data(), input, inputLength);

  const uint32_t minimum = static_cast<uint32_t>(MinimumRecordSize(build_));
  if (inputLength < minimum || !input) return STATUS_INVALID_PARAMETER;

  uint32_t information = 0;
  NTSTATUS status;
  switch (code) {
    case IOCTL_MOXUPX_ATTACH: status = Attach(system.data(), inputLength, outputLength, information); break;
    case IOCTL_MOXUPX_SUBMIT: status = Submit(system.data(), inputLength); break;
    case IOCTL_MOXUPX_RELEASE: status = Release(system.data(), inputLength); break;
    default: status = STATUS_INVALID_PARAMETER; break;
  }
  if (information && output) {
    uint32_t n = std::min(information, outputLength);
    std::memcpy(output, system.data(), n);
    if (returned) *returned = n;
  }
  return status;
}

NTSTATUS ProxyDriver::Attach(uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, uint32_t& information) {
  const uint32_t minimum = static_cast<uint32_t>(MinimumRecordSize(build_));
  if (outputLength < minimum) return STATUS_INVALID_PARAMETER;
  ProxyRecord record = DecodeRecord(build_, buffer, inputLength);
  if (record.sourceHandle == 0) return STATUS_INVALID_PARAMETER;

  usb::DeviceTree* tree = Tree();
  if (!tree) return STATUS_INVALID_HANDLE;
  usb::DevInst node = 0;
  if (tree->NodeOfInterface(record.sourceHandle, node) != 0 || node == 0) return STATUS_INVALID_HANDLE;

  // A function of a composite device has no USB stack of its own: the
  // composite parent that enumerated it carries the transfers.
  std::string instanceId;
  if (tree->GetInstanceId(node, instanceId) != 0) return STATUS_UNSUCCESSFUL;
  usb::DevInst target = node;
  if (ContainsNoCase(instanceId, "MI_")) {
    if (tree->GetParent(node, target) != 0 || target == 0) return STATUS_UNSUCCESSFUL;
  }
  std::shared_ptr<usb::UsbDevice> device = tree->OpenUsbDevice(target);
  if (!device) return STATUS_UNSUCCESSFUL;

  uint64_t token = table_.Attach(target, std::move(device));
  const RecordOffsets& o = RecordOffsetsOf(build_);
  Put32(buffer, o.token1, static_cast<uint32_t>(token));
  if (build_ == Layout::k64) Put32(buffer, o.token2, static_cast<uint32_t>(token >> 32));
  information = minimum;
  // A full table hands back no token; say so instead of reporting success.
  return token == 0 ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
}

NTSTATUS ProxyDriver::Release(const uint8_t* buffer, uint32_t inputLength) {
  ProxyRecord record = DecodeRecord(build_, buffer, inputLength);
  return table_.Release(TokenOf(record)) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS ProxyDriver::Submit(const uint8_t* buffer, uint32_t inputLength) {
  ProxyRecord record = DecodeRecord(build_, buffer, inputLength);
  uint64_t token = TokenOf(record);
  if (token == 0 || record.blockAddress == 0) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<usb::UsbDevice> device = table_.Find(token);
  if (!device) return STATUS_INVALID_PARAMETER;

  // Copy the caller's block; its header length gives the size.
  uint8_t header[2];
  if (!memory_->Read(record.blockAddress, header, sizeof header)) return STATUS_INVALID_PARAMETER;
  uint16_t length = UrbHeaderLength(header);
  if (length < UrbSize(build_) || length > kMaxUrbLength) return STATUS_INVALID_PARAMETER;
  std::vector<uint8_t> copy(length);
  if (!memory_->Read(record.blockAddress, copy.data(), length)) return STATUS_INVALID_PARAMETER;
  ControlUrb urb = DecodeUrb(build_, copy.data());

  usb::SetupPacket setup;
  bool in;
  if (urb.IsDescriptorRequest()) {
    in = true;
    setup.bmRequestType = 0x80;
    setup.bRequest = 0x06;  // GET_DESCRIPTOR
    setup.wValue = static_cast<uint16_t>((urb.descriptorType << 8) | urb.descriptorIndex);
    setup.wIndex = urb.languageId;
  } else {
    uint8_t typeBits = 0;
    if (!SetupTypeOfFunction(urb.function, typeBits)) {
      SetUrbResult(build_, copy.data(), USBD_STATUS_INVALID_URB_FUNCTION, 0);
      memory_->Write(record.blockAddress, copy.data(), length);
      return STATUS_INVALID_PARAMETER;
    }
    in = (urb.transferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    setup.bmRequestType = static_cast<uint8_t>((in ? 0x80 : 0x00) | typeBits);
    setup.bRequest = urb.request;
    setup.wValue = urb.value;
    setup.wIndex = urb.index;
  }
  if (urb.transferBufferLength > 0xFFFF || (urb.transferBufferLength && !urb.transferBuffer)) {
    SetUrbResult(build_, copy.data(), USBD_STATUS_INVALID_PARAMETER, 0);
    memory_->Write(record.blockAddress, copy.data(), length);
    return STATUS_INVALID_PARAMETER;
  }
  setup.wLength = static_cast<uint16_t>(urb.transferBufferLength);

  // Lock and map the transfer buffer for the transfer.
  uint8_t* mapped = nullptr;
  if (setup.wLength) {
    mapped = memory_->Map(urb.transferBuffer, setup.wLength);
    if (!mapped) return STATUS_INSUFFICIENT_RESOURCES;
  }

  // The backend waits at most the clamped time-out and cancels the request
  // itself when it runs out (outcome Timeout).
  uint32_t timeoutMs = SubmitTimeout(build_, inputLength, record.timeoutMs);
  usb::TransferResult result = device->ControlTransfer(setup, mapped, timeoutMs);
  if (mapped) memory_->Unmap(mapped);

  OutcomeStatus st = StatusOfOutcome(result.outcome);
  uint32_t transferred = result.outcome == usb::TransferOutcome::Done ? std::min<uint32_t>(result.length, setup.wLength) : 0;
  // Back to the caller with its own buffer address and no descriptor list.
  SetUrbResult(build_, copy.data(), st.usbdStatus, transferred);
  ClearUrbMdl(build_, copy.data());
  if (!memory_->Write(record.blockAddress, copy.data(), length)) return STATUS_INVALID_PARAMETER;
  return st.ntStatus;
}

}  // namespace driver
