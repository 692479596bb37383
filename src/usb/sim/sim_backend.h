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

// For the tool's start-up when TARNEL_BENCH names a bench file: loads it,
// installs a virtual clock when the file asks for one, and installs the
// bench as the process-wide backend. False with `error` naming the file, key
// and line of the problem.
bool InstallBench(const std::string& benchFile, std::string& error);
// At exit: removes the bench backend and writes its storages back. False
// with `error` naming the file that could not be written.
bool CloseBench(std::string& error);

// The one place where the bench's outcomes become the seam's.
TransferOutcome ToTransferOutcome(::sim::Outcome outcome);
InterfaceClass ToInterfaceClass(::sim::IfaceKind kind);

}  // namespace usb::sim
