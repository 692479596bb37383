// CIniFile: the system's one reader and writer of INI text. Holds a whole
// document in memory (sections in file order, each with its keys, values and
// comments, plus the comments before the first section) and parses the text
// itself: no trimming of blanks, no inline comments, no escapes.
//
// Names, values and comments are byte strings in the ANSI code page; the
// path and the text given to ReadIniText are wide (UTF-8). Indices are
// zero-based; -1 means not found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

struct IniSection {
  std::vector<std::string> keyNames;
  std::vector<std::string> values;  // parallel to keyNames
  std::vector<std::string> comments;
  // Parallel to keyNames: the line of the text the value was last read
  // from (1-based), 0 when a program set it. Lets readers of hand-written
  // files name the line of a bad value.
  std::vector<int> valueLines;
};

class CIniFile {
 public:
  explicit CIniFile(std::string path = std::string());
  virtual ~CIniFile();
  CIniFile(const CIniFile&) = default;
  CIniFile& operator=(const CIniFile&) = default;

  void SetPath(const std::string& path);
  const std::string& Path() const { return path_; }

  // Parses the file at the path into the document, adding to what it holds.
  // False when the file cannot be opened, when a line starts with a byte
  // that is not printable (after writing "Failing on char %d\n" to standard
  // error and the log), or when the document holds no section afterwards.
  // A UTF-8 byte-order mark at the start of the file, as editors on Windows
  // write it, is skipped.
  bool ReadIni();
  // Whether the last ReadIni read the whole file: it opened, no line stopped
  // it and no read failed. A document read only in part must not replace
  // its file.
  bool ReadComplete() const { return readComplete_; }
  // The same parser over text held in memory, split at line feeds; each
  // line is converted to the ANSI code page and keeps at most 259 bytes.
  bool ReadIniText(std::string_view text);
  // Writes the whole document to the path (CR LF line ends), replacing it
  // atomically (platform::ReplaceFile): a failed write leaves the old file.
  bool WriteIni() const;

  int FindSection(std::string_view section) const;
  int FindKey(int section, std::string_view key) const;
  int AddSection(std::string_view section);
  bool SetString(std::string_view section, std::string_view key, std::string_view value, bool create);
  bool SetInt(std::string_view section, std::string_view key, int value);
  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  int GetInt(std::string_view section, std::string_view key, int def) const;
  std::string GetStringAt(int section, std::string_view key, std::string_view def) const;
  int GetIntAt(int section, std::string_view key, int def) const;
  void AddHeaderComment(std::string_view text);
  bool AddSectionComment(std::string_view section, std::string_view text);
  void Clear();
  std::string FoldCase(std::string_view text) const;

  // The document as held.
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  const std::string& SectionName(int section) const { return sectionNames_.at(static_cast<size_t>(section)); }
  const IniSection& Section(int section) const { return sections_.at(static_cast<size_t>(section)); }
  const std::vector<std::string>& HeaderComments() const { return headerComments_; }
  // Line of the key's value in the text last read (1-based); 0 when the key
  // is missing or was set by a program.
  int KeyLine(std::string_view section, std::string_view key) const;
  // Line that stopped the last read with an unprintable first byte; 0 if none.
  int FailedLine() const { return failedLine_; }
  // Its first byte as the message gives it (signed); 0 if none.
  int FailedChar() const { return failedChar_; }

  // The conversion the integer readers use: unsigned 32 bits with base
  // detection ("0x" hexadecimal, leading "0" octal, else decimal), leading
  // white space and a sign accepted, stopping at the first byte that does
  // not fit; no digits give 0, overflow all bits set. Read as signed.
  static int32_t ParseInt(std::string_view text);

 protected:
  bool caseInsensitive = true;

 private:
  // Steps of the reader for one line; false stops the read.
  bool ParseLine(std::string line, std::string& currentSection, int lineNo);
  bool SetStringLine(std::string_view section, std::string_view key, std::string_view value, bool create,
                     int lineNo);

  std::string path_;
  std::vector<IniSection> sections_;
  std::vector<std::string> sectionNames_;  // parallel to sections_
  std::vector<std::string> headerComments_;
  int failedLine_ = 0;
  int failedChar_ = 0;
  bool readComplete_ = false;
};

}  // namespace settings
