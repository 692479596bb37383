/*
 * Answers where the program's files and named objects live. The program directory comes from a
 * test override or else from the link /proc/self/exe, and the runtime directory from an override
 * or else from the environment. Both overrides share one mutex, which each reader holds only long
 * enough to copy the override; reading the environment and readlink happen outside it.
 * NamedObjectPath joins the runtime directory with a flattened object name, so every process that
 * sees the same directory and name gets the same file.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {

namespace {
// Guards both overrides; the setters write under it and the readers copy under it.
std::mutex g_pathMutex;
std::string g_programDirOverride;
std::string g_runtimeDirOverride;

std::string ExecutableDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink writes no terminator and cuts the path to fit, so n == size may mean a cut path and
    // the buffer is doubled: a 4096-byte path reads as 4096 and is tried again with 8192.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "./";
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // Keeps the trailing '/': "/opt/tool/bin/run" gives "/opt/tool/bin/".
      return path.substr(0, path.rfind('/') + 1);
    }
    buf.resize(buf.size() * 2);
  }
}
}  // namespace

std::string ProgramDirectory() {
  {
    std::lock_guard<std::mutex> g(g_pathMutex);
    if (!g_programDirOverride.empty()) return g_programDirOverride;
  }
  return ExecutableDirectory();
}

void SetProgramDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_pathMutex);
  g_programDirOverride = dir;
  // "/srv/st" is stored as "/srv/st/", while an empty text stays empty and so restores the
  // executable's directory.
  if (!dir.empty() && dir.back() != '/') g_programDirOverride += '/';
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE only when the buffer is too small; any other error gives ".".
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

std::string RuntimeDirectory() {
  {
    std::lock_guard<std::mutex> g(g_pathMutex);
    if (!g_runtimeDirOverride.empty()) return g_runtimeDirOverride;
  }
  // XDG_RUNTIME_DIR is tried before TMPDIR, and a relative value is skipped. Trailing slashes are
  // trimmed but a lone "/" is kept.
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (v && v[0] == '/') {
      std::string dir(v);
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      return dir;
    }
  }
  return "/tmp";
}

bool RuntimeDirectoryIsPrivate() {
  {
    std::lock_guard<std::mutex> g(g_pathMutex);
    // An override counts as private, so names in it carry no user ID.
    if (!g_runtimeDirOverride.empty()) return true;
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return xdg && xdg[0] == '/';
}

void SetRuntimeDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_pathMutex);
  g_runtimeDirOverride = dir;
  while (g_runtimeDirOverride.size() > 1 && g_runtimeDirOverride.back() == '/') g_runtimeDirOverride.pop_back();
}

std::string NamedObjectPath(const std::string& name, const std::string& suffix) {
  std::string file = name;
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  // A shared temporary folder needs the user in the name so that users do
  // not meet (or lock each other out) there.
  if (!RuntimeDirectoryIsPrivate()) file += "." + std::to_string(geteuid());
  // Name "a/b", suffix ".mutex", a shared /tmp and euid 1000 give "/tmp/a_b.1000.mutex".
  return RuntimeDirectory() + "/" + file + suffix;
}

}  // namespace platform
