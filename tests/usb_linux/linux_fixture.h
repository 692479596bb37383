// A virtual bench behind the real Linux backend: the bench's chips are
// mirrored into a umockdev testbed (usbfs_bench.h), the Linux device tree,
// libusb devices and udev monitor are the process's USB backend, and the
// user-space proxy driver is open on them, so every command goes through
// libusb's usbfs code path to the emulated chip.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/private_runtime.h"
#include "platform/clock.h"
#include "sim/bench.h"
#include "usb/device_tree.h"
#include "usb/linux/linux_backend.h"
#include "usbfs_bench.h"

namespace usb_linux_test {

class LinuxBench : public ::testing::Test {
 protected:
  // The command mutex and the other named objects of this test are its own.
  testsupport::PrivateRuntimeDirectory runtime_;

  void SetUp() override;
  void TearDown() override;

  // Adds and plugs in a device (before Start, or later as a hot-plug).
  int Add(sim::DeviceConfig config);
  // Builds the testbed and the Linux backend, installs it and opens the proxy.
  void Start();

  // Nodes of the Linux tree.
  std::vector<usb::DevInst> Members(const std::string& className);
  std::string InstanceId(usb::DevInst node);
  std::string Property(usb::DevInst node, usb::Property prop);
  usb::DevInst Parent(usb::DevInst node);

  // Hot-plug events seen so far; waits (in real time, the monitor has its
  // own thread) until `count` have arrived or a second passed.
  std::vector<usb::HotplugEvent> Events(size_t count = 0);
  std::vector<std::string> Messages();
  bool TraceHas(const std::string& line) const;

  std::shared_ptr<platform::VirtualClock> clock_;
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::shared_ptr<sim::Bench> bench_;
  std::unique_ptr<UsbfsBench> usbfs_;
  usb::linux_backend::Backend backend_;
  std::vector<std::string> traces_;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<usb::HotplugEvent> events_;
  std::vector<std::string> messages_;
  int token_ = 0;
};

sim::DeviceConfig AudioDevice(uint32_t port = 3);
sim::DeviceConfig VideoDevice(uint32_t port = 4);

}  // namespace usb_linux_test
