/*
 * Adapts one shared ::sim::Bench to the USB seam: SimTree answers node queries by scanning or
 * looking up the bench's nodes, SimUsbDevice forwards control transfers to the bench, and
 * SimHotplug relays bench events as HotplugEvent values. MakeBackend builds the tree and the
 * hotplug source over the same bench pointer, and each device handle keeps that pointer too.
 * SimTree and SimHotplug each keep a mutex-guarded map from integers they hand out to bench state,
 * so callers never see bench tokens. Bench outcomes and interface kinds cross the seam through the
 * conversion functions at the end of the file.
 */
#include "usb/sim/sim_backend.h"

#include <map>
#include <mutex>
#include <strings.h>

#include "platform/win32_error.h"

namespace usb::sim {

namespace {

using ::sim::Bench;
using ::sim::IfaceKind;
using ::sim::NodeInfo;

IfaceKind ToKind(InterfaceClass c) {
  switch (c) {
    case InterfaceClass::UsbDevice: return IfaceKind::UsbDevice;
    case InterfaceClass::VideoKind: return IfaceKind::VideoKind;
    case InterfaceClass::KsAudio: return IfaceKind::KsAudio;
    case InterfaceClass::KsVideo: return IfaceKind::KsVideo;
    case InterfaceClass::UsbHub: return IfaceKind::UsbHub;
  }
  // Reached only for a value outside the listed enumerators; such a value is treated as UsbDevice.
  return IfaceKind::UsbDevice;
}

class SimUsbDevice final : public UsbDevice {
 public:
  SimUsbDevice(std::shared_ptr<Bench> bench, int device, uint32_t generation)
      : bench_(std::move(bench)), device_(device), generation_(generation) {}

  TransferResult ControlTransfer(const SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    ::sim::Setup s{setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength};
    ::sim::Answer a = bench_->Transfer(device_, generation_, s, buffer, timeoutMs);
    TransferResult r;
    r.outcome = ToTransferOutcome(a.outcome);
    // Bytes are reported only for Done, so a stall or timeout always gives length 0 whatever the
    // bench counted.
    r.length = r.outcome == TransferOutcome::Done ? a.length : 0;
    return r;
  }

 private:
  std::shared_ptr<Bench> bench_;
  int device_;
  // The generation captured at open is passed with every transfer, so the bench can tell a handle
  // from an earlier enumeration of the same device number.
  uint32_t generation_;
};

class SimTree final : public DeviceTree {
 public:
  explicit SimTree(std::shared_ptr<Bench> bench) : bench_(std::move(bench)) {}

  uint32_t ClassMembers(const std::string& className, std::vector<DevInst>& out) override {
    out.clear();
    for (const NodeInfo& n : bench_->Nodes()) {
      // The class name matches case-insensitively, and only nodes whose instance ID begins with
      // "USB\" count (rfind at position 0 is a prefix test). No match still returns success with
      // an empty list.
      if (strcasecmp(n.className.c_str(), className.c_str()) == 0 && n.instanceId.rfind("USB\\", 0) == 0) {
        out.push_back(n.devInst);
      }
    }
    return platform::ERROR_SUCCESS;
  }

  uint32_t InterfaceMembers(InterfaceClass cls, std::vector<DevInst>& out) override {
    out.clear();
    IfaceKind kind = ToKind(cls);
    for (const NodeInfo& n : bench_->Nodes()) {
      for (IfaceKind k : n.interfaces) {
        if (k == kind) {
          out.push_back(n.devInst);
          // The break pushes a node once even if it lists the same kind twice.
          break;
        }
      }
    }
    return platform::ERROR_SUCCESS;
  }

