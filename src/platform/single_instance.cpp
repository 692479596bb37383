#include "platform/single_instance.h"

#include <climits>
#include <cstdint>
#include <cstdio>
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

// FNV-1a: a short, stable tag of the folder for the file name.
std::string FolderTag(const std::string& dir) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : dir) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace

std::string SingleInstanceLock::LockPath(const std::string& name) {
  return NamedObjectPath(name, "." + FolderTag(CanonicalProgramDirectory()) + ".lock");
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& name, std::string* problem) {
  auto lock = FileLock::Acquire(LockPath(name), FileLock::Mode::Try, problem);
  if (!lock) return nullptr;
  return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(std::move(lock)));
}

}  // namespace platform
