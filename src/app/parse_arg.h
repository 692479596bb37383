// The command-line front end: the argument grammar, the one job it names, the
// console output and the result files of a command-line run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/text_file.h"

namespace app {

// Job letters of a command-line run; the same letters select the job in
// DEV_RunJob.
inline constexpr uint8_t kModeNone = 0xFF;
inline constexpr uint8_t kModeWrite = 'W';
inline constexpr uint8_t kModeErase = 'E';
inline constexpr uint8_t kModeVerify = 'V';
inline constexpr uint8_t kModeVersion = 'D';
inline constexpr uint8_t kModeDetect = 'C';
inline constexpr uint8_t kModeDumpOtp = 'Y';
inline constexpr uint8_t kModeDumpSpi = 'Z';
inline constexpr uint8_t kModeReset = 'K';

// "-f" lines may end in "-sn" and a serial number, which adds two
// arguments to the limit of six (program path counted).
inline constexpr const char* kSerialOption = "-sn";
inline constexpr size_t kMaxArgsWithSerial = 8;

// The memory size the storage drivers use for "-dumpspi".
inline constexpr uint32_t kDumpSpiMemSize = 0x10000;

class CParseArg {
 public:
  CParseArg();

  // Whole grammar run on the process's command line: reads SaveResultToFile,
  // stores the program directory and parses. 1 when a job was parsed.
  // `commandLine` is the raw command line (program path first); `argv` is the
  // runtime's split of it (argv[0] is the program path).
  int Parse_Arg(const std::string& commandLine, const std::vector<std::string>& argv);
  int Parse_Arg_Normal(const std::string& commandLine, const std::vector<std::string>& argv);
  // A command line the grammar does not take: the usage line on standard
  // error, "fail" in Result.txt as SaveResultToFile asks (always, when
  // `always`), and the "Not Support!" code; returns 0.
  int RejectCommandLine(bool always);
  // "fail" (or "TestResult = fail") in Result.txt as SaveResultToFile asks,
  // for a run that ends before its job.
  void WriteFailResult();

  // Device and image preparation and the job itself (see parse_arg_run.cpp).
  int GetICInfo();
  int LoadICTypeIni();
  int Excute_Arg();
  int Excute_Arg_Normal();

  // Console operations. Output goes to stdout only while the console flag is
  // above 0.
  void AttachParentConsole();
  void ConsolePrint(const std::string& text);
  void ConsolePrompt();

  // Result files (formats in result_files.h).
  void OpenResultTxt();
  // Opens burn_result.txt in the current directory in append mode as
  // LogType asks; false after the "Can't Open burn_result.txt" message.
  bool OpenBurnResult();
  // Appends the run's record (the headers first into an empty file) in one
  // write under a lock, and closes the file. False when nothing could be
  // written; `burnProblem` says why.
  bool AppendBurnResult(bool pass);

  // Fields, in the order the front end keeps them.
  uint8_t mode = kModeNone;
  std::string firmwarePath;
  std::string option;
  int32_t deviceIndex = 0;
  CTextFile resultTxt;
  std::string resultProblem;  // why Result.txt could not be created
  std::string programDirectory;  // no trailing separator
  int32_t consoleFlag = 0;
  int32_t SaveResultToFile = 0;
  int32_t LogType = 0;
  CTextFile burnResult;
  std::string burnProblem;
  // The value of "-sn" (empty without the option).
  std::string serialOption;
};

// Rebuilds a raw command line from an argument vector: the arguments joined
// by single blanks, program path first (the platform hands no raw line).
std::string JoinCommandLine(const std::vector<std::string>& argv);

// A device index as the command line takes it: decimal digits only, at most
// INT32_MAX. False for anything else (a sign, blanks, trailing text, an
// empty value), which would otherwise quietly pick another device.
bool ParseDeviceIndex(const std::string& text, int32_t& index);

// The one line a rejected command line prints on standard error.
inline constexpr const char* kUsageLine =
    "usage: tarnel -f [-write|-verify|-erase|-version|-detect|-dumpotp|-dumpspi] <file> [-d <index>] | tarnel -r\n";

}  // namespace app
