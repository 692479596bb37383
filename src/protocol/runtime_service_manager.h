// The service manager of this port: the proxy driver's service is a small
// state file in the tool's runtime folder ("<name>.service": state, display
// name, image path), written atomically. Starting the service checks that
// its image is in place; the user-space driver serves the device while the
// state is "running".
#pragma once

#include <string>

#include "protocol/service_manager.h"

namespace protocol {

class RuntimeServiceManager final : public ServiceManager {
 public:
  explicit RuntimeServiceManager(std::string runtimeDir);

  uint32_t OpenManager() override;
  uint32_t QueryService(const std::string& name, ServiceState& state) override;
  uint32_t CreateService(const std::string& name, const std::string& displayName, const std::string& imagePath) override;
  uint32_t StartService(const std::string& name) override;
  uint32_t StopService(const std::string& name, ServiceState& state) override;
  uint32_t DeleteService(const std::string& name) override;
  bool DriverRunning(const std::string& name) override;

 private:
  struct Record {
    ServiceState state = ServiceState::Stopped;
    std::string displayName;
    std::string imagePath;
  };
  std::string PathOf(const std::string& name) const;
  bool Load(const std::string& name, Record& record) const;
  bool Store(const std::string& name, const Record& record) const;

  std::string dir_;
};

// The tool's private runtime folder: "<runtime directory>/tarnel" (paths.h)
// when that directory is the user's own, else /tmp/tarnel-<uid>; created
// with mode 0700 and accepted only when it belongs to the running user and
// no one else may write to it. "" when no such folder can be had.
std::string DefaultRuntimeDir();

}  // namespace protocol
