// The single-instance lock: held for the life of the process, so that a
// second start of the tool can tell that one is already running.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SingleInstanceLock {
 public:
  // Takes an exclusive lock on a file named after `name` in the user's
  // runtime directory, created owner-only and never through a symbolic
  // link. Null when another process holds it (last error
  // ERROR_ALREADY_EXISTS) or the file cannot be used (last error set).
  static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& name);
  // The file the lock lives on.
  static std::string LockPath(const std::string& name);

  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

 private:
  explicit SingleInstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
