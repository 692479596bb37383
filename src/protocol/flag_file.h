// The flag file that marks the proxy driver as in use: every running instance
// holds it open with a shared lock; an instance that can take the exclusive
// lock is the only one left. A file nobody holds (left behind by a killed
// run) is not in use.
#pragma once

#include <string>

namespace protocol {

class FlagFile {
 public:
  explicit FlagFile(std::string path);
  ~FlagFile();
  FlagFile(const FlagFile&) = delete;
  FlagFile& operator=(const FlagFile&) = delete;

  // Another holder exists (or the file exists but cannot be examined).
  bool InUse() const;
  // Opens or creates the file (owner-only) and holds it with a shared lock.
  bool Hold();
  bool IsHeld() const { return fd_ >= 0; }
  void Release();
  // With no holder left, deletes the file: true when this was the last user
  // (also when the file is already gone).
  bool RemoveIfLast();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace protocol
