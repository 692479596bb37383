// The command-line grammar: which job a command line names, on which image
// and which device index.
#include "app/parse_arg.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "app/result_files.h"
#include "app/run_codes.h"
#include "core/status.h"

#include "core/globals.h"
#include "diag/log.h"
#include "platform/paths.h"
#include "settings/app_settings.h"

namespace app {

namespace {

// The cast to unsigned char keeps std::tolower away from negative char values, which it does not
// accept.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EqualsNoCase(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

struct OptionEntry {
  const char* text;
  uint8_t mode;
};

// The options of the second argument and the job each selects.
constexpr std::array<OptionEntry, 7> kOptions = {{
    {"-erase", kModeErase},
    {"-write", kModeWrite},
    {"-verify", kModeVerify},
    {"-version", kModeVersion},
    {"-detect", kModeDetect},
    {"-dumpotp", kModeDumpOtp},
    {"-dumpspi", kModeDumpSpi},
}};

void TraceInvalidParameter(const diag::TraceScope& scope) {
  diag::TraceText(scope, "%s", "----------------: ");
  diag::TraceText(scope, "%s", "Fail --- Invalid parameter!\r\n");
}

}  // namespace

CParseArg::CParseArg() = default;

std::string JoinCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  // An empty vector gives an empty line; arguments that contain blanks are joined without quoting.
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i != 0) line.push_back(' ');
    line += argv[i];
  }
  return line;
}

bool ParseDeviceIndex(const std::string& text, int32_t& index) {
  if (text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // The check after each digit stops the value before it can grow further. "9999999999" is
    // rejected at its tenth digit, once it passes 2147483647.
    if (value > INT32_MAX) return false;
  }
  index = static_cast<int32_t>(value);
  return true;
}

// With always set, "fail" is written whatever SaveResultToFile says; otherwise WriteFailResult
// decides.
int CParseArg::RejectCommandLine(bool always) {
  std::fputs(kUsageLine, stderr);
  std::fflush(stderr);
  if (always) {
    OpenResultTxt();
    resultTxt.WriteString("fail");
    resultTxt.Close();
  } else {
    WriteFailResult();
  }
  core::SetLastErrorCode(core::status::kNotSupport);
  return 0;
}

void CParseArg::WriteFailResult() {
  // A SaveResultToFile of 0 or below writes no file.
  if (SaveResultToFile <= 0) return;
  OpenResultTxt();
  resultTxt.WriteString(CommandLineResultText(SaveResultToFile, false));
  resultTxt.Close();
}

int CParseArg::Parse_Arg(const std::string& commandLine, const std::vector<std::string>& argv) {
  diag::TraceScope scope("CParseArg::Parse_Arg");
  SaveResultToFile = settings::GetConfigInt(0, settings::kConfigSection, settings::kSaveResultToFile);
  programDirectory = platform::ProgramDirectory();
  while (programDirectory.size() > 1 && programDirectory.back() == '/') programDirectory.pop_back();
  return Parse_Arg_Normal(commandLine, argv);
}

int CParseArg::Parse_Arg_Normal(const std::string& commandLine, const std::vector<std::string>& argv) {
  diag::TraceScope scope("CParseArg::Parse_Arg_Normal");
  deviceIndex = 0;
  const std::string lower = Lower(commandLine);

  serialOption.clear();
  // Any "-f" anywhere in the lowered line, program path included, selects the file grammar; "-r"
  // is looked for only when there is none.
  if (lower.find("-f") != std::string::npos) {
    // A trailing "-sn VALUE" pair is taken off first; the rest is read as
    // every "-f" line always was.
    std::vector<std::string> args = argv;
    // "prog -f -write a.bin -sn 123" has six arguments; the trailing pair is taken off, leaving
    // four.
    if (args.size() >= 5 && args.size() <= kMaxArgsWithSerial && EqualsNoCase(args[args.size() - 2], kSerialOption)) {
      serialOption = args.back();
      args.resize(args.size() - 2);
    }
    const size_t argc = args.size();
    // The counts include the program path: "prog -f a.rfw" is 3 and "prog -f -write a.bin -d 2" is
    // 6.
    if (argc < 3 || argc > 6) {
      TraceInvalidParameter(scope);
      return RejectCommandLine(false);
    }
    std::array<std::string, 6> arg;
    // arg has six slots, and slots past argc stay empty. With argc 5 and "-d" last, arg[5] is
    // empty, so the index parse rejects the line.
    std::copy(args.begin(), args.end(), arg.begin());

    // The check only leaves a trace: the job is chosen below whatever it says.
    bool knownOption = std::any_of(kOptions.begin(), kOptions.end(),
                                   [&](const OptionEntry& e) { return EqualsNoCase(arg[2], e.text); });
    bool valid = EqualsNoCase(arg[1], "-f") && (knownOption || arg[2].find(".rfw") != std::string::npos);
    if (!valid) TraceInvalidParameter(scope);

    option = arg[2];
    firmwarePath = arg[3];
    auto exact = std::find_if(kOptions.begin(), kOptions.end(),
                              [&](const OptionEntry& e) { return option == e.text; });
    // Without a known option, the third argument is the image itself and the job is a write: "prog
    // -f a.rfw" writes a.rfw.
    if (exact != kOptions.end()) {
      mode = exact->mode;
      // The dumpspi job fixes the image size before the job runs.
      if (mode == kModeDumpSpi) core::SetImageSize(kDumpSpiMemSize);
    } else {
      firmwarePath = arg[2];
      mode = kModeWrite;
    }

    deviceIndex = 0;
    // A fifth argument other than "-d" is ignored and index 0 is kept.
    if (argc > 4 && EqualsNoCase(arg[4], "-d") && !ParseDeviceIndex(arg[5], deviceIndex)) {
      TraceInvalidParameter(scope);
      // mode is reset, so no job is left selected after the rejection.
      mode = kModeNone;
      return RejectCommandLine(false);
    }
    return 1;
  }

  if (lower.find("-r") != std::string::npos) {
    mode = kModeReset;
    return 1;
  }

  // A line with neither "-f" nor "-r" writes "fail" to Result.txt whatever SaveResultToFile says.
  return RejectCommandLine(true);
}

}  // namespace app
