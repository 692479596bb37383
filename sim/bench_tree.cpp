// The bench's device tree: host controllers, root hubs, hubs, and the
// device and function nodes of each device while it is on the bus, named as
// Windows names them; plugging, unplugging and re-enumeration.
#include <string>
#include <vector>

#include "platform/text_format.h"
#include "platform/win32_error.h"
#include "sim/bench_impl.h"
#include "wire/device_names.h"

namespace sim {

// Maps each interface kind to its class GUID string from the usb name table; "{}" is returned only
// for a value outside the enumeration.
const char* IfaceGuid(IfaceKind kind) {
  switch (kind) {
    case IfaceKind::UsbDevice: return usb::kGuidUsbDevice;
    case IfaceKind::VideoKind: return usb::kGuidVideoKind;
    case IfaceKind::KsAudio: return usb::kGuidKsAudio;
    case IfaceKind::KsVideo: return usb::kGuidKsVideo;
    case IfaceKind::UsbHub: return usb::kGuidUsbHub;
  }
  return "{}";
}

// The symbolic path an arrival or removal event carries for one interface of a node; the flag is
// true only for the two kernel-streaming kinds, so those get the path form that usb::InterfacePath
// gives for it.
std::string InterfacePath(const NodeInfo& node, IfaceKind kind) {
  return usb::InterfacePath(node.instanceId, IfaceGuid(kind), kind == IfaceKind::KsAudio || kind == IfaceKind::KsVideo);
}

// Builds two fixed controller/root-hub pairs, one USB 3 and one USB 2, and keeps the root hub ids
// in usb3Root and usb2Root, which ParentHub and CompanionPort read, so this must run before any
// Attach. The controllers get no PDO name and no interfaces, so they never produce arrival events;
// each root hub carries a hub interface.
void Bench::Impl::BuildRoots() {
  NodeInfo hc3;
  hc3.instanceId = "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0";
  hc3.className = "USB";
  hc3.deviceDesc = "USB xHCI Compliant Host Controller";
  hc3.locationPath = "PCIROOT(0)#PCI(1400)";
  uint32_t hc3Node = AddNode(hc3);

  NodeInfo root3;
  root3.parent = hc3Node;
  root3.instanceId = "USB\\ROOT_HUB30\\4&2F0A1B3C&0&0";
  root3.className = "USB";
  root3.deviceDesc = "USB Root Hub (USB 3.0)";
  root3.locationPath = usb::RootHubLocation(hc3.locationPath);
  root3.pdoName = NewPdo();
  root3.interfaces = {IfaceKind::UsbHub};
  root3.rootHub = true;
  usb3Root = AddNode(root3);

  NodeInfo hc2;
  hc2.instanceId = "PCI\\VEN_8086&DEV_A36E&SUBSYS_00000000&REV_10\\3&11583659&0&D0";
  hc2.className = "USB";
  hc2.deviceDesc = "Standard Enhanced PCI to USB Host Controller";
  hc2.locationPath = "PCIROOT(0)#PCI(1A00)";
  uint32_t hc2Node = AddNode(hc2);

  NodeInfo root2;
  root2.parent = hc2Node;
  root2.instanceId = "USB\\ROOT_HUB20\\4&1D2E3F40&0&0";
  root2.className = "USB";
  root2.deviceDesc = "USB Root Hub";
  root2.locationPath = usb::RootHubLocation(hc2.locationPath);
  root2.pdoName = NewPdo();
  root2.interfaces = {IfaceKind::UsbHub};
  root2.rootHub = true;
  usb2Root = AddNode(root2);
}

// Picks the USB 2 or USB 3 root by the device's usb2 flag. A hubPort of 0 puts the device straight
// on the root hub. Otherwise there is one external hub per (root, hubPort) pair: it is created on
// first use and cached in hubs, so devices with the same hubPort share it. For example, usb2 false
// and hubPort 3 adds a "Generic USB Hub" at port 3 of the USB 3 root once, and every later call
// returns that node. Nothing here removes a hub.
uint32_t Bench::Impl::ParentHub(const DeviceConfig& c) {
  uint32_t root = c.usb2 ? usb2Root : usb3Root;
  if (c.hubPort == 0) return root;
  auto key = std::make_pair(root, c.hubPort);
  auto it = hubs.find(key);
  if (it != hubs.end()) return it->second;
  const NodeInfo& r = nodes.at(root);
  NodeInfo hub;
  hub.parent = root;
  // Depth 5 is the same depth Attach uses for a device sitting directly on a root hub.
  hub.instanceId = usb::DeviceInstanceId(0x05E3, 0x0610, "", 5, r.instanceId, c.hubPort);
  hub.className = "USB";
  hub.deviceDesc = "Generic USB Hub";
  hub.locationPath = usb::PortLocation(r.locationPath, c.hubPort);
  hub.pdoName = NewPdo();
  hub.address = c.hubPort;
  hub.interfaces = {IfaceKind::UsbHub};
  uint32_t id = AddNode(hub);
  hubs[key] = id;
  return id;
}

// Runs with the mutex held. It adds the device node and its function nodes, marks the device
// present, advances its generation and appends one arrival event per interface of each new node.
// The caller passes the events to Notify after releasing the lock.
void Bench::Impl::Attach(int index, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  const DeviceConfig& c = d.config;
  const bool video = c.function == FunctionKind::Video;
  uint32_t parent = ParentHub(c);
  const NodeInfo& hub = nodes.at(parent);
  // A device one hub deeper gets depth 6, and its function nodes get one more level (depth + 1).
  const int depth = c.hubPort == 0 ? 5 : 6;

  NodeInfo dev;
  dev.parent = parent;
  dev.instanceId = usb::DeviceInstanceId(c.vid, c.pid, c.serial, depth, hub.instanceId, d.port);
  dev.className = "USB";
  dev.deviceDesc = "USB Composite Device";
  dev.locationPath = usb::PortLocation(hub.locationPath, d.port);
  dev.pdoName = NewPdo();
  dev.address = d.port;
  dev.interfaces = {IfaceKind::UsbDevice};
  dev.device = index;
  // The generation is incremented only after the nodes are built, so each node is stamped with the
  // value the device will hold once this attach completes.
  dev.generation = d.generation + 1;
  dev.usbDevice = true;
  d.deviceNode = AddNode(dev);

  // One function node per control interface: the configured function, or
  // every audio and video control interface of a presented configuration
  // (the command unit's among them).
  std::vector<PresentedConfiguration::ControlInterface> functions = {{c.interfaceNumber, video}};
  // A presented configuration replaces the default single function with all of its control
  // interfaces.
  if (c.descriptors) functions = c.descriptors->controlInterfaces;
  d.otherFunctionNodes.clear();
  for (const auto& f : functions) {
    // Without presented descriptors the one function is the command function. With them, only the
    // interface numbered like commandInterface is stored in functionNode, and every other
    // interface goes to otherFunctionNodes.
    const bool command = !c.descriptors || (f.number == c.descriptors->commandInterface.number);
    NodeInfo fn;
    fn.parent = d.deviceNode;
    fn.instanceId = usb::FunctionInstanceId(c.vid, c.pid, f.number, depth + 1, dev.instanceId);
    // Video functions use the configured setup class when one is given, otherwise "Image"; audio
    // functions are always "Media".
    fn.className = f.video ? (!c.setupClass.empty() ? c.setupClass : "Image") : "Media";
    fn.deviceDesc = f.video ? "USB Video Device" : "USB Audio Device";
    // A friendly name is set only when hasFriendlyName is true. Non-command functions, and a
    // command function whose configured name is empty, fall back to the product string from the
    // device descriptor.
    if (c.hasFriendlyName) fn.friendlyName = c.friendlyName.empty() || !command ? d.desc.product : c.friendlyName;
    fn.locationPath = usb::FunctionLocation(dev.locationPath, f.number);
    fn.pdoName = NewPdo();
    fn.address = d.port;
    fn.problem = c.problem;
    fn.interfaces = f.video ? std::vector<IfaceKind>{IfaceKind::VideoKind, IfaceKind::KsVideo}
                            : std::vector<IfaceKind>{IfaceKind::KsAudio};
    fn.device = index;
    fn.generation = dev.generation;
    (command ? d.functionNode : d.otherFunctionNodes.emplace_back()) = AddNode(fn);
  }

  d.present = true;
  ++d.generation;
  // Arrival events go out in this order: device node, command function, then the other functions.
  std::vector<uint32_t> added = {d.deviceNode, d.functionNode};
  added.insert(added.end(), d.otherFunctionNodes.begin(), d.otherFunctionNodes.end());
  for (uint32_t node : added) {
    const NodeInfo& n = nodes.at(node);
    for (IfaceKind k : n.interfaces) events.push_back({true, k, InterfacePath(n, k)});
  }
}

// Does nothing for an absent device, so Transfer's fault path and its removeAfter check can both
// call it while removal events are emitted only once. Function nodes are erased before the device
// node, and ids already gone are skipped. The generation is left as it is; the next Attach
// advances it.
void Bench::Impl::Detach(Device& d, std::vector<BenchEvent>& events) {
  if (!d.present) return;
  std::vector<uint32_t> removed = d.otherFunctionNodes;
  removed.push_back(d.functionNode);
  removed.push_back(d.deviceNode);
  for (uint32_t node : removed) {
    auto it = nodes.find(node);
    if (it == nodes.end()) continue;
    for (IfaceKind k : it->second.interfaces) events.push_back({false, k, InterfacePath(it->second, k)});
    nodes.erase(it);
  }
  d.present = false;
  d.deviceNode = d.functionNode = 0;
  d.otherFunctionNodes.clear();
}

// The scheduled tail of a chip-requested reset. It returns without acting if the device was
// plugged back in, or its generation changed, after the reset was scheduled. Opcode 7 reboots with
// update set, which leaves the chip in its loader whatever its storage holds.
void Bench::Impl::Reappear(int index, uint32_t generation, uint8_t opcode, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  d.reappear.reset();
  if (d.present || d.generation != generation) return;
  d.chip->Reboot(opcode == 7);
  d.ext->Reset();
  const DeviceConfig& c = d.config;
  uint16_t chip = d.chip->ChipId();
  // Masks the high nibble of each ID byte: for example, 0x1A1B & 0xF0F0 gives 0x1010, which
  // passes.
  bool family1010 = (chip & 0xF0F0) == 0x1010;
  // Each reset of such a chip toggles the device between its configured port and its companion
  // port.
  if (c.reappearOnCompanion && c.companionPort && family1010) d.port = d.port == c.port ? c.companionPort : c.port;
  Attach(index, events);
  // Transfers that arrive within notReadyMs after the re-appearance are answered NotReady by
  // Transfer.
  d.notReadyUntilMs = platform::CurrentClock().NowMs() + c.timing.notReadyMs;
  RestartCountdown(index);
}

// Copies the handlers under the mutex and calls them after releasing it, so a handler can call
// back into the bench. The caller must not hold the mutex. Every handler receives each event in
// order.
void Bench::Impl::Notify(const std::vector<BenchEvent>& events) {
  if (events.empty()) return;
  std::vector<Handler> copy;
  {
    std::lock_guard<std::mutex> g(mutex);
    for (auto& [token, h] : handlers) copy.push_back(h);
  }
  for (const BenchEvent& e : events) {
    for (const Handler& h : copy) h(e);
  }
}

// Does nothing when the device is already present, or when it has a socket line that holds no
// unit. A pending re-appearance is cancelled. The chip boots from its storage, the port returns to
// the configured one (undoing any companion swap), and a zero notReadyUntilMs means there is no
// not-ready window.
void PlugDevice(Bench::Impl& impl, int index) {
  std::vector<BenchEvent> events;
  {
    std::lock_guard<std::mutex> g(impl.mutex);
    Device& d = *impl.devices.at(static_cast<size_t>(index));
    if (d.present) return;
    if (d.line && !d.line->position.inSocket) return;  // no unit to plug in
    if (d.reappear) platform::CurrentClock().Cancel(*d.reappear);
    d.reappear.reset();
    d.chip->Reboot(false);  // a plugged-in chip powers up
    d.ext->Reset();
    d.port = d.config.port;
    d.notReadyUntilMs = 0;
    impl.Attach(index, events);
    impl.RestartCountdown(index);
  }
  impl.Notify(events);
}

// Cancels any pending re-appearance first, so a device unplugged in the middle of a reset stays
// off the bus; Detach itself does nothing when the device is already absent.
void UnplugDevice(Bench::Impl& impl, int index) {
  std::vector<BenchEvent> events;
  {
    std::lock_guard<std::mutex> g(impl.mutex);
    Device& d = *impl.devices.at(static_cast<size_t>(index));
    if (d.reappear) platform::CurrentClock().Cancel(*d.reappear);
    d.reappear.reset();
    impl.Detach(d, events);
  }
  impl.Notify(events);
}

// Returns a snapshot copied under the lock, in the map's id order.
std::vector<NodeInfo> Bench::Nodes() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  std::vector<NodeInfo> out;
  for (auto& [id, n] : impl_->nodes) out.push_back(n);
  return out;
}

