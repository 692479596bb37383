// The proxy driver's table of attached USB devices: 32 entries, each a target
// device with a reference count, and the count of entries in use (the highest
// used index + 1; -1 while the table is empty). A token names an entry's
// target for the tool; it is opaque, non-zero and never reused while the
// driver runs, so a stale token cannot reach another device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "driver/proxy_record.h"
#include "usb/device_tree.h"
#include "usb/usb_device.h"

namespace driver {

class AttachmentTable {
 public:
  static constexpr size_t kEntries = 32;

  explicit AttachmentTable(Layout layout);

  // The token of the target: an existing entry gains a reference, a new one
  // takes the first free entry with count 1. 0 when all entries are in use.
  uint64_t Attach(usb::DevInst target, std::shared_ptr<usb::UsbDevice> device);
  // Drops one reference; the entry is cleared at 0. False for an unknown token.
  bool Release(uint64_t token);
  // The target's USB device; null for 0 or an unknown token.
  std::shared_ptr<usb::UsbDevice> Find(uint64_t token) const;

  int32_t EntriesInUse() const { return entriesInUse_; }
  uint32_t ReferenceCount(uint64_t token) const;
  void Clear();

 private:
  struct Entry {
    usb::DevInst target = 0;
    std::shared_ptr<usb::UsbDevice> device;
    uint64_t token = 0;
    uint32_t references = 0;
  };
  int IndexOf(uint64_t token) const;
  void RecountInUse();

  Layout layout_;
  std::array<Entry, kEntries> entries_{};
  int32_t entriesInUse_ = -1;
  uint64_t nextSerial_ = 1;
};

}  // namespace driver
