// The proxy driver, running in user space inside the tool's process: one
// control device that attaches to a USB device the tool has opened and
// submits control-transfer request blocks to it with a time-out.
//
// DeviceControl behaves as the driver's device-control entry with buffered
// I/O: the input is copied into a system buffer of max(input, output) bytes,
// the request is handled there, and the returned length is copied back to the
// output. It is synchronous. The driver keeps no lock around its table; the
// tool serialises its requests (the command mutex and one thread per job).
//
// Its lower edge is usb::DeviceTree (the attach's walk from an opened
// interface to the USB device: a function of a composite device, named with
// "MI_", is served by its parent) and usb::UsbDevice (the transfer).
#pragma once

#include <cstdint>
#include <memory>

#include "driver/attachment_table.h"
#include "driver/caller_memory.h"
#include "driver/proxy_record.h"
#include "driver/status_map.h"
#include "usb/device_tree.h"

namespace driver {

inline constexpr uint32_t kMinSubmitTimeoutMs = 300;
inline constexpr uint32_t kMaxSubmitTimeoutMs = 60000;
inline constexpr uint32_t kDefaultSubmitTimeoutMs = 5000;

// The time-out a submit waits: the record's value clamped to 300..60000 ms
// when the record has the exact submit length, otherwise 5000 ms.
uint32_t SubmitTimeout(Layout layout, uint32_t recordLength, uint32_t recordTimeoutMs);

class ProxyDriver {
 public:
  // tree: null means the process-wide backend at the time of each attach.
  // memory: null means this process's memory (the live path).
  explicit ProxyDriver(Layout build, usb::DeviceTree* tree = nullptr, std::shared_ptr<CallerMemory> memory = nullptr);
  ~ProxyDriver();
  ProxyDriver(const ProxyDriver&) = delete;
  ProxyDriver& operator=(const ProxyDriver&) = delete;

  NTSTATUS DeviceControl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                         uint32_t* returned);

  Layout Build() const { return build_; }
  const AttachmentTable& Table() const { return table_; }

 private:
  NTSTATUS Attach(uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, uint32_t& information);
  NTSTATUS Release(const uint8_t* buffer, uint32_t inputLength);
  NTSTATUS Submit(const uint8_t* buffer, uint32_t inputLength);
  uint64_t TokenOf(const ProxyRecord& record) const;
  usb::DeviceTree* Tree() const;

  Layout build_;
  usb::DeviceTree* tree_;
  std::shared_ptr<CallerMemory> memory_;
  AttachmentTable table_;
};

}  // namespace driver
