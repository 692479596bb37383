// Whole-file replacement that never leaves a torn or empty file behind:
// every file the tool rewrites as a whole goes through here.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a uniquely named temporary file in the folder of `path`,
// flushes it to the disk, gives it the mode of the file it replaces (a new
// file gets 0666 less the umask), and renames it over `path`; the folder is
// synced after the rename. A symbolic link at `path` is replaced, not
// followed. On failure the old file stays as it was, the temporary file is
// removed, and `error` names the file and the cause.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// As ReplaceFile, without the flushes: for files of the runtime folder,
// which does not outlive the machine's power, so only the atomic rename
// matters.
bool ReplaceRuntimeFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// True when `path` is a regular file (not a link) holding exactly `bytes`:
// a file rewritten as a whole is left alone when nothing in it changed.
bool FileHolds(const std::string& path, std::string_view bytes);

}  // namespace platform
