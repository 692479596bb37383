// The proxy driver service: the set-up's decisions over an in-memory service
// manager, the version test, the override image, two instances sharing the
// driver, and this port's runtime service manager.
#include "protocol/driver_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/win32_error.h"
#include "protocol/driver_image.h"
#include "protocol/proxy_connection.h"
#include "protocol/runtime_service_manager.h"
#include "support/private_runtime.h"

namespace {

namespace fs = std::filesystem;
using protocol::ServiceState;

// A ServiceManager kept in a map, where each service holds a state and an image path. Setting
// rights to false makes OpenManager refuse, and failing makes one named operation return an error.
// Create, start, stop and delete append their name to calls before anything else, so the tests can
// compare the exact sequence a set-up issued. Queries and DriverRunning are not recorded.
class MemoryServiceManager : public protocol::ServiceManager {
 public:
  struct Service {
    ServiceState state = ServiceState::Stopped;
    std::string image;
  };
  bool rights = true;
  std::string failing;  // an operation that fails: "stop", "delete", "create", "start"
  std::map<std::string, Service> services;
  std::vector<std::string> calls;

  uint32_t OpenManager() override { return rights ? 0 : platform::ERROR_ACCESS_DENIED; }
  uint32_t QueryService(const std::string& name, ServiceState& state) override {
    auto it = services.find(name);
    if (it == services.end()) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
    state = it->second.state;
    return 0;
  }
  uint32_t CreateService(const std::string& name, const std::string&, const std::string& image) override {
    calls.push_back("create");
    if (failing == "create") return platform::ERROR_ACCESS_DENIED;
    if (services.count(name)) return platform::ERROR_SERVICE_EXISTS;
    // A created service starts out stopped, so a set-up must start it itself.
    services[name] = {ServiceState::Stopped, image};
    return 0;
  }
  uint32_t StartService(const std::string& name) override {
    calls.push_back("start");
    // The same error comes back for a forced failure and for a service that does not exist.
    if (failing == "start" || !services.count(name)) return platform::ERROR_FILE_NOT_FOUND;
    services[name].state = ServiceState::Running;
    return 0;
  }
  uint32_t StopService(const std::string& name, ServiceState& state) override {
    calls.push_back("stop");
    if (failing == "stop" || !services.count(name)) return platform::ERROR_SERVICE_NOT_ACTIVE;
    // Both the stored state and the caller's out value become Stopped.
    services[name].state = state = ServiceState::Stopped;
    return 0;
  }
  uint32_t DeleteService(const std::string& name) override {
    calls.push_back("delete");
    // erase returns 0 for an absent name, which also counts as a failure.
    if (failing == "delete" || !services.erase(name)) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
    return 0;
  }
  bool DriverRunning(const std::string& name) override {
    auto it = services.find(name);
    return it != services.end() && it->second.state == ServiceState::Running;
  }
};

// Each test gets a fresh temporary runtime folder and an in-memory manager. The proxy returned by
// Proxy() is shared by the whole process. SetUp closes whatever an earlier test left open, and
// TearDown drops the command mutex and closes the proxy again before removing the folder.
class DriverServiceTest : public testing::Test {
 protected:
  testsupport::PrivateRuntimeDirectory runtime_;  // the command mutex the set-up creates
  void SetUp() override {
    protocol::Proxy().Close();
    std::string tmpl = (fs::temp_directory_path() / "tarnel-svc-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    protocol::Proxy().SetCommandMutex(nullptr);
    protocol::Proxy().Close();
    fs::remove_all(dir);
  }
  protocol::DriverServiceConfig Config() {
    protocol::DriverServiceConfig c;
    c.runtimeDir = dir;
    c.manager = &manager;
    c.architecture = {1, 2};
    return c;
  }
  void WriteInstalled(protocol::FileVersion v) {
    fs::create_directories(dir + "/drivers");
    // Writes the carried image for code 2, stamped with the given version, at the path
    // RegisterService gives the service. The set-up thus finds an installed image of a known
    // version.
    auto image = protocol::CarriedDriverImage(2, v);
    std::ofstream(dir + "/drivers/MoxUpx.sys", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  void RegisterService(ServiceState state) { manager.services["MoxUpx"] = {state, dir + "/drivers/MoxUpx.sys"}; }

  std::string dir;
  MemoryServiceManager manager;
};

// Matched against the call lists of the set-up test, the four flags read as stop, delete, create,
// start. A missing service is created and started whatever else holds. A changed image replaces
// the service, stopping it first if it runs, unless it runs and is in use. An unchanged stopped
// service is only started, and an unchanged running one is left alone.
TEST(DriverServiceDecision, EveryCombinationOfTheServiceTable) {
  using protocol::ServiceActions;
  struct Case {
    bool exists, changed, stopped, inUse;
    ServiceActions actions;
  } cases[] = {
      {false, false, false, false, {false, false, true, true}}, {false, true, true, true, {false, false, true, true}},
      {false, true, false, false, {false, false, true, true}},  {false, false, true, true, {false, false, true, true}},
      {true, true, true, false, {false, true, true, true}},     {true, true, true, true, {false, true, true, true}},
      {true, true, false, false, {true, true, true, true}},     {true, true, false, true, {}},
      {true, false, true, false, {false, false, false, true}},  {true, false, true, true, {false, false, false, true}},
      {true, false, false, false, {}},                          {true, false, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "exists " << c.exists << " changed " << c.changed << " stopped " << c.stopped
                                    << " in use " << c.inUse);
    EXPECT_EQ(protocol::DecideServiceActions(c.exists, c.changed, c.stopped, c.inUse), c.actions);
  }
}

TEST(DriverServiceDecision, TheVersionTestComparesThePartsOneByOne) {
  using V = protocol::FileVersion;
  struct Case {
    const char* name;
    std::optional<V> installed, carried;
    bool copy;
  } cases[] = {
      {"same", V{1, 2, 3, 8}, V{1, 2, 3, 8}, false},
      {"carried older", V{1, 3, 4, 9}, V{1, 2, 3, 8}, false},
      {"installed minor lower, major higher", V{2, 1, 9, 9}, V{1, 2, 3, 8}, true},
      {"installed revision lower", V{1, 2, 3, 7}, V{1, 2, 3, 8}, true},
      {"installed build lower", V{1, 2, 2, 9}, V{1, 2, 3, 8}, true},
      {"installed unreadable", std::nullopt, V{1, 2, 3, 8}, true},
      {"carried unreadable", V{9, 9, 9, 9}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protocol::VersionTestSaysCopy(c.installed, c.carried), c.copy);
  }
}

// Codes 1, 2 and 4 each have their own image; any other code, 0 or 7 here, gets the code 1 image.
TEST(DriverImages, OnePerArchitectureWithItsSizeAndVersion) {
  EXPECT_EQ(protocol::CarriedDriverImage(1).size(), 26752u);
  EXPECT_EQ(protocol::CarriedDriverImage(2).size(), 30328u);
  EXPECT_EQ(protocol::CarriedDriverImage(4).size(), 30040u);
  EXPECT_EQ(protocol::CarriedDriverImage(0).size(), 26752u);  // any other code: the x86 image
  EXPECT_EQ(protocol::CarriedDriverImage(7), protocol::CarriedDriverImage(1));
}

// On a fresh system the set-up writes the carried image, creates and starts the service, and opens
// the proxy with its command mutex and version flag. Remove then closes the proxy and, as the only
// user, deletes the service and the flag file.
TEST_F(DriverServiceTest, AFreshSystemGetsTheImageAServiceAndTheProxy) {
  protocol::CDriverService svc(Config());
  ASSERT_EQ(svc.Setup(), 1);
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"create", "start"}));
  EXPECT_TRUE(svc.ImageChanged());
  EXPECT_EQ(protocol::ReadImageVersion(svc.InstalledImagePath()), protocol::kCarriedDriverVersion);
  EXPECT_EQ(fs::file_size(svc.InstalledImagePath()), 30328u);
  EXPECT_TRUE(protocol::Proxy().IsOpen());
  EXPECT_NE(protocol::Proxy().CommandMutex(), nullptr);
  EXPECT_TRUE(protocol::Proxy().VersionFlag());
  EXPECT_EQ(svc.Setup(), 1);  // already open: nothing more
  EXPECT_EQ(manager.calls.size(), 2u);
  // No temporary image is left behind.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_NE(e.path().extension(), ".sys") << e.path();
  }

