/*
 * Parses INI text line by line into the document CIniFile holds, and writes that document back.
 * ReadIni and ReadIniText both pass each line to ParseLine, which sorts it into a section header,
 * a key or a comment and stores keys with their line numbers; neither read clears the document
 * first. Lookups fold ASCII case and return the first match, and the integer getters go through
 * ParseInt.
 */
#include "settings/ini_file.h"

#include <cstdio>
#include <fstream>

#include "diag/log.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

namespace settings {

namespace {

constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// These are the bytes C isspace accepts in the C locale: space, tab, LF, VT, FF and CR.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Letters count as 10 to 35, so one table serves every base; 99 exceeds any base and ends the
// number.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

CIniFile::CIniFile(std::string path) : path_(std::move(path)) {}
CIniFile::~CIniFile() = default;

void CIniFile::SetPath(const std::string& path) { path_ = path; }

bool CIniFile::ParseLine(std::string line, std::string& currentSection, int lineNo) {
  // Drops the CR that getline leaves on CR LF files.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return true;
  // Read as signed, bytes 0x80 and above are negative and fail, as do controls such as a leading
  // tab; a UTF-8 é at the start of a line reports char -61.
  auto first = static_cast<signed char>(line[0]);
  if (first < 0x20 || first > 0x7E) {
    // Standard output belongs to the job's lines.
    std::fprintf(stderr, "Failing on char %d\n", static_cast<int>(first));
    diag::TraceScope trace("CIniFile::ReadIni");
    diag::TraceLine(trace, "%s: Failing on char %d (line %d)\n", path_.c_str(), static_cast<int>(first), lineNo);
    failedLine_ = lineNo;
    failedChar_ = first;
    return false;
  }
  // The earliest of these bytes decides the kind of line: "a=b;c" is key a with value b;c, and
  // "x;y=1" is a comment y=1.
  size_t pos = line.find_first_of(";#[=");
  if (pos == std::string::npos) {
    // A line with none of these bytes is a key with an empty value; before any header it goes into
    // a section whose name is the empty string, created here.
    SetStringLine(currentSection, line, "", true, lineNo);
  } else if (line[pos] == '[') {
    // The name runs from the first [ to the last ], so "[A]x]" names A]x; without a closing
    // bracket the line is dropped and the current section stays. A repeated header adds a second,
    // empty section, because later keys reach the first copy through FindSection.
    size_t close = line.rfind(']');
    if (close != std::string::npos && close > pos) {
      currentSection = line.substr(pos + 1, close - pos - 1);
      AddSection(currentSection);
    }
  } else if (line[pos] == '=') {
    // Nothing is trimmed: "a = b" gives key "a " and value " b". A repeated key overwrites the
    // earlier value and its line.
    SetStringLine(currentSection, std::string_view(line).substr(0, pos), std::string_view(line).substr(pos + 1),
                  true, lineNo);
  } else {
    std::string_view text = std::string_view(line).substr(pos + 1);
    if (sectionNames_.empty()) {
      AddHeaderComment(text);
    } else {
      AddSectionComment(currentSection, text);
    }
  }
  return true;
}

bool CIniFile::ReadIni() {
  readComplete_ = false;
  std::ifstream in(path_, std::ios::binary);
  // When the file does not open, FailedLine and FailedChar keep the values from the previous read.
  if (!in) return false;
  failedLine_ = 0;
  failedChar_ = 0;
  std::string current;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    if (++lineNo == 1 && line.rfind(kUtf8Bom, 0) == 0) line.erase(0, std::string_view(kUtf8Bom).size());
    if (!ParseLine(line, current, lineNo)) return false;
  }
  // getline stops at end of file or on failure; only badbit marks a read error. The result also
  // counts sections held before this read.
  readComplete_ = !in.bad();
  return !sectionNames_.empty();
}

bool CIniFile::ReadIniText(std::string_view text) {
  failedLine_ = 0;
  failedChar_ = 0;
  std::string current;
  int lineNo = 0;
  size_t start = 0;
  // The <= lets a last line without a line feed through; a trailing line feed yields one empty
  // piece, which is skipped, and empty lines still advance lineNo.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lineNo;
    std::string_view wide = text.substr(start, end - start);
    if (!wide.empty()) {
      if (!ParseLine(platform::WideToAnsi(wide, platform::kMaxConvertChars), current, lineNo)) return false;
    }
    start = end + 1;
  }
  return !sectionNames_.empty();
}

bool CIniFile::WriteIni() const {
  std::string out;
  for (const std::string& c : headerComments_) out += ";" + c + "\r\n";
  if (!headerComments_.empty()) out += "\r\n";
  for (size_t i = 0; i < sections_.size(); ++i) {
    out += "[" + sectionNames_[i] + "]\r\n";
    const IniSection& s = sections_[i];
    for (const std::string& c : s.comments) out += ";" + c + "\r\n";
    for (size_t j = 0; j < s.keyNames.size(); ++j) {
      // An empty value is written as the bare key, so "k=" reads back as k with an empty value;
      // comments are written with ';' and ahead of the section's keys, wherever they stood.
      out += s.values[j].empty() ? s.keyNames[j] : s.keyNames[j] + "=" + s.values[j];
      out += "\r\n";
    }
    out += "\r\n";
  }
  // An unchanged file is not rewritten: no new inode, no flush at every exit.
  return platform::FileHolds(path_, out) || platform::ReplaceFile(path_, out);
}

