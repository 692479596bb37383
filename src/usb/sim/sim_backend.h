// The virtual bench as a backend of the USB seam: a usb::DeviceTree over the
// bench's nodes, usb::UsbDevice handles for its devices and the bench's
// arrivals and removals as a usb::HotplugSource. This is also the reference
// backend: every other backend answers the seam the same way.
//
//   auto bench = std::make_shared<sim::Bench>();
//   bench->AddDevice(config);
//   usb::sim::Backend backend = usb::sim::MakeBackend(bench);
//   usb::SetBackend(backend.tree, backend.hotplug);
//
// Results: node queries on a node that is not present return
// ERROR_NO_SUCH_DEVINST; OpenUsbDevice returns null for nodes other than a
// present USB device node. A device handle stays bound to the enumeration it
// was opened in: after the device left the bus or re-enumerated every
// transfer answers TransferOutcome::DeviceGone.
#pragma once

#include <memory>
#include <string>

#include "sim/bench.h"
#include "usb/device_tree.h"

namespace usb::sim {

inline constexpr uint32_t ERROR_NO_SUCH_DEVINST = 0xE000020B;  // CR_NO_SUCH_DEVINST as a SetupAPI error

struct Backend {
  std::shared_ptr<::sim::Bench> bench;
  std::shared_ptr<DeviceTree> tree;
  std::shared_ptr<HotplugSource> hotplug;
};

Backend MakeBackend(std::shared_ptr<::sim::Bench> bench);

// The one place where the bench's outcomes become the seam's.
TransferOutcome ToTransferOutcome(::sim::Outcome outcome);
InterfaceClass ToInterfaceClass(::sim::IfaceKind kind);

}  // namespace usb::sim
