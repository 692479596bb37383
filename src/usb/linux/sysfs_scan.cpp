/*
 * Reads one snapshot of the kernel's USB devices through libudev, and resolves the port that the
 * kernel pairs with a root-hub port. ScanUsbDevices walks the "usb" subsystem once. It builds a
 * ScannedDevice for each usb_device that has its identity attributes, and keeps each usb_interface
 * aside until every device is known. It then attaches the interfaces to their parent devices by
 * syspath, sorts them by interface number and returns the devices in syspath order. Nothing is
 * kept between calls, so each call is a fresh look at sysfs.
 */
#include "usb/linux/sysfs_scan.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace usb::linux_backend {

namespace {

// A missing attribute and an empty one both come back as "", and trailing newlines and spaces are
// stripped, so "480\n" reads as "480".
std::string Attr(udev_device* d, const char* name) {
  const char* v = udev_device_get_sysattr_value(d, name);
  if (!v) return {};
  std::string s(v);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Empty or missing gives 0; strtoul stops at the first non-digit, so "0bda" in base 16 gives
// 0x0bda and text with no digits gives 0.
uint32_t AttrUint(udev_device* d, const char* name, int base) {
  std::string s = Attr(d, name);
  if (s.empty()) return 0;
  return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, base));
}

std::string Str(const char* s) { return s ? s : ""; }

