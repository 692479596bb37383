// What the command is answered with before start-up touches anything (the
// instance lock, config.ini, the log, result files, the driver, USB): the
// --help and --version texts, and the refusal to run from a program folder
// that is no station folder.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The command that lays out a station folder, named in the refusal.
inline constexpr const char* kStationCommand = "tarnel-station";

// "--help" or "--version" as the only argument: prints the usage or the
// version on `out` and returns the exit status (0). Any other command line:
// nullopt, and the system's grammar takes it.
std::optional<int> AnswerInfoOption(const std::vector<std::string>& argv, std::FILE* out);

// True for the folders the system installs programs into (/usr/bin and
// the like, and this build's own installation folder): the tool's files do
// not belong there even when the user could write them.
bool IsSystemProgramFolder(const std::string& dir);

// The message that refuses a run from `programDir` (with or without a
// trailing '/'), or empty when the tool may keep its files there: the folder
// is writable and no system program folder.
std::string ProgramFolderRefusal(const std::string& programDir, bool writable);

// Both checks for main(): the exit status when the run ends here, nullopt
// when start-up goes on.
std::optional<int> RunBeforeStartUp(int argc, char** argv);

}  // namespace app
