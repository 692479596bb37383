// The proxy driver service: at start-up the tool installs the driver image
// for its architecture, registers and starts the service, holds the flag file
// that marks the driver in use, opens the proxy device and creates the
// command mutex; at exit it closes them and, when no other instance uses the
// driver, stops and deletes the service.
//
// On this port the service lives in the tool's runtime folder: the installed
// image is "<runtime>/drivers/MoxUpx.sys", the flag file
// "<runtime>/MoxUpx.flag", and temporary images get unique names there. The
// set-up and the removal of every instance hold "<runtime>/MoxUpx.lock", so
// that the flag file and the service state are examined and changed by one
// instance at a time. An
// override image is installed instead of the carried one only when it is a
// regular file of the running user or root that no one else may write to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_lock.h"
#include "protocol/architecture.h"
#include "protocol/flag_file.h"
#include "protocol/service_manager.h"
#include "usb/device_tree.h"

namespace protocol {

inline constexpr const char* kDriverServiceName = "MoxUpx";
inline constexpr const char* kDriverDisplayName = "MoxUpx Driver";
// Default of the override image setting: the root of the system volume.
inline constexpr const char* kDefaultOverrideImage = "/MoxUpx.sys";

struct DriverServiceConfig {
  std::string runtimeDir;     // private folder of the service's files
  std::string overrideImage;  // "" = none
  ServiceManager* manager = nullptr;
  Architecture architecture = ArchitectureOfThisProcess();
  usb::DeviceTree* tree = nullptr;  // for the driver; null = the process-wide backend
};

class CDriverService {
 public:
  explicit CDriverService(DriverServiceConfig config);
  ~CDriverService();

  // 1 when the proxy device is open (also when it already was), else 0.
  int Setup();
  // Always 1.
  int Remove();
  // 1 when at least one interface of the notified class was found.
  int NotifyDriverList();

  std::string InstalledImagePath() const;
  std::string FlagFilePath() const;
  // Whether the last set-up replaced the installed image.
  bool ImageChanged() const { return changed_; }

 private:
  // Set-up and removal of all instances serialise on this lock.
  std::string SetupLockPath() const;
  std::unique_ptr<platform::FileLock> LockSetup();
  bool InstallImage(bool& failed);
  bool RegisterAndStart();
  bool CopyOverride();

  DriverServiceConfig config_;
  FlagFile flag_;
  bool changed_ = false;
};

// Start-up and exit of the tool: the process's driver service over the
// runtime folder of this user, with the override image setting.
int InstallProxyDriver(const std::string& overrideImage);
int RemoveProxyDriver();
int NotifyProxyDriverList();

}  // namespace protocol
