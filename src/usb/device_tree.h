// The device tree as the discovery code sees it: nodes with Windows-style
// instance IDs, setup classes, properties, parents, device interfaces, and a
// way to reach the USB device behind an opened interface.
//
// The enumeration algorithms are written against this seam and run unchanged
// on every backend: the virtual bench (src/usb/sim) and Linux (src/usb/linux)
// synthesise the Windows names (instance IDs "USB\VID_xxxx&PID_xxxx&MI_nn\...",
// location paths "PCIROOT(0)#PCI(..)#USBROOT(n)#USB(p)#...#USBMI(i)",
// root hubs "USB\ROOT_HUB30\..." or "USB\ROOT_HUB20\...").
//
// All operations return a Win32 error number (0 = success) unless stated;
// none blocks for long. Node numbers (DEVINST) are never reused while the
// process runs: a device that re-enumerates gets new numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "usb/usb_device.h"

namespace usb {

using DevInst = uint32_t;  // 0 = none
using InterfaceHandle = uint32_t;  // 0 = none (the "source handle" of the proxy attach)

// Bits of the node status (CM_Get_DevNode_Status).
inline constexpr uint32_t DN_DRIVER_LOADED = 0x2;
inline constexpr uint32_t DN_STARTED = 0x8;
inline constexpr uint32_t DN_HAS_PROBLEM = 0x400;

// The status of a present node whose problem number is `problem` (0: none):
// its driver is loaded, and it is started unless it has a problem.
inline constexpr uint32_t NodeStatus(uint32_t problem) {
  return problem != 0 ? (DN_DRIVER_LOADED | DN_HAS_PROBLEM) : (DN_DRIVER_LOADED | DN_STARTED);
}

// Device interface classes the system opens or lists.
enum class InterfaceClass {
  UsbDevice,  // GUID_DEVINTERFACE_USB_DEVICE {a5dcbf10-...}: every USB device node
  VideoKind,  // {24e552d7-...}: video function nodes
  KsAudio,    // KSCATEGORY_AUDIO: audio function nodes
  KsVideo,    // KSCATEGORY_VIDEO: fallback, any kind
  UsbHub,     // GUID_DEVINTERFACE_USB_HUB: hubs and root hubs
};

const char* InterfaceClassName(InterfaceClass c);

// Registry-style properties (SPDRP_*). Text properties are UTF-8.
enum class Property {
  FriendlyName,        // missing: ERROR_INVALID_DATA
  DeviceDesc,
  ClassName,           // "Media", "Image", "Camera", "USB"
  LocationPaths,       // first string only; missing: ERROR_INVALID_DATA
  PhysicalDeviceObjectName,  // "\Device\USBPDO-12" style; changes on re-enumeration
};

// The texts a node answers its properties with; an empty location path or
// PDO name and a missing friendly name read as "not set".
struct NodeTexts {
  const std::optional<std::string>& friendlyName;
  const std::string& deviceDesc;
  const std::string& className;
  const std::string& locationPath;
  const std::string& pdoName;
};

// One property of a node, with the error a missing one gives.
uint32_t ReadNodeProperty(const NodeTexts& node, Property prop, std::string& out);

class DeviceTree {
 public:
  virtual ~DeviceTree() = default;

  // Present nodes of a setup class ("Media", "Image", "Camera") with
  // enumerator "USB", in enumeration order.
  virtual uint32_t ClassMembers(const std::string& className, std::vector<DevInst>& out) = 0;
  // Present nodes exposing an interface of the class, in enumeration order.
  virtual uint32_t InterfaceMembers(InterfaceClass cls, std::vector<DevInst>& out) = 0;

  // CM_Get_DevNode_Status: status bits (DN_*) and problem number.
  virtual uint32_t GetStatus(DevInst node, uint32_t& status, uint32_t& problem) = 0;
  virtual uint32_t GetInstanceId(DevInst node, std::string& out) = 0;
  // The node of an instance ID (case-insensitive), when present.
  virtual uint32_t LocateNode(const std::string& instanceId, DevInst& out) = 0;
  // Parent node; ERROR_FILE_NOT_FOUND above the root.
  virtual uint32_t GetParent(DevInst node, DevInst& out) = 0;
  virtual uint32_t GetProperty(DevInst node, Property prop, std::string& out) = 0;
  // SPDRP_ADDRESS: the port number on the parent hub.
  virtual uint32_t GetAddress(DevInst node, uint32_t& out) = 0;

  // Opens interface 0 of the class on the node (read/write). No such
  // interface: ERROR_NO_MORE_ITEMS. `path` receives the interface's name.
  virtual uint32_t OpenInterface(DevInst node, InterfaceClass cls, InterfaceHandle& out, std::string* path = nullptr) = 0;
  virtual void CloseInterface(InterfaceHandle handle) = 0;
  // The node an open interface belongs to; ERROR_INVALID_HANDLE when unknown.
  virtual uint32_t NodeOfInterface(InterfaceHandle handle, DevInst& out) = 0;

  // The USB device of a device node (not of a function): the target of
  // control transfers. Null when the node is not a present USB device.
  virtual std::shared_ptr<UsbDevice> OpenUsbDevice(DevInst deviceNode) = 0;

  // IOCTL_USB_GET_PORT_CONNECTOR_PROPERTIES on a hub node: the companion port
  // number of `port`; ERROR_NOT_SUPPORTED when the hub has none.
  virtual uint32_t GetCompanionPort(DevInst hubNode, uint32_t port, uint32_t& companion) = 0;

  // The port location of a hub, a USB device or a function (its device's):
  // the bus, then the port on the root hub and on every hub below it, in the
  // form Linux names the device in sysfs and `lsusb -t` shows ("1-2.1").
  // Read from the tree alone: nothing is sent to the device.
  // ERROR_INVALID_DATA for nodes on no port (controllers, root hubs);
  // ERROR_NOT_SUPPORTED where the backend cannot tell.
  virtual uint32_t GetPortPath(DevInst node, std::string& out) {
    (void)node;
    out.clear();
    return platform::ERROR_NOT_SUPPORTED;
  }
};

// Arrival and removal of device interfaces, named as the tree names them
// (the interface path holds the node's instance ID).
struct HotplugEvent {
  bool arrival = true;
  InterfaceClass cls = InterfaceClass::KsAudio;
  std::string name;
};

class HotplugSource {
 public:
  virtual ~HotplugSource() = default;
  using Handler = std::function<void(const HotplugEvent&)>;
  // Handlers may run on any thread; returns a token for Unsubscribe.
  virtual int Subscribe(Handler handler) = 0;
  virtual void Unsubscribe(int token) = 0;
};

// The process-wide backend chosen at start-up (the bench when TARNEL_BENCH is
// set, Linux USB otherwise). Null until installed.
DeviceTree* CurrentDeviceTree();
HotplugSource* CurrentHotplugSource();
void SetBackend(std::shared_ptr<DeviceTree> tree, std::shared_ptr<HotplugSource> hotplug);
// The installed backend's objects themselves, for a layer put over them.
void CurrentBackend(std::shared_ptr<DeviceTree>& tree, std::shared_ptr<HotplugSource>& hotplug);

}  // namespace usb
