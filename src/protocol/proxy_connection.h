// The process's one connection to the proxy driver: the proxy device opened by
// the proxy set-up (the user-space driver object), the architecture and
// version flags the set-up decided, and the command mutex handle of the
// procedural extension-unit commands. Reached through Proxy(); Close() resets
// the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "driver/proxy_driver.h"
#include "platform/named_mutex.h"

namespace protocol {

class ProxyConnection {
 public:
  bool IsOpen() const;
  // Takes the opened proxy device; records are built in the layout of archFlag.
  void Open(std::shared_ptr<driver::ProxyDriver> device, uint32_t archFlag);
  // Closes the proxy device (the driver object goes with its last user).
  void Close();
  uint32_t ArchFlag() const;
  std::shared_ptr<driver::ProxyDriver> Device() const;

  // DeviceIoControl on the proxy device: true on success; false with the
  // thread's last error set (ERROR_INVALID_HANDLE when the proxy is not open,
  // otherwise the Win32 form of the driver's status).
  bool DeviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t* returned);

  // The command mutex handle, created by the set-up after the proxy opened
  // and closed by the removal. Null when there is none.
  platform::NamedMutex* CommandMutex() const;
  void SetCommandMutex(std::unique_ptr<platform::NamedMutex> mutex);

  // Windows major version 6 or later: device nodes carry location paths,
  // which the enumeration then compares instead of port numbers. Decided by
  // the set-up; set on this port, since the device trees synthesise
  // location paths.
  bool VersionFlag() const { return versionFlag_.load(); }
  void SetVersionFlag(bool set) { versionFlag_.store(set); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<driver::ProxyDriver> device_;
  uint32_t archFlag_ = 0;
  std::unique_ptr<platform::NamedMutex> commandMutex_;
  std::atomic<bool> versionFlag_{true};
};

ProxyConnection& Proxy();

// The name of the system-wide mutex every device command holds.
inline constexpr const char* kCommandMutexName = "ICOperateSync_2014_3_28";

}  // namespace protocol
