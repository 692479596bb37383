// Where the tool's files lie: the program directory (the directory of the
// running executable) and the current directory.
#pragma once

#include <string>

namespace platform {

// Directory of the running executable with a trailing '/', ready for a file
// name to be appended.
std::string ProgramDirectory();
// Tests place the program's files elsewhere; an empty text restores the
// executable's own directory. A missing trailing '/' is added.
void SetProgramDirectory(const std::string& dir);
// The process's current directory, without a trailing '/'.
std::string CurrentDirectory();
// The user's runtime directory ($XDG_RUNTIME_DIR when set and absolute,
// else $TMPDIR, else /tmp), without a trailing '/'.
std::string RuntimeDirectory();

}  // namespace platform
