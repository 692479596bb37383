// Opening the files the tool writes beside itself and in the current
// directory (result files, dumps): a symbolic link at the name is never
// followed, and only a regular file is written, so a link or a FIFO planted
// there neither redirects the write nor blocks the run.
#pragma once

#include <string>

namespace core {

// open(2) with `flags` (O_WRONLY or O_RDWR, plus O_CREAT, O_TRUNC as wanted)
// and mode 0666 before the umask; fails (-1, errno set) when the name is a
// symbolic link or not a regular file. The descriptor is close-on-exec.
int OpenRegularFile(const std::string& path, int flags);

}  // namespace core
