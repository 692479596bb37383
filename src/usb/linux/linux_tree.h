// The device tree over the Linux USB topology. Every query looks at sysfs
// afresh, so a node disappears as soon as the kernel removed its device.
//
// Nodes, in enumeration order per host controller: the controller, one root
// hub for the controller (its USB 2 and SuperSpeed buses merged, with the
// SuperSpeed ports numbered after the USB 2 ones), hubs, USB devices, and one
// function node per audio control ("Media") or video control ("Camera")
// interface of a device. Node numbers are kept per device path and address,
// so they stay while a device stays and are new when it re-enumerates.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb/device_tree.h"
#include "usb/linux/sysfs_scan.h"

struct libusb_context;
struct udev;

namespace usb::linux_backend {

inline constexpr uint32_t ERROR_NO_SUCH_DEVINST = 0xE000020B;  // CR_NO_SUCH_DEVINST as a SetupAPI error
inline constexpr uint32_t CM_PROB_FAILED_START = 10;

// Receives the operator's text when a device cannot be opened.
using MessageSink = std::function<void(const std::string&)>;

class LinuxTree final : public DeviceTree {
 public:
  LinuxTree(std::shared_ptr<libusb_context> context, std::shared_ptr<struct udev> udev);

  uint32_t ClassMembers(const std::string& className, std::vector<DevInst>& out) override;
  uint32_t InterfaceMembers(InterfaceClass cls, std::vector<DevInst>& out) override;
  uint32_t GetStatus(DevInst node, uint32_t& status, uint32_t& problem) override;
  uint32_t GetInstanceId(DevInst node, std::string& out) override;
  uint32_t LocateNode(const std::string& instanceId, DevInst& out) override;
  uint32_t GetParent(DevInst node, DevInst& out) override;
  uint32_t GetProperty(DevInst node, Property prop, std::string& out) override;
  uint32_t GetAddress(DevInst node, uint32_t& out) override;
  uint32_t OpenInterface(DevInst node, InterfaceClass cls, InterfaceHandle& out, std::string* path) override;
  void CloseInterface(InterfaceHandle handle) override;
  uint32_t NodeOfInterface(InterfaceHandle handle, DevInst& out) override;
  std::shared_ptr<UsbDevice> OpenUsbDevice(DevInst deviceNode) override;
  uint32_t GetCompanionPort(DevInst hubNode, uint32_t port, uint32_t& companion) override;
  // The sysfs name of the USB device (of a function: its device's).
  uint32_t GetPortPath(DevInst node, std::string& out) override;

  // The device-interface names of the device or interface at a sysfs path,
  // as of the last look that saw it (so they are known after removal too).
  std::vector<std::pair<InterfaceClass, std::string>> NamesOf(const std::string& syspath);
  // Looks at sysfs now.
  void Refresh();

  void SetMessageSink(MessageSink sink);

 private:
  enum class Kind { Controller, RootHub, Hub, Device, Function };
  struct Node {
    DevInst devInst = 0, parent = 0;
    Kind kind = Kind::Device;
    std::string instanceId, className, deviceDesc, locationPath;
    std::optional<std::string> friendlyName;
    uint32_t address = 0, problem = 0;
    std::vector<InterfaceClass> interfaces;
    std::string syspath;  // device or interface; controllers: the controller
    size_t device = SIZE_MAX;  // index into scan_ for hubs, devices and functions
    std::vector<uint8_t> controlInterfaces;  // devices: their function interfaces
    // Root hubs: the two Linux buses behind the merged node.
    size_t usb2Root = SIZE_MAX, ssRoot = SIZE_MAX;
    uint32_t usb2SidePorts = 0;
  };

  void RefreshLocked();
  DevInst NumberFor(const std::string& key);
  const Node* Find(DevInst node) const;
  uint32_t PortOnRoot(const Node& root, const std::string& peerName) const;

  std::shared_ptr<libusb_context> context_;
  std::shared_ptr<struct udev> udev_;
  std::mutex mutex_;
  std::vector<ScannedDevice> scan_;
  std::vector<Node> nodes_;  // present nodes, enumeration order
  std::map<std::string, DevInst> numbers_;
  DevInst nextNumber_ = 1;
  // Interface names by syspath, given once per device instance (syspath and
  // device number): a removal is reported under the names of the arrival even
  // when sysfs is half torn down by the time the tree is rescanned.
  struct Names {
    std::string instanceKey;
    std::vector<std::pair<InterfaceClass, std::string>> paths;
  };
  std::map<std::string, Names> names_;
  std::map<InterfaceHandle, DevInst> handles_;
  InterfaceHandle nextHandle_ = 0x100;
  MessageSink sink_;
};

}  // namespace usb::linux_backend
