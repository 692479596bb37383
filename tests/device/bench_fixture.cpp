/*
 * Implements the bench fixture. A USB device filter records every control transfer in a shared
 * TapLog and can answer reset requests with NotReady. BenchTest supplies the setup, install and
 * node lookup helpers. The framework calls SetUp, the test adds devices with Add and then calls
 * Install, which puts the simulated bench behind the USB seam and opens the proxy. Afterwards the
 * test reads the tap log and the collected trace lines.
 */
#include "bench_fixture.h"

#include <algorithm>
#include <cstring>

#include "device/device_context.h"
#include "device/session.h"
#include "diag/trace_observer.h"
#include "driver/proxy_driver.h"
#include "platform/named_mutex.h"
#include "protocol/proxy_connection.h"
#include "support/process_reset.h"
#include "usb/sim/sim_backend.h"

namespace device_test {

bool IsResetRequest(const usb::SetupPacket& s, const uint8_t* data) {
  // bmRequestType 0x40 is a host-to-device vendor request to the device, so any of these request
  // numbers counts as a reset.
  if (s.bmRequestType == 0x40 && (s.bRequest == 0x20 || s.bRequest == 0x21 || s.bRequest == 0x22)) return true;
  if (s.bmRequestType == 0x40 && s.bRequest == 0x01) return true;
  // The class path needs selector 10 in wValue's high byte, an 8-byte block and its data. A block
  // starting {0, 8} is a reset, while a null buffer never is.
  if (s.bmRequestType == 0x21 && s.bRequest == 0x01 && (s.wValue >> 8) == 10 && s.wLength == 8 && data != nullptr)
    return data[0] == 0 && (data[1] == 7 || data[1] == 8 || data[1] == 9);
  return false;
}

namespace {

class TapDevice final : public usb::UsbDevice {
 public:
  TapDevice(std::shared_ptr<usb::UsbDevice> inner, std::shared_ptr<TapLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    TappedTransfer t;
    t.setup = setup;
    // Out data is copied before the transfer so the log holds what was sent; buffer must hold
    // wLength bytes.
    if (!setup.IsIn() && buffer != nullptr) t.data.assign(buffer, buffer + setup.wLength);
    usb::TransferResult result;
    bool notReady;
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      // The flag is read under the lock, but the transfer below runs outside it, so the log mutex
      // is not held while the inner device works.
      notReady = log_->resetNotReady && IsResetRequest(setup, buffer);
    }
    // A refused reset never reaches the inner device; the result is a default TransferResult with
    // only the outcome set.
    if (notReady)
      result.outcome = usb::TransferOutcome::NotReady;
    else
      result = inner_->ControlTransfer(setup, buffer, timeoutMs);
    t.outcome = result.outcome;
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->transfers.push_back(std::move(t));
    return result;
  }

 private:
  std::shared_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<TapLog> log_;
};

}  // namespace

// The node is ignored, so every device the tree hands out shares the one log.
std::shared_ptr<usb::UsbDevice> TapTree::WrapDevice(usb::DevInst, std::shared_ptr<usb::UsbDevice> device) {
  return std::make_shared<TapDevice>(std::move(device), log_);
}

sim::DeviceConfig AudioDevice(uint32_t port) {
  sim::DeviceConfig c;
  c.model = "QM840";
  c.function = sim::FunctionKind::Audio;
  c.port = port;
  return c;
}

sim::DeviceConfig VideoDevice(uint32_t port) {
  sim::DeviceConfig c = AudioDevice(port);
  c.function = sim::FunctionKind::Video;
  return c;
}

void BenchTest::SetUp() {
  clock_ = std::make_shared<platform::VirtualClock>();
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  bench_ = std::make_shared<sim::Bench>();
  tap_ = std::make_shared<TapLog>();
  test_support::ResetProcessState();
  diag::SetTraceObserver([this](const std::string& text) { traces_.push_back(text); });
}

void BenchTest::TearDown() {
  test_support::ResetProcessState();
  scopedClock_.reset();
}

int BenchTest::Add(sim::DeviceConfig config) { return bench_->AddDevice(config); }

void BenchTest::Install() {
  usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
  // Only the device tree is wrapped, so every device opened through the seam is tapped; hotplug
  // events pass straight through.
  usb::SetBackend(std::make_shared<TapTree>(backend.tree, tap_), backend.hotplug);
  protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
  protocol::Proxy().SetCommandMutex(platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName));
}

usb::DevInst BenchTest::FunctionNode(int device) {
  // The first matching node wins; 0 means the device has no such node.
  for (const sim::NodeInfo& n : bench_->Nodes())
    if (n.device == device && !n.usbDevice) return n.devInst;
  return 0;
}

usb::DevInst BenchTest::UsbDeviceNode(int device) {
  for (const sim::NodeInfo& n : bench_->Nodes())
    if (n.device == device && n.usbDevice) return n.devInst;
  return 0;
}

bool BenchTest::TraceHas(const std::string& line) const { return TraceCount(line) > 0; }

size_t TraceCount(const std::vector<std::string>& traces, const std::string& line) {
  // Counts whole-line matches only, so a line that merely contains the text does not count.
  return static_cast<size_t>(std::count(traces.begin(), traces.end(), line));
}

size_t BenchTest::TraceCount(const std::string& line) const { return device_test::TraceCount(traces_, line); }

}  // namespace device_test