// The deleters let the unique_ptrs drop their libudev references on every path out of the loop,
// including each continue.
struct UdevEnumDeleter {
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
struct UdevDeviceDeleter {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

}  // namespace

// A null context or a failed enumerate yields an empty vector rather than an error.
std::vector<ScannedDevice> ScanUsbDevices(struct udev* context) {
  std::vector<ScannedDevice> devices;
  if (!context) return devices;
  std::unique_ptr<udev_enumerate, UdevEnumDeleter> en(udev_enumerate_new(context));
  if (!en) return devices;
  udev_enumerate_add_match_subsystem(en.get(), "usb");
  udev_enumerate_scan_devices(en.get());

  // A std::map iterates in key order, which gives the syspath order the header promises; a
  // repeated syspath overwrites the earlier entry.
  std::map<std::string, ScannedDevice> bySyspath;
  // Interfaces are held in two parallel vectors indexed alike, because an interface may be listed
  // before its device.
  std::vector<ScannedInterface> interfaces;
  std::vector<std::string> interfaceParents;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    const char* path = udev_list_entry_get_name(entry);
    std::unique_ptr<udev_device, UdevDeviceDeleter> d(udev_device_new_from_syspath(context, path));
    if (!d) continue;
    std::string devtype = Str(udev_device_get_devtype(d.get()));
    if (devtype == "usb_device") {
      // A device still being added or already being removed lacks some of
      // its identity attributes: it is not there yet, or no more.
      const char* const identity[] = {"busnum", "devnum", "idVendor", "idProduct"};
      if (!std::all_of(std::begin(identity), std::end(identity),
                       [&](const char* a) { return !Attr(d.get(), a).empty(); }))
        continue;
      ScannedDevice s;
      s.syspath = Str(udev_device_get_syspath(d.get()));
      s.sysname = Str(udev_device_get_sysname(d.get()));
      s.busnum = AttrUint(d.get(), "busnum", 10);
      s.devnum = AttrUint(d.get(), "devnum", 10);
      s.devnode = Str(udev_device_get_devnode(d.get()));
      // Without a udev devnode the node is built from the address, so bus 1 device 5 gives
      // "/dev/bus/usb/001/005".
      if (s.devnode.empty() && s.busnum && s.devnum) {
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", s.busnum, s.devnum);
        s.devnode = node;
      }
      s.vid = static_cast<uint16_t>(AttrUint(d.get(), "idVendor", 16));
      s.pid = static_cast<uint16_t>(AttrUint(d.get(), "idProduct", 16));
      s.deviceClass = static_cast<uint8_t>(AttrUint(d.get(), "bDeviceClass", 16));
      s.serial = Attr(d.get(), "serial");
      s.product = Attr(d.get(), "product");
      s.manufacturer = Attr(d.get(), "manufacturer");
      // The speed attribute is in Mbps and may be fractional: "1.5" gives 1.5, and a missing one
      // gives 0.
      s.speedMbps = std::strtod(Attr(d.get(), "speed").c_str(), nullptr);
      s.maxchild = AttrUint(d.get(), "maxchild", 10);
      s.configured = !Attr(d.get(), "bConfigurationValue").empty();
      // Root hubs are named "usbN" (e.g. "usb2"), while other devices have names like "2-1.3".
      s.rootHub = s.sysname.rfind("usb", 0) == 0;
      // The parent reference belongs to d, so it is not unreferenced here, and everything needed
      // from it is copied out before d goes.
      udev_device* parent = udev_device_get_parent(d.get());  // owned by d
      if (s.rootHub) {
        if (parent) {
          s.controllerSyspath = Str(udev_device_get_syspath(parent));
          // The root hub's parent is the host controller; its vendor and device IDs are read in
          // hex.
          s.controllerVendor = static_cast<uint16_t>(AttrUint(parent, "vendor", 16));
          s.controllerDevice = static_cast<uint16_t>(AttrUint(parent, "device", 16));
        }
      } else if (parent) {
        s.parentSyspath = Str(udev_device_get_syspath(parent));
      }
      bySyspath[s.syspath] = std::move(s);
    } else if (devtype == "usb_interface") {
      ScannedInterface i;
      i.syspath = Str(udev_device_get_syspath(d.get()));
      i.number = static_cast<uint8_t>(AttrUint(d.get(), "bInterfaceNumber", 16));
      i.cls = static_cast<uint8_t>(AttrUint(d.get(), "bInterfaceClass", 16));
      i.subclass = static_cast<uint8_t>(AttrUint(d.get(), "bInterfaceSubClass", 16));
      i.driver = Str(udev_device_get_driver(d.get()));
      udev_device* parent = udev_device_get_parent(d.get());
      // An empty parent path keeps the two vectors aligned; it matches no device, so that
      // interface is dropped.
      interfaceParents.push_back(parent ? Str(udev_device_get_syspath(parent)) : std::string());
      interfaces.push_back(std::move(i));
    }
  }
  // Interfaces of devices skipped for missing identity find no entry and are discarded.
  for (size_t k = 0; k < interfaces.size(); ++k) {
    auto it = bySyspath.find(interfaceParents[k]);
    if (it != bySyspath.end()) it->second.interfaces.push_back(std::move(interfaces[k]));
  }
  for (auto& [path, dev] : bySyspath) {
    std::sort(dev.interfaces.begin(), dev.interfaces.end(),
              [](const ScannedInterface& a, const ScannedInterface& b) { return a.number < b.number; });
    devices.push_back(std::move(dev));
  }
  return devices;
}

// Anything that is not a root hub, or whose bus number is 0, has no peer.
std::string RootPortPeer(const ScannedDevice& rootHub, uint32_t port) {
  if (!rootHub.rootHub || rootHub.busnum == 0) return {};
  // The root hub's ports hang below its hub interface: usb2/2-0:1.0/usb2-port3.
  char rel[96];
  // For bus 2, port 3 this gives "/2-0:1.0/usb2-port3/peer".
  std::snprintf(rel, sizeof rel, "/%u-0:1.0/usb%u-port%u/peer", rootHub.busnum, rootHub.busnum, port);
  std::string link = rootHub.syspath + rel;
  char target[PATH_MAX];
  // readlink does not terminate its result, so one byte is kept for the terminator; no link (n <=
  // 0) means no peer.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  std::string t(target);
  size_t slash = t.rfind('/');
  // Only the last path component is kept: ".../usb1-port3" becomes "usb1-port3".
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

}  // namespace usb::linux_backend