  uint32_t GetStatus(DevInst node, uint32_t& status, uint32_t& problem) override {
    auto n = bench_->Node(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    status = NodeStatus(n->problem);
    problem = n->problem;
    return platform::ERROR_SUCCESS;
  }

  uint32_t GetInstanceId(DevInst node, std::string& out) override {
    auto n = bench_->Node(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    out = n->instanceId;
    return platform::ERROR_SUCCESS;
  }

  uint32_t LocateNode(const std::string& instanceId, DevInst& out) override {
    for (const NodeInfo& n : bench_->Nodes()) {
      if (strcasecmp(n.instanceId.c_str(), instanceId.c_str()) == 0) {
        out = n.devInst;
        return platform::ERROR_SUCCESS;
      }
    }
    return ERROR_NO_SUCH_DEVINST;
  }

  uint32_t GetParent(DevInst node, DevInst& out) override {
    auto n = bench_->Node(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    // A parent of 0 means the node has no parent; this is reported apart from an unknown node.
    if (!n->parent) return platform::ERROR_FILE_NOT_FOUND;
    out = n->parent;
    return platform::ERROR_SUCCESS;
  }

  uint32_t GetProperty(DevInst node, Property prop, std::string& out) override {
    auto n = bench_->Node(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    return ReadNodeProperty({n->friendlyName, n->deviceDesc, n->className, n->locationPath, n->pdoName}, prop, out);
  }

  uint32_t GetAddress(DevInst node, uint32_t& out) override {
    auto n = bench_->Node(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    // Address 0 is taken as "no address".
    if (!n->address) return platform::ERROR_INVALID_DATA;
    out = n->address;
    return platform::ERROR_SUCCESS;
  }

  uint32_t OpenInterface(DevInst node, InterfaceClass cls, InterfaceHandle& out, std::string* path) override {
    auto n = bench_->Node(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    IfaceKind kind = ToKind(cls);
    bool has = false;
    for (IfaceKind k : n->interfaces) has = has || k == kind;
    if (!has) return platform::ERROR_NO_MORE_ITEMS;
    // Only the handle map is locked; the node lookup before it goes to the bench unlocked.
    std::lock_guard<std::mutex> g(mutex_);
    // Each open gets a fresh handle, even for the same node and class, and handles are never
    // reused.
    InterfaceHandle h = nextHandle_++;
    handles_[h] = node;
    out = h;
    if (path) *path = ::sim::InterfacePath(*n, kind);
    return platform::ERROR_SUCCESS;
  }

  void CloseInterface(InterfaceHandle handle) override {
    std::lock_guard<std::mutex> g(mutex_);
    // Closing an unknown or already closed handle does nothing.
    handles_.erase(handle);
  }

  uint32_t NodeOfInterface(InterfaceHandle handle, DevInst& out) override {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return platform::ERROR_INVALID_HANDLE;
    out = it->second;
    return platform::ERROR_SUCCESS;
  }

  std::shared_ptr<UsbDevice> OpenUsbDevice(DevInst deviceNode) override {
    auto n = bench_->Node(deviceNode);
    if (!n || !n->usbDevice) return nullptr;
    // Each call makes a new handle bound to the node's current generation.
    return std::make_shared<SimUsbDevice>(bench_, n->device, n->generation);
  }

  // The bench's root hubs are buses 1 (USB 3) and 2 (USB 2).
  uint32_t GetPortPath(DevInst node, std::string& out) override {
    out.clear();
    auto n = bench_->Node(node);
    if (!n) return ERROR_NO_SUCH_DEVINST;
    // A composite-interface child (instance ID containing "&MI_") reports the port path of its
    // parent device.
    if (n->instanceId.find("&MI_") != std::string::npos && n->parent != 0) n = bench_->Node(n->parent);
    std::vector<uint32_t> ports;
    // Walks up to the root hub, prepending each address. Example: a device at address 2 under a
    // hub at address 3 on a ROOT_HUB30 root gives ports {3, 2} and the text "1-3.2".
    while (n && !n->rootHub) {
      if (n->address == 0) return platform::ERROR_INVALID_DATA;
      ports.insert(ports.begin(), n->address);
      n = n->parent != 0 ? bench_->Node(n->parent) : std::nullopt;
    }
    // Fails when the walk ran out of nodes before reaching a root hub, or when the node is itself
    // a root hub and no ports were collected.
    if (!n || ports.empty()) return platform::ERROR_INVALID_DATA;
    out = n->instanceId.find("ROOT_HUB30") != std::string::npos ? "1" : "2";
    for (size_t i = 0; i < ports.size(); ++i) out += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return platform::ERROR_SUCCESS;
  }

  uint32_t GetCompanionPort(DevInst hubNode, uint32_t port, uint32_t& companion) override {
    return bench_->CompanionPort(hubNode, port, companion);
  }

 private:
  std::shared_ptr<Bench> bench_;
  std::mutex mutex_;
  // Handles start at 0x100 and only count up.
  InterfaceHandle nextHandle_ = 0x100;
  std::map<InterfaceHandle, DevInst> handles_;
};

class SimHotplug final : public HotplugSource {
 public:
  explicit SimHotplug(std::shared_ptr<Bench> bench) : bench_(std::move(bench)) {}
  ~SimHotplug() override {
    std::lock_guard<std::mutex> g(mutex_);
    // Every bench subscription still held is dropped, so the bench keeps no handler after this
    // object is gone.
    for (auto& [token, benchToken] : tokens_) bench_->Unsubscribe(benchToken);
  }

  int Subscribe(Handler handler) override {
    // The bench callback holds its own copy of the handler and turns each BenchEvent into a
    // HotplugEvent.
    int benchToken = bench_->Subscribe([handler](const ::sim::BenchEvent& e) {
      HotplugEvent ev;
      ev.arrival = e.arrival;
      ev.cls = ToInterfaceClass(e.kind);
      ev.name = e.name;
      handler(ev);
    });
    std::lock_guard<std::mutex> g(mutex_);
    // Tokens come from this object's own counter, starting at 1, and map to the bench's tokens.
    int token = nextToken_++;
    tokens_[token] = benchToken;
    return token;
  }

  void Unsubscribe(int token) override {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = tokens_.find(token);
    // An unknown or already removed token is ignored.
    if (it == tokens_.end()) return;
    bench_->Unsubscribe(it->second);
    tokens_.erase(it);
  }

 private:
  std::shared_ptr<Bench> bench_;
  std::mutex mutex_;
  int nextToken_ = 1;
  std::map<int, int> tokens_;
};

}  // namespace

TransferOutcome ToTransferOutcome(::sim::Outcome outcome) {
  switch (outcome) {
    case ::sim::Outcome::Done: return TransferOutcome::Done;
    case ::sim::Outcome::Stall: return TransferOutcome::Stall;
    case ::sim::Outcome::Timeout: return TransferOutcome::Timeout;
    case ::sim::Outcome::DeviceGone: return TransferOutcome::DeviceGone;
    case ::sim::Outcome::NotReady: return TransferOutcome::NotReady;
  }
  // A value outside the listed enumerators is reported as a stall.
  return TransferOutcome::Stall;
}

InterfaceClass ToInterfaceClass(::sim::IfaceKind kind) {
  switch (kind) {
    case IfaceKind::UsbDevice: return InterfaceClass::UsbDevice;
    case IfaceKind::VideoKind: return InterfaceClass::VideoKind;
    case IfaceKind::KsAudio: return InterfaceClass::KsAudio;
    case IfaceKind::KsVideo: return InterfaceClass::KsVideo;
    case IfaceKind::UsbHub: return InterfaceClass::UsbHub;
  }
  // A value outside the listed enumerators is treated as UsbDevice.
  return InterfaceClass::UsbDevice;
}

Backend MakeBackend(std::shared_ptr<::sim::Bench> bench) {
  Backend b;
  b.bench = bench;
  b.tree = std::make_shared<SimTree>(bench);
  b.hotplug = std::make_shared<SimHotplug>(bench);
  return b;
}

}  // namespace usb::sim
