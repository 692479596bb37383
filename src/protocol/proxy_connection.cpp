/*
 * Holds the process-wide proxy connection as one file-local ProxyConnection reached through
 * Proxy(). Its device, architecture flag and command mutex are each read and written under one
 * internal std::mutex. DeviceIoControl forwards requests to the driver object and turns a failing
 * status into the thread's last error.
 */
#include "protocol/proxy_connection.h"

#include "driver/status_map.h"
#include "platform/win32_error.h"

namespace protocol {

namespace {
ProxyConnection g_proxy;
}  // namespace

ProxyConnection& Proxy() { return g_proxy; }

bool ProxyConnection::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ != nullptr;
}

// Replaces any earlier device, dropping this connection's reference to it.
void ProxyConnection::Open(std::shared_ptr<driver::ProxyDriver> device, uint32_t archFlag) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = std::move(device);
  archFlag_ = archFlag;
}

void ProxyConnection::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the device goes; the architecture flag and the command mutex stay.
  device_.reset();
}

uint32_t ProxyConnection::ArchFlag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return archFlag_;
}

std::shared_ptr<driver::ProxyDriver> ProxyConnection::Device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

bool ProxyConnection::DeviceIoControl(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                      uint32_t outputLength, uint32_t* returned) {
  // The device is copied under the lock and used after the lock is dropped. A Close during the
  // call therefore leaves the driver object alive until this call ends.
  std::shared_ptr<driver::ProxyDriver> device = Device();
  if (returned) *returned = 0;
  if (!device) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  driver::NTSTATUS status = device->DeviceControl(code, input, inputLength, output, outputLength, returned);
  if (!driver::NtSuccess(status)) {
    platform::SetLastError(driver::Win32FromNtStatus(status));
    return false;
  }
  return true;
}

platform::NamedMutex* ProxyConnection::CommandMutex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The raw pointer stays owned here and is valid until SetCommandMutex replaces it.
  return commandMutex_.get();
}

void ProxyConnection::SetCommandMutex(std::unique_ptr<platform::NamedMutex> mutex) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandMutex_ = std::move(mutex);
}

}  // namespace protocol
