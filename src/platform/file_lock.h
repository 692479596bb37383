// Files of the process-wide named objects and the exclusive lock held on
// one: the single-instance lock, the driver service's set-up lock. A lock is
// an flock on the open file, so the kernel releases it when its holder ends,
// however it ends.
#pragma once

#include <memory>
#include <string>

namespace platform {

// Opens `path` for reading and writing, creating it owner-only (0600), never
// through a symbolic link, and accepts it only as a regular file of the
// running user: an object someone else put under our name is refused.
// Returns the descriptor, or -1 with the thread's last error set
// (ERROR_ACCESS_DENIED for a refused object) and `problem`, when given, a
// sentence that names the file.
int OpenOwnObjectFile(const std::string& path, std::string* problem = nullptr);

class FileLock {
 public:
  enum class Mode {
    Try,   // fail at once when another holder has it
    Wait,  // block until it is free
  };
  // Null when another holder has it (Try; last error ERROR_ALREADY_EXISTS)
  // or when the file cannot be used (see OpenOwnObjectFile).
  static std::unique_ptr<FileLock> Acquire(const std::string& path, Mode mode, std::string* problem = nullptr);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
