/*
 * Reads whole files and writes them by replacement, with error text that names the path and the
 * system's reason.
 */
#include "sim/persist.h"

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

void SetError(std::string* error, const std::string& what, const std::string& path) {
  // Reads errno at call time, so it must be called right after the failing call.
  if (error) *error = what + " \"" + path + "\": " + std::strerror(errno);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    SetError(error, "cannot open", path);
    return false;
  }
  out.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  bool ok = !std::ferror(f);
  if (!ok) SetError(error, "cannot read", path);
  std::fclose(f);
  return ok;
}

bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  // The bytes are handed over as a view over the vector.
  return platform::ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

}  // namespace sim
