// What a station pays for the other sockets of its bus: a station bound to
// the last of 1, 4 and 16 sockets (LockPort with PortPath), under the
// default latency model of the bench (re-enumeration 1500 ms off the bus and
// 200 ms not ready, 125 us per transfer). For each bus it prints the time,
// on the virtual clock, of the search for the unit after a reset (the
// session's reset to update and re-open), of the open and device query of a
// -version run, and of the window's first device-list scan, with the
// transfers the other units answered meanwhile.
//
//   sockets_bench
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/globals.h"
#include "core/report.h"
#include "core/thread_flag.h"
#include "device/device_context.h"
#include "device/port_claim.h"
#include "device/session.h"
#include "diag/log.h"
#include "driver/proxy_driver.h"
#include "flows/programmer.h"
#include "flows/selection_view.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "protocol/proxy_connection.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"
#include "sim/bench.h"
#include "usb/sim/sim_backend.h"

namespace {

class NullSink final : public core::WindowSink {
 public:
  void Post(uint32_t, uintptr_t, intptr_t) override {}
};

class NoListView final : public flows::SelectionView {
 public:
  void ListReset() override {}
  void ListInsert(int, const std::string&) override {}
  void ListSelect(int) override {}
  int ListCount() override { return 1; }
  std::string ListSelectedText() override { return std::string(); }
  void SetChosenDeviceText(const std::string&) override {}
  void SetSerialNumberText(const std::string&) override {}
  void ResetDeviceReady() override {}
  void SetDeviceReady() override {}
};

struct Figures {
  uint64_t reopenMs = 0, versionMs = 0, windowMs = 0;
  uint32_t othersTransfers = 0;
};

Figures Measure(int sockets) {
  char pattern[] = "/tmp/tarnel-sockets-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no scratch folder");
  const std::string dir = std::string(pattern) + "/";
  platform::SetProgramDirectory(dir);
  platform::SetRuntimeDirectory(dir);
  device::SetPortClaimFolder(dir + "claims");
  auto clock = std::make_shared<platform::VirtualClock>();
  Figures f;
  {
    platform::ScopedClock scopedClock(clock);
    core::ResetGlobals();
    core::SetWindowSink(std::make_shared<NullSink>());
    core::SetStopRequestSource(std::make_shared<core::CThreadFlag>());
    device::ResetEnumerationState();
    settings::ResetCatalogueState();
    settings::RecreateICTypeIni();
    flows::ResetProgrammer();
    flows::ResetFrontEndPort();
    std::ofstream(dir + "config.ini", std::ios::binary | std::ios::trunc)
        << "[Tarnel Config]\r\nLockPort=1\r\nPortPath=1-" << sockets << "\r\n";
    settings::LoadSettings();
    diag::LogInit();

    auto bench = std::make_shared<sim::Bench>();
    for (int port = 1; port <= sockets; ++port) {
      sim::DeviceConfig config;
      config.model = "QM840";
      config.storage = sim::StorageKind::Flash;
      config.port = static_cast<uint32_t>(port);
      bench->AddDevice(config);
    }
    usb::sim::Backend backend = usb::sim::MakeBackend(bench);
    usb::SetBackend(backend.tree, backend.hotplug);
    protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
    protocol::Proxy().SetCommandMutex(platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName));
    core::SetStorageKind(core::StorageKind::FLASH);
    flows::CDevFlow* p = flows::DEV_CreateProgrammer();
    if (p == nullptr) throw std::runtime_error("no programmer");

    // The window's first scan.
    NoListView view;
    flows::SetCurrentSelectionView(&view);
    uint64_t start = clock->NowMs();
    p->DEV_GetDefaultDeviceForAllInOne();
    f.windowMs = clock->NowMs() - start;
    flows::SetCurrentSelectionView(nullptr);

    // A -version run: the open (tried up to three times) and the query.
    core::SetCommandLineMode(true);
    start = clock->NowMs();
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) opened = p->DEV_OpenDeviceByICIni(0) != 0;
    if (!opened) throw std::runtime_error("device not opened");
    p->DEV_GetDeviceInfo();
    f.versionMs = clock->NowMs() - start;

    // The search after a reset.
    uint32_t handle = device::LastDeviceHandle();
    start = clock->NowMs();
    if (device::ResetToUpdateAndReopen(handle, 0, 0, 5000) != 1) throw std::runtime_error("not found after reset");
    f.reopenMs = clock->NowMs() - start;
    for (int other = 0; other + 1 < sockets; ++other) f.othersTransfers += bench->TransferCount(other);

    flows::ResetProgrammer();
    device::DeleteSession();
    protocol::Proxy().SetCommandMutex(nullptr);
    protocol::Proxy().Close();
    usb::SetBackend(nullptr, nullptr);
    core::SetCommandLineMode(false);
    core::SetWindowSink(nullptr);
    core::SetStopRequestSource(nullptr);
    settings::SaveSettings();
    diag::LogClose();
  }
  device::SetPortClaimFolder("");
  platform::SetRuntimeDirectory("");
  platform::SetProgramDirectory("");
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return f;
}

}  // namespace

int main() {
  std::printf("| sockets | re-open after reset | -version bound to the last socket | window start-up scan | transfers to the other units |\n");
  std::printf("|---|---|---|---|---|\n");
  for (int sockets : {1, 4, 16}) {
    Figures f = Measure(sockets);
    std::printf("| %d | %llu ms | %llu ms | %llu ms | %u |\n", sockets, static_cast<unsigned long long>(f.reopenMs),
                static_cast<unsigned long long>(f.versionMs), static_cast<unsigned long long>(f.windowMs),
                f.othersTransfers);
  }
  return 0;
}
