/*
 * Builds the texts written to the two result files and joins directory and file names; nothing
 * here touches the disk.
 */
#include "app/result_files.h"

#include <cstdio>

namespace app {

std::string FormatBurnRecord(const platform::LocalTime& when, const std::string& serialNumber, bool pass,
                             int32_t lastErrorCode) {
  char date[96];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d,       %02d:%02d:%02d,         ", when.year, when.month, when.day,
                when.hour, when.minute, when.second);
  // A serial-number text longer than its column is kept whole.
  std::string serial = serialNumber + ",";
  // Pads the serial and its comma to a 27-character column: "SN1" becomes "SN1," followed by 23
  // spaces.
  if (serial.size() < 27) serial.append(27 - serial.size(), ' ');
  std::string result = pass ? "Pass," : "Fail,";
  // "Pass," and "Fail," are both 5 characters, so 4 spaces follow either.
  result.append(9 - result.size(), ' ');
  char code[24];
  std::snprintf(code, sizeof code, "%d:", static_cast<int>(lastErrorCode));
  return std::string(date) + serial + result + code + "\r\n";
}

std::string CommandLineResultText(int32_t saveResultToFile, bool pass) {
  if (saveResultToFile <= 0) return {};
  if (saveResultToFile == 2) return pass ? "TestResult = pass" : "TestResult = fail";
  return pass ? "pass" : "fail";
}

std::string WindowResultText(int32_t saveResultToFile, bool pass, uint16_t vid, uint16_t pid, uint16_t rev) {
  if (saveResultToFile == 1) return pass ? "pass" : "fail";
  if (saveResultToFile != 2) return {};
  char line[128];
  // Only the pass line carries the "After Download," prefix. Each 16-bit value prints as exactly
  // four hex digits, so the line stays well inside the 128-byte buffer.
  std::snprintf(line, sizeof line,
                pass ? "After Download,TestResult = pass, VID is 0x%04x, PID is 0x%04x, Rev is 0x%04x\n"
                     : "TestResult = fail, VID is 0x%04x, PID is 0x%04x, Rev is 0x%04x\n",
                vid, pid, rev);
  return line;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty directory yields the bare name, and a trailing "/" is not doubled: ("/srv/st/", "a")
  // gives "/srv/st/a".
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace app
