/*
 * Answers what needs nothing of the station. First comes --help or --version as the only argument.
 * Then a run is refused when the program's folder is not writable or is a system program folder.
 * RunBeforeStartUp checks both for main(): an exit status ends the run, nullopt lets start-up go
 * on. The build must define the version and install folder, or compilation stops.
 */
#include "app/before_start.h"

#include <unistd.h>

#include <array>

#include "platform/paths.h"

#ifndef TARNEL_VERSION
#error "TARNEL_VERSION is defined by the build"
#endif
#ifndef TARNEL_INSTALL_BINDIR
#error "TARNEL_INSTALL_BINDIR is defined by the build"
#endif

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: tarnel                          the operator window\n"
    "       tarnel -f -write IMAGE [-d N]   program IMAGE (.rfw) and tag it\n"
    "       tarnel -f IMAGE                 the same\n"
    "       tarnel -f -verify IMAGE [-d N]  compare the storage with IMAGE\n"
    "       tarnel -f -erase IMAGE [-d N]   erase the storage\n"
    "       tarnel -f -version IMAGE        print the chip's firmware versions\n"
    "       tarnel -f -detect IMAGE         report the OTP usage\n"
    "       tarnel -f -dumpotp FILE         write the OTP to FILE\n"
    "       tarnel -f -dumpspi FILE         write the first 64 KiB of SPI flash to FILE\n"
    "       tarnel -r                       reset the chip\n"
    "       tarnel --help | --version\n"
    "\n"
    "-d N tries devices N, N+1 and N+2. The tool keeps config.ini, its logs and\n"
    "Result.txt in its own folder (lay one out with tarnel-station DIR); a\n"
    "relative IMAGE is taken from there, a dump FILE from the current folder.\n"
    "Exit status 0 on success; the full error code is printed as \"Error code:N\".\n"
    "TARNEL_BENCH=FILE runs against the virtual bench that FILE describes.\n";

// Strips every trailing slash but keeps a lone root: "/usr/bin//" becomes "/usr/bin", "/" stays
// "/".
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

std::optional<int> AnswerInfoOption(const std::vector<std::string>& argv, std::FILE* out) {
  // Only the program name plus exactly one argument qualify, so "tarnel --help -f" goes on to the
  // normal grammar.
  if (argv.size() != 2) return std::nullopt;
  if (argv[1] == "--help") {
    std::fputs(kUsage, out);
  } else if (argv[1] == "--version") {
    std::fputs("tarnel " TARNEL_VERSION "\n", out);
  } else {
    return std::nullopt;
  }
  // Flushed here because the caller may end the process right after the status comes back.
  std::fflush(out);
  return 0;
}

bool IsSystemProgramFolder(const std::string& dir) {
  // Whole paths are compared after stripping slashes, so a subfolder such as /usr/bin/tools
  // matches none of them.
  static constexpr std::array<const char*, 8> kFolders = {
      "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/usr/games", TARNEL_INSTALL_BINDIR};
  const std::string d = WithoutTrailingSlash(dir);
  for (const char* f : kFolders) {
    if (d == f) return true;
  }
  return false;
}

std::string ProgramFolderRefusal(const std::string& programDir, bool writable) {
  const std::string dir = WithoutTrailingSlash(programDir);
  // Both must hold: an unwritable folder is refused even when it is no system folder, and a
  // writable /usr/local/bin is refused too.
  if (writable && !IsSystemProgramFolder(dir)) return {};
  return "tarnel: " + dir +
         " is no station folder: the tool keeps config.ini, its logs and Result.txt beside itself.\n"
         "Lay out a station folder with '" + kStationCommand + " DIR' and run DIR/tarnel.\n";
}

std::optional<int> RunBeforeStartUp(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (std::optional<int> status = AnswerInfoOption(args, stdout)) return status;
  const std::string dir = platform::ProgramDirectory();
  // Writability is probed with access(W_OK) on the folder itself; any failure, a missing folder
  // included, counts as not writable.
  const std::string refusal = ProgramFolderRefusal(dir, ::access(dir.c_str(), W_OK) == 0);
  if (refusal.empty()) return std::nullopt;
  std::fputs(refusal.c_str(), stderr);
  return 1;
}

}  // namespace app
