// The OTP programmer on an emulated chip whose OTP the fuzz targets fill
// with their input: the bench behind the USB seam on a virtual clock, the
// command line's mode, every question answered with Yes. Built once per
// process; each input replaces the whole OTP (a short input is followed by
// blank bytes).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/globals.h"
#include "device/device_context.h"
#include "device/session.h"
#include "driver/proxy_driver.h"
#include "flows/env.h"
#include "flows/otp_flow.h"
#include "flows/programmer.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "protocol/proxy_connection.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"
#include "sim/bench.h"
#include "usb/sim/sim_backend.h"

namespace fuzz_otp {

class YesBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string&, const std::string&, uint32_t) override { return platform::IDYES; }
};

class OtpBench {
 public:
  OtpBench() {
    // A program directory of its own for the settings the flows read.
    char dir[] = "/tmp/tarnel-fuzz-otp-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    platform::SetProgramDirectory(std::string(dir) + "/");
    platform::SetCurrentClock(std::make_shared<platform::VirtualClock>());
    platform::SetMessageBox(std::make_shared<YesBox>());
    core::ResetGlobals();
    core::SetCommandLineMode(true);
    settings::ResetCatalogueState();
    settings::RecreateICTypeIni();
    settings::LoadSettings();
    device::ResetEnumerationState();

    bench_ = std::make_shared<sim::Bench>();
    sim::DeviceConfig c;
    c.model = "QM840";
    c.storage = sim::StorageKind::Otp;
    bench_->AddDevice(c);
    usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
    usb::SetBackend(backend.tree, backend.hotplug);
    protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
    protocol::Proxy().SetCommandMutex(platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName));

    core::SetStorageKind(static_cast<core::StorageKind>(core::StorageKind::OTP));
    p_ = dynamic_cast<flows::COTPInfo_USB*>(flows::DEV_CreateProgrammer());
    if (p_ == nullptr) std::abort();
    p_->PrepareResetFlags();
    p_->m_dwAccessFlags = 0x40;
    if (!p_->DEV_OpenDeviceByICIni(0)) std::abort();
    p_->MP_GetDeviceInfo();
  }

  // The session and the programmer go before the backend they use: at the
  // process's exit the order of the other process-wide objects is not ours.
  ~OtpBench() {
    flows::ResetProgrammer();
    device::DeleteSession();
    usb::SetBackend(nullptr, nullptr);
  }
  OtpBench(const OtpBench&) = delete;
  OtpBench& operator=(const OtpBench&) = delete;

  // The chip's OTP becomes the input.
  void Load(const uint8_t* data, size_t size) {
    std::vector<uint8_t>& otp = Otp();
    std::fill(otp.begin(), otp.end(), 0);
    std::copy(data, data + std::min(size, otp.size()), otp.begin());
  }
  std::vector<uint8_t>& Otp() { return bench_->GetChip(0).StorageBytes(); }
  flows::COTPInfo_USB& Programmer() { return *p_; }

 private:
  std::shared_ptr<sim::Bench> bench_;
  flows::COTPInfo_USB* p_ = nullptr;
};

inline OtpBench& Bench() {
  static OtpBench bench;
  return bench;
}

}  // namespace fuzz_otp
