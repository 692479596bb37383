/*
 * Opens the named object files after checking their type and owner, and takes an exclusive flock
 * on one of them. The lock lasts as long as the returned FileLock, whose destructor closes the
 * descriptor and so releases the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32_error.h"

namespace platform {

int OpenOwnObjectFile(const std::string& path, std::string* problem) {
  // O_NOFOLLOW makes a symbolic link in the last path component fail with ELOOP, which gets its
  // own message.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    if (problem) {
      *problem = path + (e == ELOOP ? ": a symbolic link stands under this name; refusing to follow it"
                                    : std::string(": ") + std::strerror(e));
    }
    SetLastError(e == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return -1;
  }
  struct stat st {};
  // O_CREAT may have opened a file that already existed, so type and owner are checked only after
  // the file is open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (problem) {
      *problem = !S_ISREG(st.st_mode)
                     ? path + ": not a regular file; refusing to use it"
                     : path + ": created by another user (uid " + std::to_string(st.st_uid) +
                           "); refusing to use it (remove it, or run as that user)";
    }
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

std::unique_ptr<FileLock> FileLock::Acquire(const std::string& path, Mode mode, std::string* problem) {
  int fd = OpenOwnObjectFile(path, problem);
  if (fd < 0) return nullptr;
  int r;
  // A signal that interrupts flock makes it retry. EWOULDBLOCK arises only in Try mode and means
  // another holder has the lock.
  do {
    r = flock(fd, LOCK_EX | (mode == Mode::Try ? LOCK_NB : 0));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else {
      if (problem) *problem = path + ": " + std::strerror(e);
      SetLastError(ERROR_ACCESS_DENIED);
    }
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace platform
