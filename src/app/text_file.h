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
  // Opens the file in append mode, creating it when missing: every write
  // lands at the end as the file is then, whoever else appends to it.
  bool OpenAppend(const std::string& path);
  // One record for a file several runs append to: under an exclusive lock
  // on the file, `headerIfEmpty` (when the file is empty) and `text` in one
  // write, then synced. False with the reason (errno text) in `problem`.
  bool AppendLocked(const std::string& headerIfEmpty, const std::string& text, std::string& problem);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes the UTF-8 text converted to the ANSI code page, each "\n" as CR LF.
  // False when nothing is open or the write failed.
  bool WriteString(const std::string& text);
  // False when buffered text could not be written out.
  bool Close();

 private:
  bool Adopt(int fd, const char* mode);
  std::FILE* file_ = nullptr;
};

// The bytes a text-mode write puts on the disk for `text` (ANSI conversion,
// "\n" -> "\r\n").
std::string TextModeBytes(const std::string& text);

}  // namespace app
