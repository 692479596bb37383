// A text-mode file stream as the result files are written: every "\n" reaches
// the disk as CR LF and text is stored in the ANSI code page.
#pragma once

#include <cstdio>
#include <string>

namespace app {

class CTextFile {
 public:
  CTextFile() = default;
  ~CTextFile();
  CTextFile(const CTextFile&) = delete;
  CTextFile& operator=(const CTextFile&) = delete;

  // Both opens refuse a symbolic link or a name that is not a regular file.
  // Creates the file or truncates it; write-only.
  bool Create(const std::string& path);
  // Opens an existing file for reading and writing without truncating it and
  // moves to its end.
  bool OpenAppendExisting(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes the UTF-8 text converted to the ANSI code page, each "\n" as CR LF.
  // False when nothing is open or the write failed.
  bool WriteString(const std::string& text);
  void Close();

 private:
  bool Adopt(int fd, const char* mode);
  std::FILE* file_ = nullptr;
};

// The bytes a text-mode write puts on the disk for `text` (ANSI conversion,
// "\n" -> "\r\n").
std::string TextModeBytes(const std::string& text);

}  // namespace app
