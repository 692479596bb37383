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

// What opening a name met, for the caller to report.
struct NamedMutexOpenReport {
  bool rebuilt = false;  // a creator had died before finishing the object; it was built again
  std::string problem;   // why it failed, naming the object file
};

class NamedMutex {
 public:
  // Creates the mutex, or opens it when another process already has; the
  // creation is race-free between processes, and an object left unfinished
  // by a creator that died is rebuilt by the next opener. An object file that
  // is not the running user's own is refused. Null on failure, with the
  // thread's last error set. The thread's last error is
  // ERROR_ALREADY_EXISTS when it was opened.
  static std::unique_ptr<NamedMutex> CreateOrOpen(const std::string& name, NamedMutexOpenReport* report = nullptr);
  // The file behind a name: in the runtime directory, which is the
  // namespace of the named objects (paths.h).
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
