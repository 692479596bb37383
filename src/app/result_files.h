// The two result files of a programming run: the running record
// "burn_result.txt" (current directory) and the one-run "Result.txt" (program
// directory). Texts are built here; CTextFile turns "\n" into CR LF on disk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace app {

inline constexpr const char* kBurnResultName = "burn_result.txt";
inline constexpr const char* kResultTxtName = "Result.txt";

inline constexpr const char* kBurnResultHeader1 =
    "Update date       Update Time       Serial number              Result   ErrCode\r\n";
inline constexpr const char* kBurnResultHeader2 =
    "================  ================  =========================  =======  =======\r\n";
inline constexpr const char* kCantOpenBurnResult = "Can't Open burn_result.txt";

// One record line: local time, serial-number text with "," padded to 27,
// "Pass,"/"Fail," padded to 9, the raw 40000-based code and ":", then "\r\n".
std::string FormatBurnRecord(const platform::LocalTime& when, const std::string& serialNumber, bool pass,
                             int32_t lastErrorCode);

// The command line's Result.txt text for a SaveResultToFile value: 2 gives
// "TestResult = pass"/"TestResult = fail", any other positive value
// "pass"/"fail", 0 or less nothing.
std::string CommandLineResultText(int32_t saveResultToFile, bool pass);

// The window's Result.txt text: 1 "pass"/"fail"; 2 the line with VID, PID and
// revision; any other value nothing.
std::string WindowResultText(int32_t saveResultToFile, bool pass, uint16_t vid, uint16_t pid, uint16_t rev);

// Path of a file named `name` in directory `dir` (no trailing separator).
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace app
