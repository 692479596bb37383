// One scratch file per fuzz run, made with mkstemp and removed at exit, for
// the readers that take a path rather than bytes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string g_scratchFile;

inline void RemoveScratchFile() { unlink(g_scratchFile.c_str()); }

// The file's path; `stem` names it in /tmp ("tarnel-fuzz-<stem>-XXXXXX").
inline const std::string& ScratchFile(const char* stem) {
  if (g_scratchFile.empty()) {
    std::string path = std::string("/tmp/tarnel-fuzz-") + stem + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    close(fd);
    g_scratchFile = path;
    std::atexit(RemoveScratchFile);
  }
  return g_scratchFile;
}

}  // namespace fuzz
