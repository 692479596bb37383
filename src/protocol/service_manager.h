// The service-manager seam of the proxy driver service: the handful of
// service-control operations the set-up and the removal use. Results are
// Win32 error numbers (0 success). On this port the driver is the user-space
// proxy driver; RuntimeServiceManager keeps its service state in a runtime
// folder.
#pragma once

#include <cstdint>
#include <string>

namespace protocol {

enum class ServiceState : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Opens the manager with all access; ERROR_ACCESS_DENIED without the rights.
  virtual uint32_t OpenManager() = 0;
  // ERROR_SERVICE_DOES_NOT_EXIST when there is no such service.
  virtual uint32_t QueryService(const std::string& name, ServiceState& state) = 0;
  // A demand-start kernel-driver service with error control "ignore".
  virtual uint32_t CreateService(const std::string& name, const std::string& displayName,
                                 const std::string& imagePath) = 0;
  virtual uint32_t StartService(const std::string& name) = 0;
  // `state` receives the state after the stop request.
  virtual uint32_t StopService(const std::string& name, ServiceState& state) = 0;
  virtual uint32_t DeleteService(const std::string& name) = 0;
  // Whether the driver's device can be opened (its service runs). Needs no
  // manager rights.
  virtual bool DriverRunning(const std::string& name) = 0;
};

}  // namespace protocol
