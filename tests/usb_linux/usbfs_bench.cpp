/*
 * Mirrors the bench's devices into a umockdev testbed as Linux sysfs and usbfs. The constructor
 * builds two PCI controllers with three root hubs, and links the two buses of the first controller
 * port by port as peers. Sync adds each bench USB enumeration as a device with interface children,
 * a descriptors file and a /dev node whose ioctls a NodeLink serves. NodeLink plays the usbfs
 * driver: control URBs go synchronously to Bench::Transfer and wait in a queue to be reaped, and
 * driver binding and claims are tracked per interface. Sync runs again on every bench event;
 * links_ is guarded by a recursive mutex and each link's state by its own mutex.
 */
#include "usbfs_bench.h"

#include <glib.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "sim/descriptors.h"
#include "sim/models.h"

namespace usb_linux_test {

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Lower-case hex, zero-padded to width: Hex(0x1a, 4) gives 001a and Hex(0x1a, 1) gives 1a.
std::string Hex(unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", width, value);
  return buf;
}

// The descriptors the bench's device gives, built from its configuration the
// same way the bench builds them (reading them over the wire would count as
// transfers and shift the bench's fault counters).
sim::DescriptorSetup DescriptorsOf(const sim::Bench& bench, int device) {
  return sim::DescriptorSetupOf(bench.Config(device), bench.Options().makerVid);
}

// Number, class, subclass and protocol of one interface's alternate setting 0.
struct InterfaceDesc {
  uint8_t number, cls, subclass, protocol;
};

std::vector<InterfaceDesc> InterfacesOf(const std::vector<uint8_t>& config) {
  std::vector<InterfaceDesc> out;
  // Walks descriptors by their first byte, the length. A length below 2 ends the walk so a zero
  // length cannot loop forever, and nothing past the end is read.
  for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
    // Type 4 is an interface descriptor. Only complete ones with alternate setting 0 are taken, so
    // each interface is listed once.
    if (config[at + 1] == 0x04 && at + 9 <= config.size() && config[at + 3] == 0)
      out.push_back({config[at + 2], config[at + 5], config[at + 6], config[at + 7]});
  }
  return out;
}

// Class 1 interfaces get snd-usb-audio and class 0x0E interfaces get uvcvideo recorded as their
// bound driver; any other class gets none.
const char* DriverFor(const InterfaceDesc& i) {
  if (i.cls == 0x01) return "snd-usb-audio";
  if (i.cls == 0x0E) return "uvcvideo";
  return "";
}

}  // namespace

// ------------------------------------------------------------ ioctl handler

struct NodeLink {
  UsbfsBench* owner = nullptr;
  // The bench, device index and generation name one enumeration; the generation goes with each
  // transfer.
  std::shared_ptr<sim::Bench> bench;
  int device = -1;
  uint32_t generation = 0;
  // Bus and device numbers of the /dev/bus/usb node.
  uint32_t busnum = 0, devnum = 0;
  std::string devnode, syspath;
  std::vector<std::string> interfacePaths;
  // Owned reference to the ioctl handler, released in the destructor.
  UMockdevIoctlBase* handler = nullptr;

  std::mutex mutex;
  bool gone = false;
  std::deque<UMockdevIoctlData*> done;      // URBs waiting to be reaped
  std::vector<UMockdevIoctlData*> pending;  // URBs the device never answers (time-out)
  std::map<uint32_t, std::string> drivers;  // bound driver per interface ("" = detached)
  // The driver recorded when the device appeared; Reattach restores it.
  std::map<uint32_t, std::string> original;
  std::map<uint32_t, int> claims;           // usbfs claims per interface, over all open handles
  // Counted over the link's whole life; UsbfsBench sums them per bench device.
  uint32_t detaches = 0, reattaches = 0;

  // Releases the references Submit took for URBs that were never reaped.
  ~NodeLink() {
    for (UMockdevIoctlData* d : done) g_object_unref(d);
    for (UMockdevIoctlData* d : pending) g_object_unref(d);
    if (handler) g_object_unref(handler);
  }

