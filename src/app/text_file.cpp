/*
 * Turns text into the bytes the result files carry and wraps a stdio stream around a descriptor
 * from OpenRegularFile. Every open first closes any earlier stream, then hands its descriptor to
 * Adopt. AppendLocked bypasses the stream: it flushes it, then locks, writes and syncs through the
 * raw descriptor.
 */
#include "app/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_open.h"
#include "platform/text.h"

namespace app {

// Each "\n" gains a CR after conversion, so "a\nb" becomes "a\r\nb"; the reserve leaves room for a
// few such CRs.
std::string TextModeBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : platform::WideToAnsi(text)) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

CTextFile::~CTextFile() { Close(); }

bool CTextFile::Create(const std::string& path) {
  Close();
  return Adopt(core::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC), "wb");
}

// A negative fd means the open failed. When fdopen fails, the fd is closed here so it does not
// leak.
bool CTextFile::Adopt(int fd, const char* mode) {
  if (fd < 0) return false;
  file_ = ::fdopen(fd, mode);
  if (file_ == nullptr) ::close(fd);
  return file_ != nullptr;
}

bool CTextFile::OpenAppendExisting(const std::string& path) {
  Close();
  if (!Adopt(core::OpenRegularFile(path, O_RDWR), "r+b")) return false;
  // O_RDWR starts at offset 0, so the stream is moved to the end explicitly.
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    Close();
    return false;
  }
  return true;
}

bool CTextFile::OpenAppend(const std::string& path) {
  Close();
  return Adopt(core::OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND), "ab");
}

bool CTextFile::AppendLocked(const std::string& headerIfEmpty, const std::string& text, std::string& problem) {
  if (file_ == nullptr) {
    problem = "not open";
    return false;
  }
  // Buffered stream text must reach the descriptor before the raw write, or the two could land out
  // of order.
  std::fflush(file_);
  const int fd = ::fileno(file_);
  int r;
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // The size is read under the lock, so only the first of several concurrent appenders writes the
  // header.
  std::string bytes = ::fstat(fd, &st) == 0 && st.st_size == 0 ? TextModeBytes(headerIfEmpty) : std::string();
  bytes += TextModeBytes(text);
  // One write: two runs appending at once never interleave inside a record.
  const ssize_t w = ::write(fd, bytes.data(), bytes.size());
  bool ok = w == static_cast<ssize_t>(bytes.size());
  if (!ok) problem = w < 0 ? std::strerror(errno) : "the disk took only part of the record";
  if (ok && ::fsync(fd) != 0) {
    problem = std::strerror(errno);
    ok = false;
  }
  ::flock(fd, LOCK_UN);
  return ok;
}

bool CTextFile::WriteString(const std::string& text) {
  if (file_ == nullptr) return false;
  const std::string bytes = TextModeBytes(text);
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

// file_ is cleared even when fclose fails, since the stream cannot be used again.
bool CTextFile::Close() {
  if (file_ == nullptr) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

}  // namespace app
