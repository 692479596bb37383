/*
 * Keeps the process-wide USB backend, a device tree and a hotplug source, in one mutex-guarded
 * slot that SetBackend swaps and the Current functions read. Also renders interface classes and
 * node properties as text. Property reads answer with platform error codes in the Win32 style.
 */
#include "usb/device_tree.h"

#include <mutex>
#include <utility>

#include "platform/win32_error.h"

namespace usb {

namespace {

struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<DeviceTree> tree;
  std::shared_ptr<HotplugSource> hotplug;
};

// The process-wide backend; installed at start-up, replaced by tests.
BackendSlot gBackend;

BackendSlot& Slot() { return gBackend; }

}  // namespace

const char* InterfaceClassName(InterfaceClass c) {
  switch (c) {
    case InterfaceClass::UsbDevice: return "GUID_DEVINTERFACE_USB_DEVICE";
    case InterfaceClass::VideoKind: return "video";
    case InterfaceClass::KsAudio: return "KSCATEGORY_AUDIO";
    case InterfaceClass::KsVideo: return "KSCATEGORY_VIDEO";
    case InterfaceClass::UsbHub: return "GUID_DEVINTERFACE_USB_HUB";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

// FriendlyName fails when absent, and LocationPaths and PhysicalDeviceObjectName fail when empty;
// DeviceDesc and ClassName always succeed, even when empty. On failure out is left untouched.
uint32_t ReadNodeProperty(const NodeTexts& node, Property prop, std::string& out) {
  const std::string* text = nullptr;
  switch (prop) {
    case Property::FriendlyName:
      if (node.friendlyName) text = &*node.friendlyName;
      break;
    case Property::DeviceDesc:
      text = &node.deviceDesc;
      break;
    case Property::ClassName:
      text = &node.className;
      break;
    case Property::LocationPaths:
      if (!node.locationPath.empty()) text = &node.locationPath;
      break;
    case Property::PhysicalDeviceObjectName:
      if (!node.pdoName.empty()) text = &node.pdoName;
      break;
  }
  if (!text) return platform::ERROR_INVALID_DATA;
  out = *text;
  return platform::ERROR_SUCCESS;
}

// The lock covers only the read: the returned pointer owns nothing and stays valid only while the
// slot, or a copy from CurrentBackend, keeps the object alive.
DeviceTree* CurrentDeviceTree() {
  std::lock_guard<std::mutex> g(Slot().mutex);
  return Slot().tree.get();
}

HotplugSource* CurrentHotplugSource() {
  std::lock_guard<std::mutex> g(Slot().mutex);
  return Slot().hotplug.get();
}

void CurrentBackend(std::shared_ptr<DeviceTree>& tree, std::shared_ptr<HotplugSource>& hotplug) {
  std::lock_guard<std::mutex> g(Slot().mutex);
  tree = Slot().tree;
  hotplug = Slot().hotplug;
}

void SetBackend(std::shared_ptr<DeviceTree> tree, std::shared_ptr<HotplugSource> hotplug) {
  // These locals hold the replaced pair until the function returns.
  std::shared_ptr<DeviceTree> oldTree;
  std::shared_ptr<HotplugSource> oldHotplug;
  {
    std::lock_guard<std::mutex> g(Slot().mutex);
    oldTree = std::exchange(Slot().tree, std::move(tree));
    oldHotplug = std::exchange(Slot().hotplug, std::move(hotplug));
  }
  // The old backend goes away outside the lock: its destructor may unsubscribe.
}

}  // namespace usb