  // Also sets gone, so later ioctls fail with ENODEV and Reap reports ENODEV once the queue is
  // empty.
  void MarkGone() {
    std::lock_guard<std::mutex> g(mutex);
    gone = true;
    // URBs still in flight end the way the kernel ends them on disconnect.
    for (UMockdevIoctlData* d : pending) {
      reinterpret_cast<usbdevfs_urb*>(d->data)->status = -ESHUTDOWN;
      done.push_back(d);
    }
    pending.clear();
  }

  // Completes the client's ioctl with a return value and an errno.
  static void Finish(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
  }

  // A detach is counted only when a driver was bound. operator[] adds an entry for an interface
  // not seen before.
  void Detach(uint32_t itf) {
    if (!drivers[itf].empty()) ++detaches;
    drivers[itf].clear();
  }

  // The kernel probes drivers again only for an interface nobody has claimed.
  void Reattach(uint32_t itf) {
    auto it = original.find(itf);
    // Nothing changes when no driver was recorded, when one is still bound, or while any handle
    // claims the interface.
    if (it == original.end() || it->second.empty() || !drivers[itf].empty() || claims[itf] > 0) return;
    drivers[itf] = it->second;
    ++reattaches;
  }

  uint32_t InterfaceArg(UMockdevIoctlData* arg) {
    // The ioctl argument points to an unsigned int that holds the interface number.
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
    return *reinterpret_cast<unsigned int*>(d->data);
  }

