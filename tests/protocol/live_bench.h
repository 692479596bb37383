// The live path for the protocol's tests: a bench with one emulated chip,
// installed as the USB backend, the user-space proxy driver opened as the
// process's proxy device, and the chip's function attached. A tap between
// the driver and the bench records every control transfer (the emulator
// still answers them), and the command traces are collected.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/private_runtime.h"
#include "diag/trace_observer.h"
#include "driver/proxy_driver.h"
#include "platform/clock.h"
#include "protocol/command_block.h"
#include "protocol/command_device.h"
#include "protocol/proxy_connection.h"
#include "protocol/proxy_transfer.h"
#include "sim/bench.h"
#include "sim/descriptors.h"
#include "usb/device_tree_filter.h"
#include "usb/sim/sim_backend.h"

namespace prototest {

struct SeenTransfer {
  usb::SetupPacket setup;
  std::vector<uint8_t> out;  // data of an out transfer
  usb::TransferOutcome outcome;
  uint32_t timeoutMs;
};

class TapDevice : public usb::UsbDevice {
 public:
  TapDevice(std::shared_ptr<usb::UsbDevice> inner, std::shared_ptr<std::vector<SeenTransfer>> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    SeenTransfer seen{setup, {}, usb::TransferOutcome::Done, timeoutMs};
    if (!setup.IsIn() && buffer) seen.out.assign(buffer, buffer + setup.wLength);
    usb::TransferResult r = inner_->ControlTransfer(setup, buffer, timeoutMs);
    seen.outcome = r.outcome;
    log_->push_back(std::move(seen));
    return r;
  }

 private:
  std::shared_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<std::vector<SeenTransfer>> log_;
};

class TapTree : public usb::DeviceTreeFilter {
 public:
  explicit TapTree(std::shared_ptr<usb::DeviceTree> inner) : DeviceTreeFilter(std::move(inner)) {}
  std::shared_ptr<std::vector<SeenTransfer>> log = std::make_shared<std::vector<SeenTransfer>>();

 protected:
  std::shared_ptr<usb::UsbDevice> WrapDevice(usb::DevInst, std::shared_ptr<usb::UsbDevice> device) override {
    return std::make_shared<TapDevice>(std::move(device), log);
  }
};

class LiveBench : public testing::Test {
 protected:
  // The command mutex and the other named objects of this test are its own.
  testsupport::PrivateRuntimeDirectory runtime_;

  // Tests adjust the device before SetUp through this hook.
  virtual void Configure(sim::DeviceConfig&) {}

  void SetUp() override {
    sim::DeviceConfig config;
    config.model = "QM840";
    config.storage = sim::StorageKind::Flash;
    config.function = sim::FunctionKind::Audio;
    Configure(config);
    bench = std::make_shared<sim::Bench>();
    device = bench->AddDevice(config);
    backend = usb::sim::MakeBackend(bench);
    usb::SetBackend(backend.tree, backend.hotplug);
    tap = std::make_shared<TapTree>(backend.tree);
    protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64, tap.get()), 1);

    std::vector<usb::DevInst> nodes;
    ASSERT_EQ(tap->ClassMembers("Media", nodes), 0u);
    ASSERT_FALSE(nodes.empty());
    ASSERT_EQ(tap->OpenInterface(nodes[0], usb::InterfaceClass::KsAudio, handle), 0u);
    ASSERT_TRUE(protocol::ProxyAttach(handle, token1, token2));
    target = std::make_unique<protocol::FixedCommandDevice>(token1, token2, config.interfaceNumber);
    unitId = sim::kAudioCommandUnitId;
    interfaceNumber = config.interfaceNumber;

    diag::SetTraceObserver([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(traceMutex);
      traces.push_back(text);
    });
  }

  void TearDown() override {
    diag::SetTraceObserver(nullptr);
    protocol::Proxy().Close();
    usb::SetBackend(nullptr, nullptr);
  }

  // The command blocks the device received, in order.
  std::vector<protocol::CommandBlock> CommandBlocks() const {
    std::vector<protocol::CommandBlock> blocks;
    for (const auto& t : *tap->log) {
      if (t.setup.bmRequestType == 0x21 && t.setup.bRequest == 0x01 && t.setup.wValue == 0x0A00 && t.out.size() == 8) {
        protocol::CommandBlock b;
        std::copy(t.out.begin(), t.out.end(), b.begin());
        blocks.push_back(b);
      }
    }
    return blocks;
  }
  size_t DataTransfers() const {
    size_t n = 0;
    for (const auto& t : *tap->log) n += t.setup.wValue == 0x0B00 && t.setup.bRequest != 0x85 ? 1 : 0;
    return n;
  }
  std::vector<std::string> Traces() {
    std::lock_guard<std::mutex> lock(traceMutex);
    return traces;
  }
  bool Traced(const std::string& text) {
    for (const auto& t : Traces())
      if (t == text) return true;
    return false;
  }

  platform::ScopedClock clock{std::make_shared<platform::VirtualClock>()};
  std::shared_ptr<sim::Bench> bench;
  int device = -1;
  usb::sim::Backend backend;
  std::shared_ptr<TapTree> tap;
  usb::InterfaceHandle handle = 0;
  uint32_t token1 = 0, token2 = 0;
  uint8_t unitId = 0;
  uint32_t interfaceNumber = 0;
  std::unique_ptr<protocol::FixedCommandDevice> target;
  std::mutex traceMutex;
  std::vector<std::string> traces;
};

inline uint16_t P(const protocol::CommandBlock& b, size_t off) { return static_cast<uint16_t>(b[off] | (b[off + 1] << 8)); }

}  // namespace prototest
