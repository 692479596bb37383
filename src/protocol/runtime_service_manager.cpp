/*
 * Keeps each service as a text file "<name>.service" under dir_, with one "state=", "display=" and
 * "image=" line each. Every operation reloads the file through Load, changes the record in memory
 * and, when something changed, writes the whole record back through Store. Nothing is cached
 * between calls, so the file is the only shared state. States round-trip through StateText and
 * StateOf, and any unknown text reads back as stopped. OpenManager only checks the folder, and the
 * other operations do not depend on it having been called.
 */
#include "protocol/runtime_service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/win32_error.h"

namespace protocol {

namespace {

// Gives the text stored after "state=". Stopped and any value outside the three named cases both
// come out as "stopped".
const char* StateText(ServiceState s) {
  switch (s) {
    case ServiceState::Running: return "running";
    case ServiceState::StartPending: return "start-pending";
    case ServiceState::StopPending: return "stop-pending";
    default: return "stopped";
  }
}

// Exact, case-sensitive match against StateText's output, so "Running" or an empty value reads as
// Stopped.
ServiceState StateOf(const std::string& text) {
  if (text == "running") return ServiceState::Running;
  if (text == "start-pending") return ServiceState::StartPending;
  if (text == "stop-pending") return ServiceState::StopPending;
  return ServiceState::Stopped;
}

// stat follows symbolic links, so a link to a regular file passes. A missing path, a directory or
// a device node fails.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder of ours that nobody else can write to.
bool PrivateDir(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a directory is rejected rather than judged
  // by its target.
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

RuntimeServiceManager::RuntimeServiceManager(std::string runtimeDir) : dir_(std::move(runtimeDir)) {}

// The name is used as given, e.g. dir_ "/tmp/tarnel-1000" and name "drv" give
// "/tmp/tarnel-1000/drv.service".
std::string RuntimeServiceManager::PathOf(const std::string& name) const { return dir_ + "/" + name + ".service"; }

// Returns true whenever the file opens, even when it is empty. Fields absent from the file keep
// what the record held, so callers pass a fresh Record whose defaults are Stopped and empty
// strings.
bool RuntimeServiceManager::Load(const std::string& name, Record& record) const {
  std::ifstream in(PathOf(name));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first '=' splits, so "image=/a=b" gives key "image" and value "/a=b". A key seen
    // twice keeps its last value, and unknown keys are ignored.
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "state") record.state = StateOf(value);
    if (key == "display") record.displayName = value;
    if (key == "image") record.imagePath = value;
  }
  return true;
}

// Writes all three fields every time, so a store replaces the whole file; a false result from
// ReplaceRuntimeFile is passed on as false.
bool RuntimeServiceManager::Store(const std::string& name, const Record& record) const {
  std::ostringstream text;
  text << "state=" << StateText(record.state) << "\ndisplay=" << record.displayName << "\nimage=" << record.imagePath
       << "\n";
  return platform::ReplaceRuntimeFile(PathOf(name), text.str());
}

uint32_t RuntimeServiceManager::OpenManager() {
  // Succeeds only when the folder passes PrivateDir and the calling user may also write into it.
  return PrivateDir(dir_) && access(dir_.c_str(), W_OK) == 0 ? 0 : platform::ERROR_ACCESS_DENIED;
}

uint32_t RuntimeServiceManager::QueryService(const std::string& name, ServiceState& state) {
  Record r;
  if (!Load(name, r)) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
  state = r.state;
  return 0;
}

uint32_t RuntimeServiceManager::CreateService(const std::string& name, const std::string& displayName,
                                              const std::string& imagePath) {
  Record r;
  // Any file with that name that opens counts as existing, whatever its state. A new service
  // always starts out Stopped.
  if (Load(name, r)) return platform::ERROR_SERVICE_EXISTS;
  r.state = ServiceState::Stopped;
  r.displayName = displayName;
  r.imagePath = imagePath;
  return Store(name, r) ? 0 : platform::ERROR_ACCESS_DENIED;
}

uint32_t RuntimeServiceManager::StartService(const std::string& name) {
  Record r;
  if (!Load(name, r)) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
  // StartPending and StopPending are not rejected here; like Stopped, they move straight to
  // Running.
  if (r.state == ServiceState::Running) return platform::ERROR_SERVICE_ALREADY_RUNNING;
  // The image is checked when the service starts, not when it is created, so a service can be
  // created before its image file exists.
  if (!IsRegularFile(r.imagePath)) return platform::ERROR_FILE_NOT_FOUND;
  r.state = ServiceState::Running;
  return Store(name, r) ? 0 : platform::ERROR_ACCESS_DENIED;
}

uint32_t RuntimeServiceManager::StopService(const std::string& name, ServiceState& state) {
  Record r;
  if (!Load(name, r)) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
  // Only a running service can be stopped. For any other state, the caller gets that state along
  // with ERROR_SERVICE_NOT_ACTIVE.
  if (r.state != ServiceState::Running) {
    state = r.state;
    return platform::ERROR_SERVICE_NOT_ACTIVE;
  }
  r.state = ServiceState::Stopped;
  // When the store fails, `state` is left untouched and the file still says running.
  if (!Store(name, r)) return platform::ERROR_ACCESS_DENIED;
  state = r.state;
  return 0;
}

// A running service is only marked; the decisions of the set-up and the
// removal never delete one.
uint32_t RuntimeServiceManager::DeleteService(const std::string& name) {
  Record r;
  if (!Load(name, r)) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
  // Any state but Stopped keeps the file and returns ERROR_SERVICE_MARKED_FOR_DELETE; nothing is
  // recorded that would delete it later.
  if (r.state != ServiceState::Stopped) return platform::ERROR_SERVICE_MARKED_FOR_DELETE;
  // A failing unlink is reported as ERROR_ACCESS_DENIED, whatever its cause.
  return unlink(PathOf(name).c_str()) == 0 ? 0 : platform::ERROR_ACCESS_DENIED;
}

bool RuntimeServiceManager::DriverRunning(const std::string& name) {
  Record r;
  // A missing or unreadable file reads as not running, just like a stopped service.
  return Load(name, r) && r.state == ServiceState::Running;
}

std::string DefaultRuntimeDir() {
  std::string dir;
  if (const std::string base = platform::RuntimeDirectory(); PrivateDir(base)) {
    dir = base + "/tarnel";
  } else {
    dir = "/tmp/tarnel-" + std::to_string(getuid());
  }
  // The mkdir result is ignored because an existing folder is acceptable. The PrivateDir check
  // that follows decides, so a folder owned by someone else or writable by others gives "".
  mkdir(dir.c_str(), 0700);
  return PrivateDir(dir) ? dir : std::string();
}

}  // namespace protocol
