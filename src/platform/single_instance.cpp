#include "platform/single_instance.h"

#include <climits>
#include <cstdlib>

#include "platform/paths.h"

namespace platform {

namespace {

// The program directory as the file system resolves it, so that two
// spellings of one folder (a link, "..") name one station.
std::string CanonicalProgramDirectory() {
  std::string dir = ProgramDirectory();
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) != nullptr) return resolved;
  return dir;
}

}  // namespace

std::string SingleInstanceLock::LockPath(const std::string& name) {
  // In the station folder itself: the folder, not the session's runtime
  // folder or any other environment, decides whether a tool runs there.
  std::string dir = CanonicalProgramDirectory();
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  std::string file = name;
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  return dir + "." + file + ".lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& name, std::string* problem) {
  auto lock = FileLock::Acquire(LockPath(name), FileLock::Mode::Try, problem);
  if (!lock) return nullptr;
  return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(std::move(lock)));
}

}  // namespace platform
