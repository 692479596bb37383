#include "app/text_file.h"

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
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

bool CTextFile::OpenAppendExisting(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "r+b");
  if (file_ == nullptr) return false;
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
