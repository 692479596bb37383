/*
 * Keeps one storage file open read-write and writes chip bytes into it at their offsets. Open must
 * succeed before Write, which otherwise fails with EBADF. Sync pushes the data out with fdatasync.
 * Each error string names the action, the file and the system's reason.
 */
#include "sim/storage_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Reads errno when called, so it must run right after the failing call; it always returns false
// for callers to return.
bool Fail(std::string* error, const char* what, const std::string& path) {
  if (error) *error = std::string(what) + " \"" + path + "\": " + std::strerror(errno);
  return false;
}

}  // namespace

StorageFile::~StorageFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool StorageFile::Open(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return Fail(error, "cannot open", path);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(error, "cannot read", path);
  // A file of the storage's size is what the chip was loaded from; a new,
  // shorter or longer one is made to hold the chip's content at once.
  if (static_cast<uint64_t>(st.st_size) == bytes.size()) return true;
  if (!Write(0, bytes.data(), static_cast<uint32_t>(bytes.size()), error)) return false;
  // Writing first and truncating after cuts off any tail a longer file had beyond the storage's
  // size.
  if (::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) return Fail(error, "cannot write", path);
  return true;
}

bool StorageFile::Write(uint32_t offset, const uint8_t* data, uint32_t len, std::string* error) {
  if (fd_ < 0) {
    errno = EBADF;
    return Fail(error, "cannot write", path_);
  }
  uint32_t done = 0;
  while (done < len) {
    // pwrite may write fewer bytes than asked, so the loop goes on from where it stopped and
    // retries a call a signal interrupted.
    ssize_t w = ::pwrite(fd_, data + done, len - done, static_cast<off_t>(offset) + done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(error, "cannot write", path_);
    }
    done += static_cast<uint32_t>(w);
  }
  return true;
}

bool StorageFile::Sync(std::string* error) {
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) return Fail(error, "cannot flush", path_);
  return true;
}

}  // namespace sim
