#include "protocol/driver_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "diag/log.h"
#include "driver/proxy_driver.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/named_mutex.h"
#include "platform/win32_error.h"
#include "protocol/driver_image.h"
#include "protocol/proxy_connection.h"
#include "protocol/runtime_service_manager.h"

namespace protocol {

namespace {

// Problems the operator has to act on (another user's objects under our
// names) go to standard error and the log.
void ReportProblem(const std::string& text) {
  std::fprintf(stderr, "tarnel: %s\n", text.c_str());
  diag::TraceScope trace("CDriverService");
  diag::TraceLine(trace, "%s\n", text.c_str());
}

// The whole of a file, read through a descriptor already open.
bool ReadAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0) return false;
    if (r == 0) return true;
    out.append(buf, static_cast<size_t>(r));
  }
}

bool ReadPath(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadAll(fd, out);
  close(fd);
  return ok;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CDriverService::CDriverService(DriverServiceConfig config)
    : config_(std::move(config)), flag_(config_.runtimeDir + "/MoxUpx.flag") {}

CDriverService::~CDriverService() = default;

std::string CDriverService::InstalledImagePath() const { return config_.runtimeDir + "/drivers/MoxUpx.sys"; }
std::string CDriverService::FlagFilePath() const { return flag_.Path(); }

// The override is honoured only when it cannot have been planted by another
// user: a regular file (no link) of ours or root's, writable by no one else.
bool CDriverService::CopyOverride() {
  if (config_.overrideImage.empty()) return false;
  int fd = open(config_.overrideImage.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == getuid() || st.st_uid == 0) &&
                 (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!trusted) {
    close(fd);
    return false;
  }
  std::string image;
  changed_ = ReadAll(fd, image) && platform::ReplaceRuntimeFile(InstalledImagePath(), image);
  close(fd);
  return true;
}

bool CDriverService::InstallImage(bool& failed) {
  failed = false;
  mkdir((config_.runtimeDir + "/drivers").c_str(), 0700);
  if (CopyOverride()) return true;

  std::string tmp = config_.runtimeDir + "/MoxUpxXXXXXX.sys";
  int fd = mkstemps(tmp.data(), 4);
  if (fd < 0) {
    failed = true;
    return false;
  }
  close(fd);
  auto image = CarriedDriverImage(config_.architecture.code);
  if (!platform::ReplaceRuntimeFile(tmp, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()))) {
    unlink(tmp.c_str());
    failed = true;
    return false;
  }
  const std::string installed = InstalledImagePath();
  // The image of a driver that runs for another instance stays as it is (the
  // platform keeps a loaded driver's file from being replaced).
  ServiceState state = ServiceState::Stopped;
  bool loadedForOthers = config_.manager->QueryService(kDriverServiceName, state) == 0 &&
                         state == ServiceState::Running && flag_.InUse();
  if (!loadedForOthers &&
      (!IsRegularFile(installed) || VersionTestSaysCopy(ReadImageVersion(installed), ReadImageVersion(tmp)))) {
    std::string bytes;
    changed_ = ReadPath(tmp, bytes) && platform::ReplaceRuntimeFile(installed, bytes);
  }
  unlink(tmp.c_str());
  return true;
}

bool CDriverService::RegisterAndStart() {
  ServiceManager& m = *config_.manager;
  ServiceState state = ServiceState::Stopped;
  uint32_t q = m.QueryService(kDriverServiceName, state);
  bool exists = q != platform::ERROR_SERVICE_DOES_NOT_EXIST;
  bool stopped = q == 0 && state == ServiceState::Stopped;
  ServiceActions a = DecideServiceActions(exists, changed_, stopped, flag_.InUse());
  if (a.stop) {
    ServiceState after;
    if (m.StopService(kDriverServiceName, after) != 0) return false;
  }
  if (a.remove && m.DeleteService(kDriverServiceName) != 0) return false;
  if (a.create && m.CreateService(kDriverServiceName, kDriverDisplayName, InstalledImagePath()) != 0) return false;
  if (a.start && m.StartService(kDriverServiceName) != 0) return false;
  return true;
}

