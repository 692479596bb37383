// The requesting process's memory as the proxy driver reaches it: the request
// block is copied in and back by address, the transfer buffer is locked and
// mapped for the duration of the transfer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driver {

class CallerMemory {
 public:
  virtual ~CallerMemory() = default;
  // Copy n bytes from / to the caller's address; false when not accessible.
  virtual bool Read(uint64_t address, void* out, size_t n) = 0;
  virtual bool Write(uint64_t address, const void* in, size_t n) = 0;
  // Locks n bytes at address for modification and maps them for the driver;
  // null when they cannot be described or mapped.
  virtual uint8_t* Map(uint64_t address, size_t n) = 0;
  virtual void Unmap(uint8_t* mapped) = 0;
};

// The tool and the driver share this process: an address is a pointer.
class ProcessMemory final : public CallerMemory {
 public:
  bool Read(uint64_t address, void* out, size_t n) override;
  bool Write(uint64_t address, const void* in, size_t n) override;
  uint8_t* Map(uint64_t address, size_t n) override;
  void Unmap(uint8_t*) override {}
};

}  // namespace driver
