// The whole command path for the benchmarks, built once per process: a bench
// with one emulated chip whose transfers and chip operations cost nothing,
// installed as the USB backend on a virtual clock; the user-space proxy
// driver opened as the process's proxy device; the chip's function attached;
// and both command objects (extension unit and vendor requests) on it. What a
// benchmark measures is then the host's own work for each command.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "protocol/command_device.h"
#include "protocol/ext_unit.h"
#include "protocol/vendor_request.h"
#include "sim/bench.h"
#include "usb/sim/sim_backend.h"

namespace benchstack {

class CommandStack {
 public:
  CommandStack();
  ~CommandStack();
  CommandStack(const CommandStack&) = delete;
  CommandStack& operator=(const CommandStack&) = delete;

  protocol::CExtUnit& ExtUnit() { return *extUnit_; }
  protocol::CVendorRequestV2& Vendor() { return *vendor_; }
  sim::Bench& Bench() { return *bench_; }
  // Transfers the device had seen when the stack was ready.
  uint32_t StartTransfers() const { return startTransfers_; }

 private:
  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  std::shared_ptr<sim::Bench> bench_;
  usb::sim::Backend backend_;
  std::unique_ptr<protocol::FixedCommandDevice> device_;
  std::unique_ptr<protocol::CExtUnit> extUnit_;
  std::unique_ptr<protocol::CVendorRequestV2> vendor_;
  uint32_t startTransfers_ = 0;
};

// A device whose transfers and chip operations take no time.
sim::DeviceConfig ZeroLatencyDevice(sim::StorageKind storage);

}  // namespace benchstack