  gboolean Handle(UMockdevIoctlClient* client) {
    // Every case completes the request through Finish and returns TRUE, marking the ioctl as
    // handled here.
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        // A fixed capability mask, written into the caller's word.
        uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(d->data, &caps, sizeof caps);
        Finish(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        std::lock_guard<std::mutex> lock(mutex);
        std::string name = drivers[g->interface];
        if (name.empty()) {
          // ENODATA tells the caller that no kernel driver is bound.
          Finish(client, -1, ENODATA);
        } else {
          std::snprintf(g->driver, sizeof g->driver, "%s", name.c_str());
          Finish(client, 0, 0);
        }
        return TRUE;
      }
      // Wrapped ioctl: DISCONNECT detaches the interface's driver and CONNECT lets it bind again.
      // Any other wrapped code gets ENOTTY.
      case USBDEVFS_IOCTL: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        auto* c = reinterpret_cast<usbdevfs_ioctl*>(d->data);
        std::lock_guard<std::mutex> lock(mutex);
        if (gone) {
          Finish(client, -1, ENODEV);
        } else if (c->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
          Detach(static_cast<uint32_t>(c->ifno));
          Finish(client, 0, 0);
        } else if (c->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
          Reattach(static_cast<uint32_t>(c->ifno));
          Finish(client, 0, 0);
        } else {
          Finish(client, -1, ENOTTY);
        }
        return TRUE;
      }
      // Detaches and claims in one step, without the EBUSY check of CLAIMINTERFACE.
      case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
        auto* c = reinterpret_cast<usbdevfs_disconnect_claim*>(d->data);
        std::lock_guard<std::mutex> lock(mutex);
        if (gone) {
          Finish(client, -1, ENODEV);
        } else {
          Detach(c->interface);
          ++claims[c->interface];
          Finish(client, 0, 0);
        }
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE: {
        const uint32_t itf = InterfaceArg(arg);
        std::lock_guard<std::mutex> lock(mutex);
        if (gone) {
          Finish(client, -1, ENODEV);
        } else if (request == USBDEVFS_CLAIMINTERFACE) {
          if (!drivers[itf].empty()) {
            Finish(client, -1, EBUSY);  // a kernel driver still holds it
          } else {
            ++claims[itf];
            Finish(client, 0, 0);
          }
        } else {
          if (claims[itf] > 0) --claims[itf];
          Finish(client, 0, 0);
        }
        return TRUE;
      }
      // Accepted with no effect while the device is present.
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT: {
        std::lock_guard<std::mutex> lock(mutex);
        if (gone) Finish(client, -1, ENODEV);
        else Finish(client, 0, 0);
        return TRUE;
      }
      // Blocking and non-blocking reaps are served the same way.
      case USBDEVFS_SUBMITURB: return Submit(client, arg);
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: return Reap(client, arg);
      case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address in the client, and only a pending URB can be
        // discarded. It moves to done with -ENOENT so the caller reaps it as cancelled; an URB
        // that is not pending gets EINVAL.
        const unsigned long address = *reinterpret_cast<unsigned long*>(arg->data);
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
          if ((*it)->client_addr == address) {
            reinterpret_cast<usbdevfs_urb*>((*it)->data)->status = -ENOENT;
            done.push_back(*it);
            pending.erase(it);
            Finish(client, 0, 0);
            return TRUE;
          }
        }
        Finish(client, -1, EINVAL);
        return TRUE;
      }
      default:
        Finish(client, -1, ENOTTY);
        return TRUE;
    }
  }

  gboolean Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The lock is released before the transfer, so other ioctls on this node are not blocked
      // while the bench works.
      if (gone) {
        Finish(client, -1, ENODEV);
        return TRUE;
      }
    }
    // Only control URBs are served, and their buffer must hold at least the 8-byte setup packet.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
      Finish(client, -1, EINVAL);
      return TRUE;
    }
    // Maps the buffer pointer inside the URB to the client's memory, covering the setup packet and
    // the data.
    UMockdevIoctlData* buf = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                         static_cast<gsize>(urb->buffer_length), nullptr);
    const uint8_t* s = buf->data;
    // Fields are little-endian: s[2]=0x00 and s[3]=0x02 give wValue 0x0200.
    sim::Setup setup{s[0], s[1], static_cast<uint16_t>(s[2] | s[3] << 8), static_cast<uint16_t>(s[4] | s[5] << 8),
                     static_cast<uint16_t>(s[6] | s[7] << 8)};
    // usbfs carries no time-out (libusb keeps it); the bench gets a generous one.
    sim::Answer a = bench->Transfer(device, generation, setup, setup.wLength ? buf->data + 8 : nullptr, 60000);
    // actual_length stays 0 for every outcome except Done.
    urb->actual_length = 0;
    // The URB object is kept past this ioctl, until Reap hands it back or the destructor releases
    // it.
    g_object_ref(urbData);
    std::lock_guard<std::mutex> lock(mutex);
    switch (a.outcome) {
      case sim::Outcome::Done:
        urb->status = 0;
        urb->actual_length = static_cast<int>(a.length);
        break;
      // Each outcome maps to the status usbfs reports: a stall is -EPIPE, not ready is -EPROTO and
      // a gone device is -ESHUTDOWN.
      case sim::Outcome::Stall: urb->status = -EPIPE; break;
      case sim::Outcome::NotReady: urb->status = -EPROTO; break;
      case sim::Outcome::DeviceGone: urb->status = -ESHUTDOWN; break;
      case sim::Outcome::Timeout:
        // Never answered: libusb discards it when its time-out runs out.
        pending.push_back(urbData);
        // The submission itself succeeds; the status arrives only when the URB is reaped.
        Finish(client, 0, 0);
        return TRUE;
    }
    done.push_back(urbData);
    Finish(client, 0, 0);
    return TRUE;
  }

  gboolean Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    std::lock_guard<std::mutex> lock(mutex);
    // EAGAIN means there is nothing to reap yet; once the device is gone and the queue is drained,
    // ENODEV.
    if (done.empty()) {
      Finish(client, -1, gone ? ENODEV : EAGAIN);
      return TRUE;
    }
    // URBs are reaped in the order they completed.
    UMockdevIoctlData* urbData = done.front();
    done.pop_front();
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // Writes the client's URB address into the caller's pointer slot, then drops the reference
    // taken in Submit.
    umockdev_ioctl_data_set_ptr(slot, 0, urbData);
    g_object_unref(urbData);
    Finish(client, 0, 0);
    return TRUE;
  }
};

