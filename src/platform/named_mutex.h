// The system-wide named mutex: recursive for its owner, robust against an
// owner that dies holding it, shared by every process that opens the name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class WaitResult {
  Obtained,   // the caller owns the mutex
  Abandoned,  // the previous owner died holding it; the caller now owns it
  Timeout,    // not owned
  Failed,     // not owned; last error set
};

const char* WaitResultName(WaitResult r);

class NamedMutex {
 public:
  // Creates the mutex, or opens it when another process already has; the
  // creation is race-free between processes. Null on failure, with the
  // thread's last error set.
  // The thread's last error is ERROR_ALREADY_EXISTS when it was opened.
  static std::unique_ptr<NamedMutex> CreateOrOpen(const std::string& name);
  // The shared-memory object behind a name (per user, like a session's
  // named objects).
  static std::string ObjectName(const std::string& name);
  // Removes the name from the system; processes that have it open keep
  // their mutex. Used by tests and tools, never by the running system.
  static bool Remove(const std::string& name);

  virtual ~NamedMutex() = default;
  // Waits up to timeoutMs (kInfinite: no bound) measured on the current clock.
  virtual WaitResult Wait(uint32_t timeoutMs) = 0;
  // Releases one level of ownership; false when the caller does not own it.
  virtual bool Release() = 0;
  virtual const std::string& Name() const = 0;
};

}  // namespace platform
