// The virtual bench for the discovery and session scenarios: a bench behind
// the USB seam, the proxy opened on it, a virtual clock, and a tap on every
// control transfer so that a test can see what went over the wire (and make
// reset requests answer "not ready").
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/private_runtime.h"
#include "device/device_trace.h"
#include "platform/clock.h"
#include "sim/bench.h"
#include "usb/device_tree.h"
#include "usb/device_tree_filter.h"

namespace device_test {

struct TappedTransfer {
  usb::SetupPacket setup;
  std::vector<uint8_t> data;  // out transfers: the bytes sent
  usb::TransferOutcome outcome;
};

// Shared between the tap tree and its devices.
struct TapLog {
  std::mutex mutex;
  std::vector<TappedTransfer> transfers;
  bool resetNotReady = false;  // every reset request answers "not ready"

  std::vector<TappedTransfer> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(transfers);
  }
};

// A reset request on any path: vendor 0x20..0x22, legacy 0x01, or an
// extension-unit command block with opcode 7, 8 or 9.
bool IsResetRequest(const usb::SetupPacket& setup, const uint8_t* data);

class TapTree final : public usb::DeviceTreeFilter {
 public:
  TapTree(std::shared_ptr<usb::DeviceTree> inner, std::shared_ptr<TapLog> log)
      : DeviceTreeFilter(std::move(inner)), log_(std::move(log)) {}

 protected:
  std::shared_ptr<usb::UsbDevice> WrapDevice(usb::DevInst node, std::shared_ptr<usb::UsbDevice> device) override;

 private:
  std::shared_ptr<TapLog> log_;
};

class BenchTest : public ::testing::Test {
 protected:
  // The command mutex and the other named objects of this test are its own.
  testsupport::PrivateRuntimeDirectory runtime_;

  void SetUp() override;
  void TearDown() override;

  // Adds and plugs in a device.
  int Add(sim::DeviceConfig config);
  // Installs the bench behind the USB seam and opens the proxy on it.
  void Install();

  // The bench's function node and USB device node of a device.
  usb::DevInst FunctionNode(int device);
  usb::DevInst UsbDeviceNode(int device);
  bool TraceHas(const std::string& line) const;
  size_t TraceCount(const std::string& line) const;
  uint64_t Now() const { return clock_->NowMs(); }

  std::shared_ptr<platform::VirtualClock> clock_;
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::shared_ptr<sim::Bench> bench_;
  std::shared_ptr<TapLog> tap_;
  std::vector<std::string> traces_;
};

sim::DeviceConfig AudioDevice(uint32_t port = 3);
sim::DeviceConfig VideoDevice(uint32_t port = 4);

}  // namespace device_test