namespace {

// self is the NodeLink registered in AddDevice.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  return static_cast<NodeLink*>(self)->Handle(client);
}

}  // namespace

// ------------------------------------------------------------ testbed

namespace {

std::string AddSysfs(UMockdevTestbed* tb, const char* subsystem, const std::string& name, const std::string& parent,
                     const Attrs& attrs, const Attrs& props, const std::vector<uint8_t>* descriptors = nullptr) {
  // Binary attributes go in before the device is announced: whoever reacts
  // to the "add" event reads them at once.
  if (descriptors) {
    gchar* root = umockdev_testbed_get_root_dir(tb);
    // parent is a syspath under the testbed root; a device with no parent goes under /sys/devices.
    std::string dir = std::string(root) + (parent.empty() ? "/sys/devices" : parent) + "/" + name;
    g_free(root);
    g_mkdir_with_parents(dir.c_str(), 0755);
    g_file_set_contents((dir + "/descriptors").c_str(), reinterpret_cast<const gchar*>(descriptors->data()),
                        static_cast<gssize>(descriptors->size()), nullptr);
  }
  // Key/value pairs are flattened into null-terminated arrays of pointers into attrs and props,
  // which outlive the call.
  std::vector<gchar*> a, p;
  for (auto& [k, v] : attrs) {
    a.push_back(const_cast<gchar*>(k.c_str()));
    a.push_back(const_cast<gchar*>(v.c_str()));
  }
  a.push_back(nullptr);
  for (auto& [k, v] : props) {
    p.push_back(const_cast<gchar*>(k.c_str()));
    p.push_back(const_cast<gchar*>(v.c_str()));
  }
  p.push_back(nullptr);
  gchar* path = umockdev_testbed_add_devicev(tb, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                             a.data(), p.data());
  // Returns the new device's syspath; a failed add throws.
  if (!path) throw std::runtime_error("umockdev cannot add " + name);
  std::string out(path);
  g_free(path);
  return out;
}

// Values end with a newline, as sysfs files do. dev is 189:minor with minor = (bus-1)*128 +
// devnum-1, so bus 2, devnum 3 gives 189:130.
Attrs UsbDeviceAttrs(uint32_t bus, uint32_t devnum, uint16_t vid, uint16_t pid, uint16_t rev, uint8_t cls,
                     const char* speed, uint32_t maxchild) {
  return {{"busnum", std::to_string(bus) + "\n"},
          {"devnum", std::to_string(devnum) + "\n"},
          {"idVendor", Hex(vid, 4) + "\n"},
          {"idProduct", Hex(pid, 4) + "\n"},
          {"bcdDevice", Hex(rev, 4) + "\n"},
          {"bDeviceClass", Hex(cls, 2) + "\n"},
          {"bConfigurationValue", "1\n"},
          {"bNumConfigurations", "1\n"},
          {"speed", std::string(speed) + "\n"},
          {"maxchild", std::to_string(maxchild) + "\n"},
          {"dev", "189:" + std::to_string((bus - 1) * 128 + devnum - 1) + "\n"}};
}

// DEVNAME is the decimal path, e.g. bus 1, devnum 5 gives /dev/bus/usb/001/005. PRODUCT is
// unpadded hex: vid 0x1234, pid 0x5678 and rev 0x100 give 1234/5678/100.
Attrs UsbDeviceProps(uint32_t bus, uint32_t devnum, uint16_t vid, uint16_t pid, uint16_t rev) {
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, devnum);
  return {{"DEVTYPE", "usb_device"},
          {"DEVNAME", node},
          {"BUSNUM", Hex(bus, 3)},
          {"DEVNUM", Hex(devnum, 3)},
          {"PRODUCT", Hex(vid, 1) + "/" + Hex(pid, 1) + "/" + Hex(rev, 1)}};
}

