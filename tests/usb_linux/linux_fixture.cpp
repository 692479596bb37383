/*
 * Runs each test against the process's real Linux USB backend, fed by an emulated bench. SetUp
 * installs a virtual clock, a fresh bench and a trace collector. Tests then Add devices and call
 * Start, which mirrors the bench into a usbfs testbed, builds the backend on it, installs it and
 * opens the proxy driver. Hot-plug and message callbacks come from the backend's own threads, so
 * they append under mutex_ for Events and Messages to read. TearDown undoes this in reverse order:
 * process state, subscription, backend, testbed and finally the clock.
 */
#include "linux_fixture.h"

#include <algorithm>
#include <chrono>

#include "device/enumeration.h"
#include "device/session.h"
#include "diag/trace_observer.h"
#include "driver/proxy_driver.h"
#include "platform/named_mutex.h"
#include "protocol/proxy_connection.h"
#include "support/process_reset.h"

namespace usb_linux_test {

sim::DeviceConfig AudioDevice(uint32_t port) {
  sim::DeviceConfig c;
  c.model = "QM840";
  c.function = sim::FunctionKind::Audio;
  c.port = port;
  return c;
}

// Built on AudioDevice, so both functions share the model and port rules and differ only in the
// function.
sim::DeviceConfig VideoDevice(uint32_t port) {
  sim::DeviceConfig c = AudioDevice(port);
  c.function = sim::FunctionKind::Video;
  return c;
}

void LinuxBench::SetUp() {
  clock_ = std::make_shared<platform::VirtualClock>();
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  bench_ = std::make_shared<sim::Bench>();
  // Clears process-wide state left by an earlier test before this test installs its own.
  test_support::ResetProcessState();
  diag::SetTraceObserver([this](const std::string& text) { traces_.push_back(text); });
}

void LinuxBench::TearDown() {
  // The programmer closes its session before the backend goes.
  test_support::ResetProcessState();
  // Unsubscribing before the backend is dropped stops hot-plug callbacks from reaching events_ and
  // cv_ during teardown.
  if (backend_.hotplug) backend_.hotplug->Unsubscribe(token_);
  backend_ = {};  // the libusb context ends before the testbed goes
  usbfs_.reset();
  scopedClock_.reset();
}

int LinuxBench::Add(sim::DeviceConfig config) { return bench_->AddDevice(config); }

void LinuxBench::Start() {
  // The testbed is built from the devices added so far, before the backend is made on top of it.
  usbfs_ = std::make_unique<UsbfsBench>(bench_);
  std::string error;
  backend_ = usb::linux_backend::MakeBackend(error);
  // On failure, ASSERT_TRUE returns from Start with the backend's error text.
  ASSERT_TRUE(backend_.tree) << error;
  backend_.tree->SetMessageSink([this](const std::string& text) {
    std::lock_guard<std::mutex> g(mutex_);
    messages_.push_back(text);
  });
  // The token is kept for the Unsubscribe in TearDown. notify_all wakes Events as soon as a new
  // event is stored.
  token_ = backend_.hotplug->Subscribe([this](const usb::HotplugEvent& e) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  });
  usb::SetBackend(backend_.tree, backend_.hotplug);
  protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
  protocol::Proxy().SetCommandMutex(platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName));
}

std::vector<usb::DevInst> LinuxBench::Members(const std::string& className) {
  std::vector<usb::DevInst> out;
  EXPECT_EQ(usb::CurrentDeviceTree()->ClassMembers(className, out), 0u);
  return out;
}

std::string LinuxBench::InstanceId(usb::DevInst node) {
  std::string id;
  usb::CurrentDeviceTree()->GetInstanceId(node, id);
  return id;
}

std::string LinuxBench::Property(usb::DevInst node, usb::Property prop) {
  std::string text;
  usb::CurrentDeviceTree()->GetProperty(node, prop, text);
  return text;
}

usb::DevInst LinuxBench::Parent(usb::DevInst node) {
  usb::DevInst parent = 0;
  usb::CurrentDeviceTree()->GetParent(node, parent);
  return parent;
}

std::vector<usb::HotplugEvent> LinuxBench::Events(size_t count) {
  std::unique_lock<std::mutex> g(mutex_);
  // Generous bound: the monitor thread may be slow on a loaded machine; the
  // wait ends as soon as the events are there.
  cv_.wait_for(g, std::chrono::seconds(15), [&] { return events_.size() >= count; });
  // Whether the wait met count or timed out, every event collected so far is returned, so callers
  // check the contents themselves. A count of 0 returns at once.
  return events_;
}

std::vector<std::string> LinuxBench::Messages() {
  std::lock_guard<std::mutex> g(mutex_);
  return messages_;
}

// Matches whole trace lines only, including any trailing newline.
bool LinuxBench::TraceHas(const std::string& line) const {
  return std::find(traces_.begin(), traces_.end(), line) != traces_.end();
}

}  // namespace usb_linux_test