  EXPECT_EQ(svc.Remove(), 1);
  EXPECT_FALSE(protocol::Proxy().IsOpen());
  EXPECT_EQ(protocol::Proxy().CommandMutex(), nullptr);
  EXPECT_TRUE(manager.services.empty());  // the last user stops and deletes it
  EXPECT_FALSE(fs::exists(svc.FlagFilePath()));
  EXPECT_TRUE(fs::exists(svc.InstalledImagePath()));  // the installed file stays
}

TEST_F(DriverServiceTest, TheSetUpFollowsTheServiceTable) {
  using V = protocol::FileVersion;
  const V older{1, 0, 0, 0};
  struct Case {
    const char* name;
    bool registered;
    ServiceState state;
    V installed;
    bool otherInstance;
    std::vector<std::string> calls;
  } cases[] = {
      {"unchanged, stopped", true, ServiceState::Stopped, protocol::kCarriedDriverVersion, false, {"start"}},
      {"unchanged, running", true, ServiceState::Running, protocol::kCarriedDriverVersion, false, {}},
      {"changed, stopped", true, ServiceState::Stopped, older, false, {"delete", "create", "start"}},
      {"changed, running, not in use", true, ServiceState::Running, older, false, {"stop", "delete", "create", "start"}},
      {"older image, running, in use", true, ServiceState::Running, older, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy, services and call list are reset so each row starts from the same point.
    protocol::Proxy().Close();
    manager.services.clear();
    manager.calls.clear();
    WriteInstalled(c.installed);
    if (c.registered) RegisterService(c.state);
    // Holding this flag file is what makes the driver count as in use by another instance.
    protocol::FlagFile other(dir + "/MoxUpx.flag");
    if (c.otherInstance) {
      ASSERT_TRUE(other.Hold());
    }

    protocol::CDriverService svc(Config());
    EXPECT_EQ(svc.Setup(), 1);
    EXPECT_EQ(manager.calls, c.calls);
    // The image of a driver another instance runs is left alone.
    EXPECT_EQ(protocol::ReadImageVersion(svc.InstalledImagePath()),
              c.otherInstance ? c.installed : protocol::kCarriedDriverVersion);
    // Undoes this row's set-up before the next row.
    svc.Remove();
  }
}

// A registered running service with an older image needs the full stop, delete, create, start
// sequence, so each named failing step is reached. Any of them failing makes the set-up return 0
// and leaves the proxy closed.
TEST_F(DriverServiceTest, AFailingServiceStepFailsTheSetUp) {
  for (const char* step : {"stop", "delete", "create", "start"}) {
    SCOPED_TRACE(step);
    protocol::Proxy().Close();
    manager.services.clear();
    manager.failing = step;
    WriteInstalled({1, 0, 0, 0});
    RegisterService(ServiceState::Running);
    protocol::CDriverService svc(Config());
    EXPECT_EQ(svc.Setup(), 0);
    EXPECT_FALSE(protocol::Proxy().IsOpen());
  }
}

// OpenManager fails, so the set-up issues no service calls and writes no image. With a driver that
// already runs, the set-up still succeeds.
TEST_F(DriverServiceTest, WithoutManagerRightsOnlyARunningDriverOpens) {
  manager.rights = false;
  {
    protocol::CDriverService svc(Config());
    EXPECT_EQ(svc.Setup(), 0);
    EXPECT_TRUE(manager.calls.empty());
    EXPECT_FALSE(fs::exists(svc.InstalledImagePath()));
  }
  RegisterService(ServiceState::Running);
  protocol::CDriverService svc(Config());
  EXPECT_EQ(svc.Setup(), 1);
  EXPECT_TRUE(manager.calls.empty());
}

// The image is written before any service call, so a runtime folder that does not exist fails the
// set-up with the manager untouched.
TEST_F(DriverServiceTest, TheCarriedImageThatCannotBeWrittenFailsTheSetUp) {
  auto config = Config();
  config.runtimeDir = dir + "/missing";
  protocol::CDriverService svc(config);
  EXPECT_EQ(svc.Setup(), 0);
  EXPECT_TRUE(manager.calls.empty());
}

// An override file of mode 0644, not reached through a link, replaces the installed image on every
// run. That includes the second run, whose installed version already matches the override, and
// ImageChanged still reports true.
TEST_F(DriverServiceTest, ATrustedOverrideIsInstalledOnEveryStartAndAnUntrustedOneNever) {
  const std::string override = dir + "/override.sys";
  auto image = protocol::CarriedDriverImage(2, {9, 9, 9, 9});
  std::ofstream(override, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  chmod(override.c_str(), 0644);
  auto config = Config();
  config.overrideImage = override;
  for (int run = 0; run < 2; ++run) {
    protocol::CDriverService svc(config);
    ASSERT_EQ(svc.Setup(), 1);
    EXPECT_TRUE(svc.ImageChanged()) << run;
    EXPECT_EQ(protocol::ReadImageVersion(svc.InstalledImagePath()), (protocol::FileVersion{9, 9, 9, 9}));
    svc.Remove();
  }

  // Writable by others, or reached through a link: the carried image instead.
  fs::remove(dir + "/drivers/MoxUpx.sys");
  chmod(override.c_str(), 0666);
  {
    protocol::CDriverService svc(config);
    ASSERT_EQ(svc.Setup(), 1);
    EXPECT_EQ(protocol::ReadImageVersion(svc.InstalledImagePath()), protocol::kCarriedDriverVersion);
    svc.Remove();
  }
  chmod(override.c_str(), 0644);
  // The installed image is removed again so the version read below is the one this run wrote.
  fs::remove(dir + "/drivers/MoxUpx.sys");
  fs::create_symlink(override, dir + "/link.sys");
  config.overrideImage = dir + "/link.sys";
  protocol::CDriverService svc(config);
  ASSERT_EQ(svc.Setup(), 1);
  EXPECT_EQ(protocol::ReadImageVersion(svc.InstalledImagePath()), protocol::kCarriedDriverVersion);
}

// The second instance finds the driver running and unchanged and leaves it. The first instance's
// Remove sees the flag file still held by the second, so it keeps the service. The second's Remove
// then finds itself last and deletes both the service and the flag file.
TEST_F(DriverServiceTest, TheSecondInstanceLeavesTheDriverAloneAndTheFirstToExitKeepsIt) {
  // Two instances of the tool; each one's proxy device is the process's, so
  // the test hands it over between them as two processes would each have one.
  protocol::CDriverService first(Config());
  ASSERT_EQ(first.Setup(), 1);
  // The first instance's device is kept so it can be put back into the proxy before its Remove.
  auto firstDevice = protocol::Proxy().Device();
  protocol::Proxy().Close();

  manager.calls.clear();
  protocol::CDriverService second(Config());
  ASSERT_EQ(second.Setup(), 1);
  EXPECT_TRUE(manager.calls.empty());  // running, not changed: nothing to do
  auto secondDevice = protocol::Proxy().Device();

  protocol::Proxy().Open(firstDevice, 1);
  EXPECT_EQ(first.Remove(), 1);
  EXPECT_EQ(manager.services.count("MoxUpx"), 1u);  // the second still holds the flag file
  EXPECT_TRUE(fs::exists(first.FlagFilePath()));

  protocol::Proxy().Open(secondDevice, 1);
  EXPECT_EQ(second.Remove(), 1);
  EXPECT_EQ(manager.services.count("MoxUpx"), 0u);
  EXPECT_FALSE(fs::exists(first.FlagFilePath()));
}

// Instances that start and exit at the same moment, over this port's own
// service manager: each set-up finds the driver running when it returns, and
// the last one to exit leaves neither service nor flag file behind.
TEST_F(DriverServiceTest, InstancesStartingAndExitingTogetherAlwaysGetTheDriver) {
  // The runtime service manager refuses a folder others may write to, as the last test shows.
  chmod(dir.c_str(), 0700);
  constexpr int kInstances = 6, kRounds = 40;
  std::vector<pid_t> children;
  for (int i = 0; i < kInstances; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int round = 0; round < kRounds; ++round) {
        // Every round builds a new manager and service on the shared folder, as a fresh start of
        // the tool would, so all children race on the same on-disk state.
        protocol::RuntimeServiceManager m(dir);
        protocol::DriverServiceConfig c;
        c.runtimeDir = dir;
        c.manager = &m;
        c.architecture = {1, 2};
        protocol::CDriverService service(c);
        if (service.Setup() != 1 || !protocol::Proxy().IsOpen()) ++failed;
        service.Remove();
      }
      // The number of failed rounds, at most 100, becomes the exit status the parent checks. _exit
      // skips the child's atexit handlers.
      _exit(failed > 100 ? 100 : failed);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "set-ups that did not get the driver in one instance";
  }
  ServiceState state;
  // A new manager on the folder reads the state the children left, which must hold no service.
  EXPECT_EQ(protocol::RuntimeServiceManager(dir).QueryService("MoxUpx", state), platform::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(fs::exists(dir + "/MoxUpx.flag"));
}

// In use means held by a live FlagFile, not merely present. A file written directly counts as
// unused, while a holder makes InUse true and RemoveIfLast refuse. After Release, RemoveIfLast
// deletes the file.
TEST_F(DriverServiceTest, AFlagFileLeftByAKilledRunDoesNotCountAsInUse) {
  std::ofstream(dir + "/MoxUpx.flag").put('x');
  protocol::FlagFile flag(dir + "/MoxUpx.flag");
  EXPECT_FALSE(flag.InUse());
  protocol::FlagFile holder(dir + "/MoxUpx.flag");
  ASSERT_TRUE(holder.Hold());
  EXPECT_TRUE(flag.InUse());
  EXPECT_FALSE(flag.RemoveIfLast());
  holder.Release();
  EXPECT_TRUE(flag.RemoveIfLast());
  EXPECT_FALSE(fs::exists(dir + "/MoxUpx.flag"));
}

// The state lives in the folder, so a second manager on it sees the running service. Starting
// needs the image file to exist. Deleting a running service answers
// ERROR_SERVICE_MARKED_FOR_DELETE yet leaves it in place, since stopping and then deleting still
// succeed.
TEST_F(DriverServiceTest, TheRuntimeServiceManagerKeepsTheServiceStateInItsFolder) {
  chmod(dir.c_str(), 0700);
  protocol::RuntimeServiceManager m(dir);
  ASSERT_EQ(m.OpenManager(), 0u);
  ServiceState state;
  EXPECT_EQ(m.QueryService("MoxUpx", state), platform::ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(m.CreateService("MoxUpx", "MoxUpx Driver", dir + "/img.sys"), 0u);
  EXPECT_EQ(m.CreateService("MoxUpx", "MoxUpx Driver", dir + "/img.sys"), platform::ERROR_SERVICE_EXISTS);
  EXPECT_EQ(m.StartService("MoxUpx"), platform::ERROR_FILE_NOT_FOUND);  // no image yet
  std::ofstream(dir + "/img.sys").put('x');
  ASSERT_EQ(m.StartService("MoxUpx"), 0u);
  EXPECT_TRUE(m.DriverRunning("MoxUpx"));
  EXPECT_EQ(protocol::RuntimeServiceManager(dir).QueryService("MoxUpx", state), 0u);  // another instance sees it
  EXPECT_EQ(state, ServiceState::Running);
  EXPECT_EQ(m.DeleteService("MoxUpx"), platform::ERROR_SERVICE_MARKED_FOR_DELETE);
  ASSERT_EQ(m.StopService("MoxUpx", state), 0u);
  EXPECT_EQ(state, ServiceState::Stopped);
  EXPECT_EQ(m.DeleteService("MoxUpx"), 0u);
  EXPECT_FALSE(m.DriverRunning("MoxUpx"));

  chmod(dir.c_str(), 0777);  // a folder others may write to is refused
  EXPECT_EQ(m.OpenManager(), platform::ERROR_ACCESS_DENIED);
  chmod(dir.c_str(), 0700);
}

}  // namespace