// An 18-byte hub device descriptor (class 9, with little-endian bcdUSB, vendor and product)
// followed by a 25-byte configuration holding one hub interface and one interrupt IN endpoint.
std::vector<uint8_t> HubDescriptors(uint16_t vid, uint16_t pid, uint16_t bcdUsb) {
  std::vector<uint8_t> d = {18, 1, static_cast<uint8_t>(bcdUsb), static_cast<uint8_t>(bcdUsb >> 8), 9, 0, 1, 64,
                            static_cast<uint8_t>(vid), static_cast<uint8_t>(vid >> 8), static_cast<uint8_t>(pid),
                            static_cast<uint8_t>(pid >> 8), 0, 1, 0, 0, 0, 1};
  std::vector<uint8_t> c = {9, 2, 25, 0, 1, 1, 0, 0xE0, 0, 9, 4, 0, 0, 1, 9, 0, 0, 0, 7, 5, 0x81, 3, 2, 0, 12};
  d.insert(d.end(), c.begin(), c.end());
  return d;
}

}  // namespace

UsbfsBench::UsbfsBench(std::shared_ptr<sim::Bench> bench) : bench_(std::move(bench)) {
  testbed_ = umockdev_testbed_new();
  // sysfs is readable by everybody; only the /dev nodes carry permissions.
  ::chmod(RootDir().c_str(), 0755);
  // Two controllers: the first carries buses 1 and 2, the second carries bus 3.
  std::string xhci = AddSysfs(testbed_, "pci", "0000:00:14.0", "", {{"vendor", "0x8086\n"}, {"device", "0xa36d\n"}},
                              {{"PCI_SLOT_NAME", "0000:00:14.0"}});
  std::string ehci = AddSysfs(testbed_, "pci", "0000:00:1a.0", "", {{"vendor", "0x8086\n"}, {"device", "0xa36e\n"}},
                              {{"PCI_SLOT_NAME", "0000:00:1a.0"}});
  // Buses 1 and 2 share the first controller at 480 and 5000 Mb/s; bus 3 is a USB 2 root hub on
  // the second controller.
  std::string usb1 = AddRootHub(xhci, 1, "480", 0x0002);
  std::string usb2 = AddRootHub(xhci, 2, "5000", 0x0003);
  AddRootHub(ehci, 3, "480", 0x0002);
  // Port N of the USB 2 bus and port N of the SuperSpeed bus are one connector.
  for (uint32_t p = 1; p <= kUsb2SidePorts; ++p) {
    // Each peer link points from a port directory under one root hub's interface to the
    // same-numbered port of the other; the relative path climbs up to the controller's directory.
    std::string a = usb1 + "/1-0:1.0", b = usb2 + "/2-0:1.0";
    std::string pa = "usb1-port" + std::to_string(p), pb = "usb2-port" + std::to_string(p);
    umockdev_testbed_set_attribute_link(testbed_, a.c_str(), (pa + "/peer").c_str(), ("../../../usb2/2-0:1.0/" + pb).c_str());
    umockdev_testbed_set_attribute_link(testbed_, b.c_str(), (pb + "/peer").c_str(), ("../../../usb1/1-0:1.0/" + pa).c_str());
  }
  // Mirrors the devices already on the bench, then follows every later bench event.
  Sync();
  token_ = bench_->Subscribe([this](const sim::BenchEvent&) { Sync(); });
}

UsbfsBench::~UsbfsBench() {
  // Unsubscribing first keeps Sync from running on a testbed that is being released.
  bench_->Unsubscribe(token_);
  g_object_unref(testbed_);
}

std::string UsbfsBench::RootDir() const {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string out(root);
  g_free(root);
  return out;
}

