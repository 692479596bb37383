#include "app/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/file_open.h"
#include "platform/text.h"

namespace app {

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

bool CTextFile::Adopt(int fd, const char* mode) {
  if (fd < 0) return false;
  file_ = ::fdopen(fd, mode);
  if (file_ == nullptr) ::close(fd);
  return file_ != nullptr;
}

bool CTextFile::OpenAppendExisting(const std::string& path) {
  Close();
  if (!Adopt(core::OpenRegularFile(path, O_RDWR), "r+b")) return false;
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    Close();
    return false;
  }
  return true;
}

bool CTextFile::WriteString(const std::string& text) {
  if (file_ == nullptr) return false;
  const std::string bytes = TextModeBytes(text);
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

void CTextFile::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

}  // namespace app
