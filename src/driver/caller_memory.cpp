#include "driver/caller_memory.h"

#include <cstring>

namespace driver {

namespace {
// A null or narrowed address cannot be a buffer of this process.
bool Addressable(uint64_t address) {
  return address != 0 && address == static_cast<uint64_t>(static_cast<uintptr_t>(address));
}
}  // namespace

bool ProcessMemory::Read(uint64_t address, void* out, size_t n) {
  if (!Addressable(address)) return false;
  std::memcpy(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), n);
  return true;
}

bool ProcessMemory::Write(uint64_t address, const void* in, size_t n) {
  if (!Addressable(address)) return false;
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), in, n);
  return true;
}

uint8_t* ProcessMemory::Map(uint64_t address, size_t) {
  if (!Addressable(address)) return nullptr;
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

}  // namespace driver