std::string UsbfsBench::AddRootHub(const std::string& controller, uint32_t bus, const char* speed, uint16_t pid) {
  const std::string name = "usb" + std::to_string(bus);
  // Bus 3 has 8 ports. Both buses of the first controller have kUsb2SidePorts, matching the peer
  // links.
  const uint32_t ports = bus == 3 ? 8 : kUsb2SidePorts;
  // Bus 2 announces USB 3.0 in its descriptor; the other buses announce USB 2.0.
  std::vector<uint8_t> desc = HubDescriptors(0x1d6b, pid, bus == 2 ? 0x0300 : 0x0200);
  std::string path = AddSysfs(testbed_, "usb", name, controller, UsbDeviceAttrs(bus, 1, 0x1d6b, pid, 0x0601, 9, speed, ports),
                              UsbDeviceProps(bus, 1, 0x1d6b, pid, 0x0601), &desc);
  // The hub's own interface, named the way the kernel names it (bus 1 gives 1-0:1.0); the peer
  // links live under it.
  AddSysfs(testbed_, "usb", std::to_string(bus) + "-0:1.0", path,
           {{"bInterfaceNumber", "00\n"}, {"bInterfaceClass", "09\n"}, {"bInterfaceSubClass", "00\n"},
            {"bInterfaceProtocol", "00\n"}, {"bAlternateSetting", " 0\n"}},
           {{"DEVTYPE", "usb_interface"}, {"INTERFACE", "9/0/0"}});
  rootOfBus_[bus] = path;
  // Root hubs take devnum 1, and attached devices count from 2.
  nextDevnum_[bus] = 2;
  return path;
}

// One external hub per bus and root port, made when the first device behind it appears and reused
// afterwards. It takes the next devnum on its bus.
std::string UsbfsBench::EnsureHub(uint32_t bus, const std::string& rootSyspath, uint32_t rootPort) {
  std::string name = std::to_string(bus) + "-" + std::to_string(rootPort);
  auto it = hubs_.find(name);
  if (it != hubs_.end()) return it->second;
  uint32_t devnum = nextDevnum_[bus]++;
  std::vector<uint8_t> desc = HubDescriptors(0x05e3, 0x0610, 0x0200);
  std::string path = AddSysfs(testbed_, "usb", name, rootSyspath,
                              UsbDeviceAttrs(bus, devnum, 0x05e3, 0x0610, 0x0100, 9, "480", 4),
                              UsbDeviceProps(bus, devnum, 0x05e3, 0x0610, 0x0100), &desc);
  hubs_[name] = path;
  return path;
}

bool UsbfsBench::PlacementOf(const sim::NodeInfo& node, const std::vector<sim::NodeInfo>& nodes, Placement& out) {
  auto find = [&](uint32_t id) -> const sim::NodeInfo* {
    for (const auto& n : nodes)
      if (n.devInst == id) return &n;
    return nullptr;
  };
  const sim::NodeInfo* parent = find(node.parent);
  if (!parent) return false;
  // Only devices directly on a root hub, or behind one hub that sits directly on it, are placed.
  // Anything deeper returns false and Sync skips it.
  const sim::NodeInfo* root = parent->rootHub ? parent : find(parent->parent);
  if (!root || !root->rootHub) return false;
  // A USB 3 root hub of the bench stands for buses 1 and 2 of the testbed; any other root hub maps
  // to bus 3.
  const bool usb3Root = root->instanceId.find("ROOT_HUB30") != std::string::npos;
  // A port of the bench's USB 3 root hub lies on one of the controller's two buses.
  auto busAndPort = [&](uint32_t port, uint32_t& bus, uint32_t& local) {
    if (!usb3Root) {
      bus = 3;
      local = port;
    } else if (port > kUsb2SidePorts) {
      bus = 2;
      local = port - kUsb2SidePorts;
    } else {
      bus = 1;
      local = port;
    }
  };
  uint32_t bus = 0, local = 0;
  if (parent->rootHub) {
    busAndPort(node.address, bus, local);
    out.parentSyspath = rootOfBus_[bus];
    // A device on a root hub is named bus-port, e.g. 2-3.
    out.sysname = std::to_string(bus) + "-" + std::to_string(local);
  } else {
    busAndPort(parent->address, bus, local);
    out.parentSyspath = EnsureHub(bus, rootOfBus_[bus], local);
    // Behind a hub, the name is bus-rootport.hubport: a hub on root port 3 of bus 1 with the
    // device on hub port 2 gives 1-3.2.
    out.sysname = std::to_string(bus) + "-" + std::to_string(local) + "." + std::to_string(node.address);
  }
  out.bus = bus;
  return true;
}

