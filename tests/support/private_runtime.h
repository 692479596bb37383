// Gives a test process a runtime directory of its own, so that the named
// objects it holds (command mutex, instance locks, the driver service's
// folder) meet no other test running at the same time. Tools the test starts
// get the same folder through XDG_RUNTIME_DIR when they are to meet it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace testsupport {

class PrivateRuntimeDirectory {
 public:
  PrivateRuntimeDirectory() {
    char tmpl[] = "/tmp/tarnel-rt-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
    platform::SetRuntimeDirectory(path_);
  }
  ~PrivateRuntimeDirectory() {
    platform::SetRuntimeDirectory("");
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  PrivateRuntimeDirectory(const PrivateRuntimeDirectory&) = delete;
  PrivateRuntimeDirectory& operator=(const PrivateRuntimeDirectory&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
