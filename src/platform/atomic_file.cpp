/*
 * Replaces files as a whole. The bytes go to a temporary file beside the target, which gets the
 * right mode, is optionally synced, and is then renamed over the target. When syncing is on, the
 * folder is synced after the rename as well. ReplaceFile and ReplaceRuntimeFile share one path and
 * differ only in that flag. FileHolds compares a regular file with the bytes, so an unchanged file
 * need not be rewritten.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

void SetError(std::string* error, const char* what, const std::string& path, int e) {
  if (error) *error = std::string(what) + " \"" + path + "\": " + std::strerror(e);
}

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t CurrentUmask() {
  // The Umask line holds an octal value, so "Umask:\t0022" gives 022. Without the file or the
  // line, the fallback is 022.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare name gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Replace(const std::string& path, std::string_view bytes, std::string* error, bool flush) {
  // The temporary file lies in the target's folder, so the rename stays within one file system.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    SetError(error, "cannot create a temporary file for", path, errno);
    return false;
  }
  auto fail = [&](const char* what, int e) {
    ::close(fd);
    ::unlink(temp.c_str());
    SetError(error, what, path, e);
    return false;
  };
  size_t done = 0;
  // Loops over short writes and retries on EINTR.
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", errno);
    }
    done += static_cast<size_t>(w);
  }
  struct stat old {};
  // lstat keeps a symbolic link from lending its target's mode. An existing regular file keeps its
  // permission bits, while a new one gets 0644 under umask 022.
  const mode_t mode = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                                : (0666 & ~CurrentUmask());
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of", errno);
  if (flush && ::fsync(fd) != 0) return fail("cannot flush", errno);
  // The descriptor is not closed a second time here, so this branch cleans up without the lambda.
  if (::close(fd) != 0) {
    fd = -1;
    const int e = errno;
    ::unlink(temp.c_str());
    SetError(error, "cannot flush", path, e);
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    SetError(error, "cannot replace", path, e);
    return false;
  }
  if (!flush) return true;
  // The rename itself reaches the disk with the folder.
  int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed folder sync is ignored, since the rename has already taken place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  return Replace(path, bytes, error, true);
}

bool ReplaceRuntimeFile(const std::string& path, std::string_view bytes, std::string* error) {
  return Replace(path, bytes, error, false);
}

bool FileHolds(const std::string& path, std::string_view bytes) {
  // O_NOFOLLOW makes a symbolic link at path fail to open, which counts as a difference.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == bytes.size();
  size_t done = 0;
  char buffer[8192];
  while (same && done < bytes.size()) {
    const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, bytes.size() - done));
    if (r < 0 && errno == EINTR) continue;
    // A read of 0 before all bytes are compared also ends the loop as a mismatch.
    same = r > 0 && std::memcmp(buffer, bytes.data() + done, static_cast<size_t>(r)) == 0;
    if (same) done += static_cast<size_t>(r);
  }
  ::close(fd);
  return same;
}

}  // namespace platform
