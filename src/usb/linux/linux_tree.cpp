/*
 * Presents the Linux USB topology as the device tree. Under mutex_, most queries first rescan
 * sysfs and rebuild nodes_. Each controller gets a controller node and one root hub node that
 * merges its USB 2 and SuperSpeed buses; hubs and devices follow, and each device gets a function
 * node per audio or video control interface. Node numbers come from NumberFor keys that persist
 * across rebuilds, and handles_ maps interface handles to nodes. The libusb open and the message
 * sink run after the lock is released.
 */
#include "usb/linux/linux_tree.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <libusb.h>

#include "platform/win32_error.h"
#include "usb/linux/libusb_device.h"
#include "usb/linux/linux_names.h"

namespace usb::linux_backend {

namespace {

// A root hub at or above this speed is the SuperSpeed side of its controller.
constexpr double kSuperSpeedMbps = 5000;
constexpr uint8_t kHubClass = 0x09;
// Only interfaces of the audio or video class with subclass 1, the control interfaces, become
// function nodes.
constexpr uint8_t kAudioClass = 0x01, kVideoClass = 0x0E, kControlSubclass = 0x01;

void DefaultSink(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace

LinuxTree::LinuxTree(std::shared_ptr<libusb_context> context, std::shared_ptr<struct udev> udev)
    : context_(std::move(context)), udev_(std::move(udev)), sink_(DefaultSink) {}

void LinuxTree::SetMessageSink(MessageSink sink) {
  std::lock_guard<std::mutex> g(mutex_);
  // An empty sink restores the default, so sink_ is never empty and callers invoke their copy
  // without a check.
  sink_ = sink ? std::move(sink) : MessageSink(DefaultSink);
}

DevInst LinuxTree::NumberFor(const std::string& key) {
  // A key keeps its number for the life of the object, and numbers only grow. A node rebuilt with
  // the same key therefore keeps its DevInst, while a new key, such as a device with a new devnum,
  // gets a fresh one.
  auto it = numbers_.find(key);
  if (it != numbers_.end()) return it->second;
  DevInst n = nextNumber_++;
  numbers_[key] = n;
  return n;
}

void LinuxTree::Refresh() {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
}

void LinuxTree::RefreshLocked() {
  // Each call replaces the scan and clears nodes_, so Node pointers from Find are valid only until
  // the next refresh and only while mutex_ is held.
  scan_ = ScanUsbDevices(udev_.get());
  nodes_.clear();

  std::map<std::string, std::vector<size_t>> rootsByController;
  // A controller can show up as two Linux root hubs, one per bus. Grouping them by controller
  // syspath gives one controller node and one merged root hub node for each controller.
  for (size_t i = 0; i < scan_.size(); ++i)
    if (scan_[i].rootHub) rootsByController[scan_[i].controllerSyspath].push_back(i);

  std::map<std::string, size_t> nodeOfDevice;  // device syspath -> index into nodes_
  std::map<size_t, int> depthOf;               // node index -> depth of its children's IDs
  for (auto& [controller, roots] : rootsByController) {
    Node c;
    c.kind = Kind::Controller;
    c.devInst = NumberFor("C:" + controller);
    c.syspath = controller;
    const ScannedDevice& first = scan_[roots.front()];
    c.instanceId = ControllerInstanceId(controller, first.controllerVendor, first.controllerDevice);
    c.className = "USB";
    c.deviceDesc = "USB Host Controller";
    c.locationPath = ControllerLocation(controller);
    nodes_.push_back(c);

    Node r;
    r.kind = Kind::RootHub;
    r.parent = c.devInst;
    r.devInst = NumberFor("R:" + controller);
    r.syspath = controller;
    for (size_t i : roots) {
      // The first root at SuperSpeed becomes the SuperSpeed side and the first one below it the
      // USB 2 side; any further roots of the same controller are ignored.
      if (scan_[i].speedMbps >= kSuperSpeedMbps) {
        if (r.ssRoot == SIZE_MAX) r.ssRoot = i;
      } else if (r.usb2Root == SIZE_MAX) {
        r.usb2Root = i;
      }
    }
    const bool superSpeed = r.ssRoot != SIZE_MAX;
    // Only a controller with both sides shifts its SuperSpeed port numbers; otherwise 0 leaves
    // every port number unchanged in MergedRootPort.
    r.usb2SidePorts = superSpeed && r.usb2Root != SIZE_MAX ? scan_[r.usb2Root].maxchild : 0;
    r.instanceId = RootHubInstanceId(controller, superSpeed);
    r.className = "USB";
    r.deviceDesc = superSpeed ? "USB Root Hub (USB 3.0)" : "USB Root Hub";
    r.locationPath = RootHubLocation(c.locationPath);
    r.interfaces = {InterfaceClass::UsbHub};
    nodes_.push_back(r);
    // Both Linux root hubs map to the one merged node, so devices on either bus find it as their
    // parent.
    for (size_t i : roots) nodeOfDevice[scan_[i].syspath] = nodes_.size() - 1;
    // Depth is handed to the instance-ID builders and grows by one for each hub level below the
    // root hub.
    depthOf[nodes_.size() - 1] = 5;
  }

  for (size_t i = 0; i < scan_.size(); ++i) {
    const ScannedDevice& d = scan_[i];
    if (d.rootHub) continue;
    auto parentIt = nodeOfDevice.find(d.parentSyspath);
    std::vector<uint32_t> chain = PortChain(d.sysname);
    // A device gets a node only when its parent was placed earlier in this pass, so this relies on
    // the scan listing parents before children. Devices whose parent is not yet placed get no
    // node, and neither do names that PortChain rejects.
    if (parentIt == nodeOfDevice.end() || chain.empty()) continue;
    const size_t parentIndex = parentIt->second;
    const Node& p = nodes_[parentIndex];
    uint32_t port = chain.back();
    if (p.kind == Kind::RootHub) {
      const bool onSsSide = p.ssRoot != SIZE_MAX && scan_[p.ssRoot].syspath == d.parentSyspath;
      // On a root hub the port is renumbered on the merged hub: with 4 USB 2 ports, device "2-3"
      // on the SuperSpeed bus gets port 7. Here chain.front() is the only element.
      port = MergedRootPort(chain.front(), onSsSide, p.usb2SidePorts);
    }
    const int depth = depthOf[parentIndex];
    const bool hub = d.deviceClass == kHubClass;
    // The key includes the device number, so a device that re-enumerates at the same syspath gets
    // a new DevInst.
    const std::string key = d.syspath + "@" + std::to_string(d.devnum);

    Node n;
    n.kind = hub ? Kind::Hub : Kind::Device;
    n.parent = p.devInst;
    n.devInst = NumberFor("D:" + key);
    n.syspath = d.syspath;
    n.device = i;
    n.instanceId = DeviceInstanceId(d.vid, d.pid, d.serial, depth, p.instanceId, port);
    n.className = "USB";
    n.deviceDesc = hub ? "Generic USB Hub" : "USB Composite Device";
    n.locationPath = PortLocation(p.locationPath, port);
    n.address = port;
    // An unconfigured device reports CM_PROB_FAILED_START, which NodeStatus turns into
    // DN_HAS_PROBLEM without DN_STARTED.
    n.problem = d.configured ? 0 : CM_PROB_FAILED_START;
    n.interfaces = {hub ? InterfaceClass::UsbHub : InterfaceClass::UsbDevice};
    Names& deviceNames = names_[d.syspath];
    // Names are rewritten only when the key changes and are never erased here, so NamesOf still
    // answers for a syspath after its device has left the scan.
    if (deviceNames.instanceKey != key)
      deviceNames = {key, {{n.interfaces.front(), InterfacePath(n.instanceId, n.interfaces.front())}}};

    std::vector<Node> functions;
    if (!hub) {
      for (const ScannedInterface& itf : d.interfaces) {
        const bool audio = itf.cls == kAudioClass && itf.subclass == kControlSubclass;
        const bool video = itf.cls == kVideoClass && itf.subclass == kControlSubclass;
        if (!audio && !video) continue;
        Node f;
        f.kind = Kind::Function;
        f.parent = n.devInst;
        f.devInst = NumberFor("F:" + key + ":" + std::to_string(itf.number));
        f.syspath = itf.syspath;
        f.device = i;
        f.instanceId = FunctionInstanceId(d.vid, d.pid, itf.number, depth + 1, n.instanceId);
        // Audio control functions go in "Media"; video control functions go in "Camera" and expose
        // both video interface classes.
        f.className = audio ? "Media" : "Camera";
        f.deviceDesc = audio ? "USB Audio Device" : "USB Video Device";
        if (!d.product.empty()) f.friendlyName = d.product;
        f.locationPath = FunctionLocation(n.locationPath, itf.number);
        f.address = port;
        f.interfaces = audio ? std::vector<InterfaceClass>{InterfaceClass::KsAudio}
                             : std::vector<InterfaceClass>{InterfaceClass::VideoKind, InterfaceClass::KsVideo};
        Names& names = names_[itf.syspath];
        if (names.instanceKey != key) {
          names = {key, {}};
          for (InterfaceClass cls : f.interfaces) names.paths.push_back({cls, InterfacePath(f.instanceId, cls)});
        }
        // The interface numbers gathered here are what OpenUsbDevice asks LibusbDevice to detach
        // and claim.
        n.controlInterfaces.push_back(itf.number);
        functions.push_back(std::move(f));
      }
    }
    nodes_.push_back(std::move(n));
    nodeOfDevice[d.syspath] = nodes_.size() - 1;
    depthOf[nodes_.size() - 1] = depth + 1;
    // Functions follow their device in nodes_, which sets the enumeration order. They are not
    // entered in nodeOfDevice, so they never become parents.
    for (Node& f : functions) nodes_.push_back(std::move(f));
  }
}

const LinuxTree::Node* LinuxTree::Find(DevInst node) const {
  // This is a linear search over the rebuilt list; it returns nullptr when the number is not
  // present after this refresh.
  for (const Node& n : nodes_)
    if (n.devInst == node) return &n;
  return nullptr;
}

uint32_t LinuxTree::ClassMembers(const std::string& className, std::vector<DevInst>& out) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  out.clear();
  for (const Node& n : nodes_)
    if (strcasecmp(n.className.c_str(), className.c_str()) == 0 && n.instanceId.rfind("USB\\", 0) == 0)
      out.push_back(n.devInst);
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::InterfaceMembers(InterfaceClass cls, std::vector<DevInst>& out) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  out.clear();
  for (const Node& n : nodes_) {
    for (InterfaceClass c : n.interfaces) {
      if (c == cls) {
        out.push_back(n.devInst);
        break;
      }
    }
  }
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::GetStatus(DevInst node, uint32_t& status, uint32_t& problem) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  const Node* n = Find(node);
  if (!n) return ERROR_NO_SUCH_DEVINST;
  status = NodeStatus(n->problem);
  problem = n->problem;
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::GetInstanceId(DevInst node, std::string& out) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  const Node* n = Find(node);
  if (!n) return ERROR_NO_SUCH_DEVINST;
  out = n->instanceId;
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::LocateNode(const std::string& instanceId, DevInst& out) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  for (const Node& n : nodes_) {
    if (strcasecmp(n.instanceId.c_str(), instanceId.c_str()) == 0) {
      out = n.devInst;
      return platform::ERROR_SUCCESS;
    }
  }
  return ERROR_NO_SUCH_DEVINST;
}

uint32_t LinuxTree::GetParent(DevInst node, DevInst& out) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  const Node* n = Find(node);
  if (!n) return ERROR_NO_SUCH_DEVINST;
  if (!n->parent) return platform::ERROR_FILE_NOT_FOUND;
  out = n->parent;
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::GetProperty(DevInst node, Property prop, std::string& out) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  const Node* n = Find(node);
  if (!n) return ERROR_NO_SUCH_DEVINST;
  // Controllers get an empty PDO name, which ReadNodeProperty treats as not set.
  const std::string pdoName = n->kind == Kind::Controller ? std::string() : PdoName(n->devInst);
  return ReadNodeProperty({n->friendlyName, n->deviceDesc, n->className, n->locationPath, pdoName}, prop, out);
}

uint32_t LinuxTree::GetAddress(DevInst node, uint32_t& out) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  const Node* n = Find(node);
  if (!n) return ERROR_NO_SUCH_DEVINST;
  // Controllers and root hubs have address 0 and answer ERROR_INVALID_DATA.
  if (!n->address) return platform::ERROR_INVALID_DATA;
  out = n->address;
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::GetPortPath(DevInst node, std::string& out) {
  out.clear();
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  const Node* n = Find(node);
  if (!n) return ERROR_NO_SUCH_DEVINST;
  if (n->kind == Kind::Controller || n->kind == Kind::RootHub || n->device >= scan_.size())
    return platform::ERROR_INVALID_DATA;
  // A function shares its device's scan index, so it answers with the device's sysfs name, such as
  // "1-2.1".
  out = scan_[n->device].sysname;
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::OpenInterface(DevInst node, InterfaceClass cls, InterfaceHandle& out, std::string* path) {
  std::string devnode, denied;
  MessageSink sink;
  {
    std::lock_guard<std::mutex> g(mutex_);
    RefreshLocked();
    const Node* n = Find(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    bool has = false;
    for (InterfaceClass c : n->interfaces) has = has || c == cls;
    if (!has) return platform::ERROR_NO_MORE_ITEMS;
    if (n->device != SIZE_MAX) {
      const ScannedDevice& d = scan_[n->device];
      // Opening the interface is where the operator learns about a missing
      // permission, before any transfer is tried.
      int fd = ::open(d.devnode.c_str(), O_RDWR | O_CLOEXEC);
      // Only a denied permission stops the handle from being issued; any other open error still
      // lets it through.
      if (fd >= 0) {
        ::close(fd);
      } else if (errno == EACCES || errno == EPERM) {
        OpenRequest r{d.busnum, d.devnum, d.devnode, n->instanceId + " \"" + d.product + "\"", {}};
        denied = OpenFailureMessage(r, LIBUSB_ERROR_ACCESS, -1);
        // The sink is copied and called after the lock is released, so it may call back into the
        // tree without deadlock.
        sink = sink_;
      }
    }
    if (denied.empty()) {
      // Handle numbers only grow, and a handle stays mapped after its node disappears until
      // CloseInterface is called.
      InterfaceHandle h = nextHandle_++;
      handles_[h] = node;
      out = h;
      if (path) *path = InterfacePath(n->instanceId, cls);
      return platform::ERROR_SUCCESS;
    }
  }
  sink(denied);
  return platform::ERROR_ACCESS_DENIED;
}

void LinuxTree::CloseInterface(InterfaceHandle handle) {
  std::lock_guard<std::mutex> g(mutex_);
  // Erasing an unknown handle does nothing.
  handles_.erase(handle);
}

uint32_t LinuxTree::NodeOfInterface(InterfaceHandle handle, DevInst& out) {
  std::lock_guard<std::mutex> g(mutex_);
  // There is no refresh here: the answer is the node recorded at open, even if that node has since
  // gone.
  auto it = handles_.find(handle);
  if (it == handles_.end()) return platform::ERROR_INVALID_HANDLE;
  out = it->second;
  return platform::ERROR_SUCCESS;
}

std::shared_ptr<UsbDevice> LinuxTree::OpenUsbDevice(DevInst deviceNode) {
  OpenRequest request;
  MessageSink sink;
  {
    std::lock_guard<std::mutex> g(mutex_);
    RefreshLocked();
    const Node* n = Find(deviceNode);
    // Only plain device nodes open; hubs, root hubs, controllers and functions return null.
    if (!n || n->kind != Kind::Device) return nullptr;
    const ScannedDevice& d = scan_[n->device];
    request.busnum = d.busnum;
    request.devnum = d.devnum;
    request.devnode = d.devnode;
    request.syspath = d.syspath;
    request.description = n->instanceId + (d.product.empty() ? "" : " \"" + d.product + "\"");
    request.interfaces = n->controlInterfaces;
    // Everything Open needs is copied out, so the libusb open, which may detach kernel drivers and
    // claim interfaces, runs without holding mutex_.
    sink = sink_;
  }
  std::string message;
  std::shared_ptr<LibusbDevice> device = LibusbDevice::Open(context_, request, message);
  // On failure the operator's text goes to the sink, and the caller only sees null.
  if (!device) sink(message);
  return device;
}

uint32_t LinuxTree::GetCompanionPort(DevInst hubNode, uint32_t port, uint32_t& companion) {
  std::lock_guard<std::mutex> g(mutex_);
  RefreshLocked();
  const Node* n = Find(hubNode);
  if (!n) return platform::ERROR_INVALID_PARAMETER;
  // Only the merged root hub answers; every other kind of node gets ERROR_NOT_SUPPORTED.
  if (n->kind != Kind::RootHub) return platform::ERROR_NOT_SUPPORTED;
  bool ssSide = false;
  uint32_t local = 0;
  // Example: with 4 USB 2 ports, merged port 6 is SuperSpeed port 2 and is looked up on the
  // SuperSpeed root.
  if (!SplitRootPort(port, n->usb2SidePorts, n->ssRoot != SIZE_MAX, ssSide, local))
    return platform::ERROR_INVALID_PARAMETER;
  const size_t root = ssSide ? n->ssRoot : n->usb2Root;
  if (root == SIZE_MAX) return platform::ERROR_INVALID_PARAMETER;
  // The peer's port name is turned into a merged number here. When that name matches no port of
  // this root hub's buses, the call still succeeds with companion 0.
  companion = PortOnRoot(*n, RootPortPeer(scan_[root], local));
  return platform::ERROR_SUCCESS;
}

uint32_t LinuxTree::PortOnRoot(const Node& root, const std::string& peerName) const {
  const uint32_t bus = BusOfRootPortName(peerName);
  const uint32_t port = PortOfPortName(peerName);
  // A name that is not a root-hub port name gives 0.
  if (!bus || !port) return 0;
  if (root.usb2Root != SIZE_MAX && scan_[root.usb2Root].busnum == bus) return port;
  // Example: peer "usb3-port2", with bus 3 as the SuperSpeed side and 4 USB 2 ports, gives 6.
  if (root.ssRoot != SIZE_MAX && scan_[root.ssRoot].busnum == bus) return MergedRootPort(port, true, root.usb2SidePorts);
  return 0;  // paired with a port of another controller: not a companion here
}

std::vector<std::pair<InterfaceClass, std::string>> LinuxTree::NamesOf(const std::string& syspath) {
  std::lock_guard<std::mutex> g(mutex_);
  // The cached names are read without a refresh, so the last paths of a removed device are still
  // returned.
  auto it = names_.find(syspath);
  if (it == names_.end()) return {};
  return it->second.paths;
}

}  // namespace usb::linux_backend