std::string CDriverService::SetupLockPath() const { return config_.runtimeDir + "/MoxUpx.lock"; }

std::unique_ptr<platform::FileLock> CDriverService::LockSetup() {
  std::string problem;
  auto lock = platform::FileLock::Acquire(SetupLockPath(), platform::FileLock::Mode::Wait, &problem);
  if (!lock) ReportProblem("the driver service's lock cannot be taken: " + problem);
  return lock;
}

int CDriverService::Setup() {
  ProxyConnection& proxy = Proxy();
  if (proxy.IsOpen()) return 1;
  // Device trees of this port carry location paths.
  proxy.SetVersionFlag(true);
  changed_ = false;
  if (!config_.manager) return 0;

  // Instances starting and exiting at the same moment take turns: each one
  // decides on the service, acts on it and takes its hold on the flag file
  // before the next one looks.
  auto lock = LockSetup();
  if (!lock) return 0;
  if (config_.manager->OpenManager() == 0) {
    bool failed = false;
    InstallImage(failed);
    if (failed) return 0;
    if (!RegisterAndStart()) return 0;
  }
  if (!flag_.IsHeld()) flag_.Hold();

  if (!config_.manager->DriverRunning(kDriverServiceName)) return 0;
  proxy.Open(std::make_shared<driver::ProxyDriver>(LayoutOfFlag(config_.architecture.flag), config_.tree),
             config_.architecture.flag);
  platform::NamedMutexOpenReport report;
  auto mutex = platform::NamedMutex::CreateOrOpen(kCommandMutexName, &report);
  if (!mutex) {
    ReportProblem("the command mutex cannot be used: " + report.problem);
    return 0;
  }
  if (report.rebuilt) {
    diag::TraceScope trace("CDriverService::Setup");
    diag::TraceLine(trace, "%s was left unfinished by a process that died; rebuilt\n",
                    platform::NamedMutex::ObjectName(kCommandMutexName).c_str());
  }
  proxy.SetCommandMutex(std::move(mutex));
  return 1;
}

int CDriverService::Remove() {
  ProxyConnection& proxy = Proxy();
  proxy.SetCommandMutex(nullptr);
  if (!proxy.IsOpen()) return 1;
  proxy.Close();
  auto lock = LockSetup();
  flag_.Release();
  if (lock && flag_.RemoveIfLast() && config_.manager) {
    ServiceState state = ServiceState::Running;
    config_.manager->StopService(kDriverServiceName, state);
    if (state == ServiceState::Stopped) config_.manager->DeleteService(kDriverServiceName);
  }
  return 1;
}

// The notified interface class belongs to another vendor's driver; no device
// of this port exposes it, so the walk finds nothing.
int CDriverService::NotifyDriverList() {
  std::vector<std::string> interfaces;
  return interfaces.empty() ? 0 : 1;
}

namespace {
std::unique_ptr<RuntimeServiceManager> g_manager;
std::unique_ptr<CDriverService> g_service;
}  // namespace

int InstallProxyDriver(const std::string& overrideImage) {
  if (!g_service) {
    std::string dir = DefaultRuntimeDir();
    if (dir.empty()) return 0;
    g_manager = std::make_unique<RuntimeServiceManager>(dir);
    DriverServiceConfig config;
    config.runtimeDir = dir;
    config.overrideImage = overrideImage;
    config.manager = g_manager.get();
    g_service = std::make_unique<CDriverService>(config);
  }
  return g_service->Setup();
}

int RemoveProxyDriver() {
  int r = g_service ? g_service->Remove() : (Proxy().SetCommandMutex(nullptr), 1);
  g_service.reset();
  g_manager.reset();
  return r;
}

int NotifyProxyDriverList() { return g_service ? g_service->NotifyDriverList() : 0; }

}  // namespace protocol
