#include "driver/attachment_table.h"

namespace driver {

namespace {
// Tokens look like kernel addresses of the build's width, so that the 64-bit
// tool really carries both halves.
constexpr uint64_t kTokenBase32 = 0x80000000u;
constexpr uint64_t kTokenBase64 = 0xFFFFA00000000000ull;
}  // namespace

AttachmentTable::AttachmentTable(Layout layout) : layout_(layout) {}

uint64_t AttachmentTable::Attach(usb::DevInst target, std::shared_ptr<usb::UsbDevice> device) {
  for (auto& e : entries_) {
    if (e.references != 0 && e.target == target) {
      ++e.references;
      return e.token;
    }
  }
  for (auto& e : entries_) {
    if (e.references == 0) {
      uint64_t serial = nextSerial_++;
      e.target = target;
      e.device = std::move(device);
      e.references = 1;
      e.token = layout_ == Layout::k32 ? kTokenBase32 | ((serial << 4) & 0x7FFFFFF0u) : kTokenBase64 | (serial << 4);
      RecountInUse();
      return e.token;
    }
  }
  return 0;
}

bool AttachmentTable::Release(uint64_t token) {
  int i = IndexOf(token);
  if (i < 0) return false;
  Entry& e = entries_[static_cast<size_t>(i)];
  if (--e.references == 0) {
    e = Entry{};
    RecountInUse();
  }
  return true;
}

std::shared_ptr<usb::UsbDevice> AttachmentTable::Find(uint64_t token) const {
  int i = IndexOf(token);
  return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].device;
}

uint32_t AttachmentTable::ReferenceCount(uint64_t token) const {
  int i = IndexOf(token);
  return i < 0 ? 0 : entries_[static_cast<size_t>(i)].references;
}

void AttachmentTable::Clear() {
  entries_ = {};
  entriesInUse_ = -1;
}

int AttachmentTable::IndexOf(uint64_t token) const {
  if (token == 0) return -1;
  for (size_t i = 0; i < kEntries; ++i) {
    if (entries_[i].references != 0 && entries_[i].token == token) return static_cast<int>(i);
  }
  return -1;
}

void AttachmentTable::RecountInUse() {
  entriesInUse_ = -1;
  for (size_t i = 0; i < kEntries; ++i) {
    if (entries_[i].references != 0) entriesInUse_ = static_cast<int32_t>(i + 1);
  }
}

}  // namespace driver
