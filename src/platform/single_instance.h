// The single-instance lock: one running tool per program directory (one
// station folder, one tool), held for the life of the process, so that a
// second start from the same folder can tell that one is already running
// while tools installed in other folders run beside it.
#pragma once

#include <memory>
#include <string>

#include "platform/file_lock.h"

namespace platform {

class SingleInstanceLock {
 public:
  // Takes an exclusive advisory lock on the file ".<name>.lock" in the
  // program directory (as the file system resolves it), created owner-only
  // and never through a symbolic link. Null when another process holds it (last error
  // ERROR_ALREADY_EXISTS) or the file cannot be used (last error set,
  // `problem` naming the file).
  static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& name, std::string* problem = nullptr);
  // The file the lock of the current program directory lives on.
  static std::string LockPath(const std::string& name);

  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

 private:
  explicit SingleInstanceLock(std::unique_ptr<FileLock> lock) : lock_(std::move(lock)) {}
  std::unique_ptr<FileLock> lock_;
};

}  // namespace platform