int CIniFile::FindSection(std::string_view section) const {
  std::string folded = FoldCase(section);
  for (size_t i = 0; i < sectionNames_.size(); ++i) {
    if (FoldCase(sectionNames_[i]) == folded) return static_cast<int>(i);
  }
  return -1;
}

int CIniFile::FindKey(int section, std::string_view key) const {
  // The range check lets callers pass the -1 from FindSection straight through.
  if (section < 0 || section >= SectionCount()) return -1;
  std::string folded = FoldCase(key);
  const auto& names = sections_[static_cast<size_t>(section)].keyNames;
  for (size_t j = 0; j < names.size(); ++j) {
    if (FoldCase(names[j]) == folded) return static_cast<int>(j);
  }
  return -1;
}

int CIniFile::AddSection(std::string_view section) {
  sectionNames_.emplace_back(section);
  sections_.emplace_back();
  return SectionCount() - 1;
}

bool CIniFile::SetString(std::string_view section, std::string_view key, std::string_view value, bool create) {
  return SetStringLine(section, key, value, create, 0);
}

bool CIniFile::SetStringLine(std::string_view section, std::string_view key, std::string_view value, bool create,
                             int lineNo) {
  int i = FindSection(section);
  if (i < 0) {
    if (!create) return false;
    i = AddSection(section);
  }
  IniSection& s = sections_[static_cast<size_t>(i)];
  int j = FindKey(i, key);
  if (j < 0) {
    if (!create) return false;
    s.keyNames.emplace_back(key);
    s.values.emplace_back(value);
    s.valueLines.push_back(lineNo);
    return true;
  }
  s.values[static_cast<size_t>(j)] = std::string(value);
  s.valueLines[static_cast<size_t>(j)] = lineNo;
  return true;
}

bool CIniFile::SetInt(std::string_view section, std::string_view key, int value) {
  char text[2048];
  std::snprintf(text, sizeof text, "%d", value);
  return SetString(section, key, text, true);
}

std::string CIniFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  return GetStringAt(FindSection(section), key, def);
}

int CIniFile::GetInt(std::string_view section, std::string_view key, int def) const {
  return GetIntAt(FindSection(section), key, def);
}

std::string CIniFile::GetStringAt(int section, std::string_view key, std::string_view def) const {
  int j = FindKey(section, key);
  if (j < 0) return std::string(def);
  return sections_[static_cast<size_t>(section)].values[static_cast<size_t>(j)];
}

int CIniFile::GetIntAt(int section, std::string_view key, int def) const {
  char text[32];
  std::snprintf(text, sizeof text, "%d", def);
  // The default travels as text and is parsed again; a value that is present but empty parses to 0
  // rather than to def.
  return ParseInt(GetStringAt(section, key, text));
}

void CIniFile::AddHeaderComment(std::string_view text) { headerComments_.emplace_back(text); }

bool CIniFile::AddSectionComment(std::string_view section, std::string_view text) {
  int i = FindSection(section);
  if (i < 0) return false;
  sections_[static_cast<size_t>(i)].comments.emplace_back(text);
  return true;
}

void CIniFile::Clear() {
  sectionNames_.clear();
  sections_.clear();
  headerComments_.clear();
}

std::string CIniFile::FoldCase(std::string_view text) const {
  std::string out(text);
  if (!caseInsensitive) return out;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int CIniFile::KeyLine(std::string_view section, std::string_view key) const {
  int i = FindSection(section);
  int j = FindKey(i, key);
  if (j < 0) return 0;
  return sections_[static_cast<size_t>(i)].valueLines[static_cast<size_t>(j)];
}

int32_t CIniFile::ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  // Traced: "0x1F" gives 31; "0x" alone and "019" are octal and stop at x and 9, giving 0 and 1;
  // "-0x10" gives -16.
  if (i < text.size() && text[i] == '0') {
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    int d = DigitValue(text[i]);
    if (d >= static_cast<int>(base)) break;
    value = value * base + static_cast<unsigned>(d);
    // Saturating at 2^32-1 keeps a long digit string from wrapping the 64-bit sum; any overflow
    // returns -1, and "4294967295" also reads as -1.
    if (value > 0xFFFFFFFFull) overflow = true;
    if (overflow) value = 0xFFFFFFFFull;  // keep the accumulator bounded
  }
  if (overflow) return -1;
  uint32_t u = static_cast<uint32_t>(value);
  if (negative) u = 0u - u;
  return static_cast<int32_t>(u);
}

}  // namespace settings
