// A virtual bench shown to the real Linux USB stack code through umockdev:
// sysfs devices for its host controllers, root hubs, hubs, chips and their
// interfaces, /dev/bus/usb nodes, and an ioctl handler per node that answers
// the usbfs requests libusb sends (URBs, claims, kernel-driver detach) from
// the bench's chip emulator. Arrivals and removals of the bench (unplug, a
// reset, a device gone mid-transfer) are mirrored into the testbed with the
// uevents the kernel would send.
//
// Topology: the bench's USB 3 root hub is controller 0000:00:14.0 with a USB 2
// bus (bus 1, ports 1..4) and a SuperSpeed bus (bus 2, bench ports 5..8 are
// its ports 1..4), port N of one paired with port N of the other; the bench's
// USB 2 root hub is controller 0000:00:1a.0 (bus 3).
//
// Build it before the libusb context (the process must run with the umockdev
// preload library, see main.cpp) and destroy it after.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bench.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace usb_linux_test {

inline constexpr uint32_t kUsb2SidePorts = 4;

struct NodeLink;  // one enumeration of one device, behind one /dev node

class UsbfsBench {
 public:
  explicit UsbfsBench(std::shared_ptr<sim::Bench> bench);
  ~UsbfsBench();
  UsbfsBench(const UsbfsBench&) = delete;
  UsbfsBench& operator=(const UsbfsBench&) = delete;

  // The kernel driver bound to a control interface of the present device
  // ("" while the tool has it detached).
  std::string DriverOf(int device, uint8_t interfaceNumber);
  // Times a driver was detached from / re-attached to the device's interfaces.
  uint32_t Detaches(int device);
  uint32_t Reattaches(int device);
  // The /dev node of the present device ("" when absent).
  std::string DevNode(int device);
  std::string RootDir() const;

  // Mirrors the bench's present devices into the testbed (called on every
  // bench event; tests may call it too).
  void Sync();

 private:
  struct Placement {
    uint32_t bus = 0;
    std::string parentSyspath;
    std::string sysname;
  };
  struct Controller {
    std::string syspath;
  };
  std::string AddRootHub(const std::string& controller, uint32_t bus, const char* speed, uint16_t pid);
  std::string EnsureHub(uint32_t bus, const std::string& rootSyspath, uint32_t rootPort);
  void AddDevice(int device, uint32_t generation, const Placement& where);
  void RemoveLink(NodeLink& link);
  bool PlacementOf(const sim::NodeInfo& node, const std::vector<sim::NodeInfo>& nodes, Placement& out);

  std::shared_ptr<sim::Bench> bench_;
  UMockdevTestbed* testbed_ = nullptr;
  int token_ = 0;
  std::recursive_mutex mutex_;
  std::map<uint32_t, std::string> rootOfBus_;  // bus -> root hub syspath
  std::map<uint32_t, uint32_t> nextDevnum_;
  std::map<std::string, std::string> hubs_;    // hub sysname -> syspath
  std::vector<std::shared_ptr<NodeLink>> links_;  // every enumeration, present or gone
};

}  // namespace usb_linux_test
