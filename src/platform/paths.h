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
// else $TMPDIR, else /tmp), without a trailing '/'. It is the namespace of
// the process-wide named objects (command mutex, instance locks, the driver
// service's folder): processes that see the same runtime directory meet
// there, others never do.
std::string RuntimeDirectory();
// Whether RuntimeDirectory() is the user's own ($XDG_RUNTIME_DIR or an
// override); false for a shared temporary folder, where object names carry
// the user ID.
bool RuntimeDirectoryIsPrivate();
// Tests give their process a namespace of its own; an empty text restores
// the environment's.
void SetRuntimeDirectory(const std::string& dir);
// The file of a process-wide named object in the runtime directory:
// "<runtime>/<name><suffix>", with ".<uid>" before the suffix in a shared
// folder. A '/' in the name becomes '_'.
std::string NamedObjectPath(const std::string& name, const std::string& suffix);

}  // namespace platform