void UsbfsBench::AddDevice(int device, uint32_t generation, const Placement& where) {
  // Descriptors are built from the bench configuration. Device and configuration together become
  // the sysfs descriptors file, which can serve a configuration too long for one transfer.
  sim::DescriptorSetup ds = DescriptorsOf(*bench_, device);
  std::vector<uint8_t> desc = sim::DeviceDescriptor(ds);
  std::vector<uint8_t> config = sim::ConfigurationDescriptor(ds);
  std::vector<uint8_t> all = desc;
  all.insert(all.end(), config.begin(), config.end());

  auto link = std::make_shared<NodeLink>();
  link->owner = this;
  link->bench = bench_;
  link->device = device;
  link->generation = generation;
  link->busnum = where.bus;
  // devnums only ever grow, so a device that enumerates again gets a new /dev node.
  link->devnum = nextDevnum_[where.bus]++;
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", link->busnum, link->devnum);
  link->devnode = node;

  // The /dev node and its usbfs handler exist before the device is announced.
  std::string dir = RootDir() + link->devnode.substr(0, link->devnode.rfind('/'));
  g_mkdir_with_parents(dir.c_str(), 0755);
  // An empty file stands for the node; its ioctls are routed to link->handler.
  g_file_set_contents((RootDir() + link->devnode).c_str(), "", 0, nullptr);
  link->handler = umockdev_ioctl_base_new();
  // The raw link pointer stays valid because the link remains in links_ for the bench's whole
  // life, even after removal.
  g_signal_connect(link->handler, "handle-ioctl", G_CALLBACK(OnIoctl), link.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, link->devnode.c_str(), link->handler, &error)) {
    std::string text = error ? error->message : "?";
    if (error) g_error_free(error);
    throw std::runtime_error("umockdev cannot attach to " + link->devnode + ": " + text);
  }
  // Anybody may reach the emulation behind the node; the node's own mode
  // (root only, as without a udev rule) decides who may open it.
  ::chmod((RootDir() + "/ioctl" + link->devnode).c_str(), 0666);
  ::chmod((RootDir() + link->devnode).c_str(), 0600);

  // desc[4] is bDeviceClass. Every device is mirrored at 480 with no child ports.
  Attrs attrs = UsbDeviceAttrs(where.bus, link->devnum, ds.vid, ds.pid, ds.rev, desc[4], "480", 0);
  attrs.push_back({"manufacturer", ds.manufacturer + "\n"});
  attrs.push_back({"product", ds.product + "\n"});
  // serial is added only when the bench device has one.
  if (!ds.serial.empty()) attrs.push_back({"serial", ds.serial + "\n"});
  link->syspath = AddSysfs(testbed_, "usb", where.sysname, where.parentSyspath, attrs,
                           UsbDeviceProps(where.bus, link->devnum, ds.vid, ds.pid, ds.rev), &all);
  for (const InterfaceDesc& i : InterfacesOf(config)) {
    // Interfaces of configuration 1 are named sysname:1.N, e.g. 1-3:1.0.
    std::string name = where.sysname + ":1." + std::to_string(i.number);
    link->interfacePaths.push_back(AddSysfs(
        testbed_, "usb", name, link->syspath,
        {{"bInterfaceNumber", Hex(i.number, 2) + "\n"}, {"bInterfaceClass", Hex(i.cls, 2) + "\n"},
         {"bInterfaceSubClass", Hex(i.subclass, 2) + "\n"}, {"bInterfaceProtocol", Hex(i.protocol, 2) + "\n"},
         {"bAlternateSetting", " 0\n"}},
        {{"DEVTYPE", "usb_interface"},
         {"INTERFACE", std::to_string(i.cls) + "/" + std::to_string(i.subclass) + "/" + std::to_string(i.protocol)}}));
    // Both maps start with the class driver, so a detached interface can later be rebound to it.
    link->drivers[i.number] = link->original[i.number] = DriverFor(i);
  }
  links_.push_back(link);
}

