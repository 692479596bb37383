/*
 * Builds a zero-latency command path: one emulated flash device with an audio function, installed
 * as the USB backend, the proxy opened over it, and extension-unit and vendor command objects
 * sharing one fixed command device. The constructor must run these steps in order, and the
 * destructor undoes them in reverse.
 */
#include "stack.h"

#include <stdexcept>
#include <vector>

#include "driver/proxy_driver.h"
#include "protocol/proxy_connection.h"
#include "protocol/proxy_transfer.h"
#include "sim/descriptors.h"

namespace benchstack {

// All timings are zero, so a measured command costs only host CPU.
sim::DeviceConfig ZeroLatencyDevice(sim::StorageKind storage) {
  sim::DeviceConfig config;
  config.model = "QM840";
  config.storage = storage;
  config.function = sim::FunctionKind::Audio;
  config.timing = {0, 0, 0};
  config.chip.timing = {0, 0, 0, 0, 0};
  return config;
}

CommandStack::CommandStack() {
  bench_ = std::make_shared<sim::Bench>();
  bench_->AddDevice(ZeroLatencyDevice(sim::StorageKind::Flash));
  backend_ = usb::sim::MakeBackend(bench_);
  usb::SetBackend(backend_.tree, backend_.hotplug);
  protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);

  std::vector<usb::DevInst> nodes;
  usb::InterfaceHandle handle = 0;
  uint32_t token1 = 0, token2 = 0;
  // The tokens come from attaching the first Media member's audio interface; any failure throws
  // before a command object exists.
  if (backend_.tree->ClassMembers("Media", nodes) != 0 || nodes.empty() ||
      backend_.tree->OpenInterface(nodes[0], usb::InterfaceClass::KsAudio, handle) != 0 ||
      !protocol::ProxyAttach(handle, token1, token2))
    throw std::runtime_error("the bench device could not be attached");
  device_ = std::make_unique<protocol::FixedCommandDevice>(token1, token2, 0);
  extUnit_ = std::make_unique<protocol::CExtUnit>(sim::kAudioCommandUnitId, device_.get());
  vendor_ = std::make_unique<protocol::CVendorRequestV2>(device_.get());
  // Blocks of 64 bytes on the data selector, as every flow sets after a reset.
  uint32_t size = 64;
  extUnit_->ChangeDataControlSize(&size);
  // Taken after setup, so Report counts only benchmark transfers.
  startTransfers_ = bench_->TransferCount(0);
}

CommandStack::~CommandStack() {
  // The command objects go before the proxy closes and the backend is cleared.
  extUnit_.reset();
  vendor_.reset();
  protocol::Proxy().Close();
  usb::SetBackend(nullptr, nullptr);
}

}  // namespace benchstack
