// The command-line grammar over any argument list: the input's NUL bytes
// separate the arguments that follow the program path. A parsed job names
// one of the known jobs.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/parse_arg.h"

namespace {

// One scratch folder for the whole run, removed at exit.
std::string g_scratch;

void RemoveScratch() {
  unlink((g_scratch + "/Result.txt").c_str());
  rmdir(g_scratch.c_str());
}

const std::string& Scratch() {
  if (g_scratch.empty()) {
    char path[] = "/tmp/tarnel-fuzz-args-XXXXXX";
    if (!mkdtemp(path)) std::abort();
    g_scratch = path;
    std::atexit(RemoveScratch);
  }
  return g_scratch;
}

bool KnownMode(uint8_t mode) {
  switch (mode) {
    case app::kModeWrite:
    case app::kModeErase:
    case app::kModeVerify:
    case app::kModeVersion:
    case app::kModeDetect:
    case app::kModeDumpOtp:
    case app::kModeDumpSpi:
    case app::kModeReset: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv{"/opt/tarnel/tarnel"};
  std::string arg;
  for (size_t i = 0; i < size && argv.size() < 10; ++i) {
    if (data[i] == 0) {
      argv.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (!arg.empty() && argv.size() < 10) argv.push_back(arg);

  app::CParseArg parser;
  // The result file a failed parse writes goes to a scratch folder.
  parser.programDirectory = Scratch();
  const int parsed = parser.Parse_Arg_Normal(app::JoinCommandLine(argv), argv);
  if (parsed && !KnownMode(parser.mode)) std::abort();
  if (!parsed && parser.mode != app::kModeNone) std::abort();
  return 0;
}