std::optional<NodeInfo> Bench::Node(uint32_t devInst) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  auto it = impl_->nodes.find(devInst);
  if (it == impl_->nodes.end()) return std::nullopt;
  return it->second;
}

// Answers only for the USB 3 root hub; an unknown node gives ERROR_INVALID_PARAMETER and any other
// hub ERROR_NOT_SUPPORTED. It scans devices placed directly on that root that have a companion
// port, and a match on either side yields the other side. For example, a device with port 2 and
// companion 5 answers 5 for port 2 and 2 for port 5. The result is 0 when nothing matches, and a
// later matching device overwrites an earlier one.
uint32_t Bench::CompanionPort(uint32_t hubDevInst, uint32_t port, uint32_t& companion) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  auto it = impl_->nodes.find(hubDevInst);
  if (it == impl_->nodes.end()) return platform::ERROR_INVALID_PARAMETER;
  if (hubDevInst != impl_->usb3Root) return platform::ERROR_NOT_SUPPORTED;
  companion = 0;
  for (auto& d : impl_->devices) {
    const DeviceConfig& c = d->config;
    if (c.usb2 || c.hubPort != 0 || !c.companionPort) continue;
    if (c.port == port) companion = c.companionPort;
    else if (c.companionPort == port) companion = c.port;
  }
  return platform::ERROR_SUCCESS;
}

}  // namespace sim