void UsbfsBench::RemoveLink(NodeLink& link) {
  // Marked gone first, so ioctls issued while the remove events run fail with ENODEV and pending
  // URBs become reapable.
  link.MarkGone();
  // The kernel announces the interfaces leaving, then the device.
  for (auto it = link.interfacePaths.rbegin(); it != link.interfacePaths.rend(); ++it)
    umockdev_testbed_uevent(testbed_, it->c_str(), "remove");
  // Devices are removed children first as well, and then the /dev node goes.
  umockdev_testbed_uevent(testbed_, link.syspath.c_str(), "remove");
  for (auto it = link.interfacePaths.rbegin(); it != link.interfacePaths.rend(); ++it)
    umockdev_testbed_remove_device(testbed_, it->c_str());
  umockdev_testbed_remove_device(testbed_, link.syspath.c_str());
  ::unlink((RootDir() + link.devnode).c_str());
}

void UsbfsBench::Sync() {
  // Recursive, so a nested call on the same thread does not deadlock.
  std::lock_guard<std::recursive_mutex> g(mutex_);
  std::vector<sim::NodeInfo> nodes = bench_->Nodes();
  // Gone: enumerations the bench no longer shows.
  for (auto& link : links_) {
    bool present = false;
    // A link stays current only while the bench shows the same device with the same generation.
    // After a reset, the old link is removed and a new one added.
    for (const auto& n : nodes) present = present || (n.usbDevice && n.device == link->device && n.generation == link->generation);
    bool gone;
    {
      std::lock_guard<std::mutex> lock(link->mutex);
      gone = link->gone;
    }
    // Removals run before additions, so the remove events of an old enumeration come before the
    // add events of its successor.
    if (!present && !gone) RemoveLink(*link);
  }
  // New: enumerations not mirrored yet.
  for (const auto& n : nodes) {
    if (!n.usbDevice) continue;
    bool known = false;
    for (auto& link : links_) known = known || (link->device == n.device && link->generation == n.generation);
    if (known) continue;
    Placement where;
    // A node that cannot be placed is not mirrored now; it stays unknown, so a later Sync tries
    // again.
    if (PlacementOf(n, nodes, where)) AddDevice(n.device, n.generation, where);
  }
}

std::string UsbfsBench::DriverOf(int device, uint8_t interfaceNumber) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (auto& link : links_) {
    std::lock_guard<std::mutex> lock(link->mutex);
    // The first live link of the device answers, and an interface with no entry reads as "".
    if (link->device == device && !link->gone) return link->drivers[interfaceNumber];
  }
  return "";
}

uint32_t UsbfsBench::Detaches(int device) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  uint32_t n = 0;
  for (auto& link : links_) {
    std::lock_guard<std::mutex> lock(link->mutex);
    // Gone links are summed too, so the counts cover every enumeration of the device.
    if (link->device == device) n += link->detaches;
  }
  return n;
}

uint32_t UsbfsBench::Reattaches(int device) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  uint32_t n = 0;
  for (auto& link : links_) {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->device == device) n += link->reattaches;
  }
  return n;
}

std::string UsbfsBench::DevNode(int device) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (auto& link : links_) {
    std::lock_guard<std::mutex> lock(link->mutex);
    // Returns "" when the device has no live enumeration.
    if (link->device == device && !link->gone) return link->devnode;
  }
  return "";
}

}  // namespace usb_linux_test
