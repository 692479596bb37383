#include "protocol/flag_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace protocol {

namespace {
// The descriptor still names the file at `path` (not one unlinked meanwhile).
bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

FlagFile::FlagFile(std::string path) : path_(std::move(path)) {}

FlagFile::~FlagFile() { Release(); }

bool FlagFile::InUse() const {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno != ENOENT;
  bool inUse = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return inUse;
}

bool FlagFile::Hold() {
  if (fd_ >= 0) return true;
  // A remover may unlink the file between our open and our lock: retry on
  // the new file then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_SH) == 0 && SameFile(fd, path_)) {
      fd_ = fd;
      return true;
    }
    close(fd);
  }
  return false;
}

void FlagFile::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool FlagFile::RemoveIfLast() {
  int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  bool last = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (last && SameFile(fd, path_)) unlink(path_.c_str());
  close(fd);
  return last;
}

}  // namespace protocol
