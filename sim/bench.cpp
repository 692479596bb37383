// The bench: its devices as configured, the chip behind each, and the
// queries its users make.
#include "sim/bench.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/text_format.h"
#include "platform/win32_error.h"
#include "sim/bench_impl.h"
#include "sim/descriptors.h"
#include "sim/ext_unit.h"
#include "sim/line.h"
#include "sim/persist.h"
#include "sim/replay.h"
#include "sim/storage_file.h"
#include "sim/vendor_requests.h"

namespace sim {

namespace {

// Time passes between runs of the tool only on a real clock: a virtual
// clock starts anew in every process.
bool ClockIsVirtual() { return dynamic_cast<platform::VirtualClock*>(&platform::CurrentClock()) != nullptr; }

}  // namespace

// The product text defaults to the model's name plus " Camera" or " Audio" by function, e.g. model
// QM840, audio, no Product key gives "QM840 Audio"; with an unknown model the name part is empty.
// Every other field is copied from the configuration as it stands.
DescriptorSetup DescriptorSetupOf(const DeviceConfig& config, uint16_t makerVid) {
  const ChipModel* model = FindChipModel(config.model);
  DescriptorSetup d;
  d.video = config.function == FunctionKind::Video;
  d.vid = config.vid;
  d.pid = config.pid;
  d.rev = config.rev;
  d.makerVid = makerVid;
  d.interfaceNumber = config.interfaceNumber;
  d.commandUnit = config.extUnit;
  d.secondUnit = config.secondUnit;
  d.manufacturer = config.manufacturer;
  d.product = !config.product.empty() ? config.product
                                      : std::string(model ? model->name : "") + (d.video ? " Camera" : " Audio");
  d.serial = config.serial;
  d.presented = config.descriptors;
  return d;
}

// The chip of the device as configured, with its command unit and
// descriptors: one for a plugged device, a fresh one for each unit of a line.
void Bench::Impl::BuildChip(Device& d) {
  // The chip starts from the configured ChipSetup; model and storage always come from the device's
  // own keys, and chipId replaces the setup's only when the configuration sets one.
  const DeviceConfig& config = d.config;
  const ChipModel* model = FindChipModel(config.model);
  ChipSetup setup = config.chip;
  setup.model = model;
  setup.storage = config.storage;
  if (config.chipId) setup.chipId = config.chipId;
  // The extension unit is built on the chip, so the old one goes before the chip it was built on
  // is replaced, and a new one is built on the new chip below.
  d.ext.reset();
  d.chip = std::make_unique<Chip>(setup);
  const bool video = config.function == FunctionKind::Video;
  ExtUnitOptions eo;
  // The command unit's id and interface follow the function unless a presented configuration
  // declares its own command unit, which then wins.
  eo.unitId = video ? kVideoCommandUnitId : kAudioCommandUnitId;
  eo.interfaceNumber = config.interfaceNumber;
  if (config.descriptors) {
    eo.unitId = config.descriptors->commandUnit;
    eo.interfaceNumber = config.descriptors->commandInterface.number;
  }
  eo.maxDataControlSize = config.maxDataControlSize;
  eo.getLenAnswer = config.faults.getLenAnswer;
  d.ext = std::make_unique<ExtUnit>(*d.chip, eo);
  d.desc = DescriptorSetupOf(config, options.makerVid);
  d.port = config.port;
  // A freshly built chip starts ready and with no transfers counted for its unit.
  d.notReadyUntilMs = 0;
  d.unitTransfers = 0;
}

Bench::Bench() : Bench(BenchOptions{}) {}

Bench::Bench(BenchOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  // The Impl keeps a handle to itself, set before BuildRoots runs, so code holding only the Impl
  // can reach the shared pointer.
  impl_->self = impl_;
  impl_->BuildRoots();
}

Bench::~Bench() { Close(); }

// Closing happens at most once: a second call, including the one from the destructor, returns true
// without saving again. Timers are cancelled under the lock, but Save runs after the lock is
// released.
bool Bench::Close(std::string* error) {
  {
    // A timer already firing waits for the lock, then finds the bench closed.
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (impl_->closed) return true;
    impl_->closed = true;
    for (auto& d : impl_->devices) {
      // Both pending reset re-appearances and line timers are cancelled, so no unit comes or goes
      // once the bench is closed.
      if (d->reappear) platform::CurrentClock().Cancel(*d->reappear);
      if (d->line && d->line->timer) platform::CurrentClock().Cancel(*d->line->timer);
    }
  }
  return Save(error);
}

const BenchOptions& Bench::Options() const { return impl_->options; }

int Bench::AddDevice(const DeviceConfig& requested) {
  // A presented configuration names the function and the control interface
  // the chip answers on.
  DeviceConfig config = requested;
  // A presented configuration overrides function, interface and command-unit keys whatever the
  // caller set, so later code sees one consistent configuration.
  if (config.descriptors) {
    config.function = config.descriptors->commandInterface.video ? FunctionKind::Video : FunctionKind::Audio;
    config.interfaceNumber = config.descriptors->commandInterface.number;
    config.extUnit = true;
    config.secondUnit = false;
  }
  // All argument checks run before anything is locked or changed, so a rejected configuration
  // leaves the bench untouched.
  if (!FindChipModel(config.model)) throw std::invalid_argument("unknown chip model \"" + config.model + "\"");
  if (config.line.units && config.replay) throw std::invalid_argument("a line socket cannot answer from a capture");
  if (config.line.units && config.faults.killAfter) throw std::invalid_argument("a line socket cannot kill the tool");
  if (config.line.units && !config.line.unplugAfterMs) throw std::invalid_argument("a line needs UnplugAfterMs > 0");
  std::vector<BenchEvent> events;
  int index;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    auto d = std::make_unique<Device>();
    d->config = config;
    index = static_cast<int>(impl_->devices.size());
    int64_t lineRemainingMs = 0;
    bool lineGoesOn = false, resumed = false;  // resumed: the unit of the last run is still in the socket
    if (config.line.units) {
      // The line stands where the last run left it, moved on by the time
      // that passed since (none on a virtual clock).
      d->line.emplace();
      d->line->socket = config;
      LinePosition& p = d->line->position;
      const int64_t now = HostMonotonicMs();
      p.sinceHostMs = now;
      // Without a state folder a line always starts fresh. ReadLineFile failing with an empty
      // error means no earlier position to resume; a non-empty error aborts AddDevice.
      if (!impl_->options.stateDir.empty()) {
        std::string error;
        const std::string path = impl_->options.stateDir + platform::StrPrintf("/Device%d.line", index);
        if (ReadLineFile(path, p, error)) {
          resumed = p.inSocket;
          // On a virtual clock the saved time is discarded, so AdvanceLine sees no time passed
          // since the last run.
          if (ClockIsVirtual()) p.sinceHostMs = now;
        } else if (!error.empty()) {
          throw std::runtime_error(error);
        }
      }
      const uint32_t lastUnit = p.unit;
      lineGoesOn = AdvanceLine(p, now, config.line, lineRemainingMs);
      // The unit counts as resumed only if the unit left in the socket is still there after
      // advancing; if the line moved on to another unit, that unit gets fresh storage.
      resumed = resumed && p.inSocket && p.unit == lastUnit;
      // From here the device carries the current unit's configuration, faults included, not the
      // socket's.
      d->config = UnitConfig(config, p.unit);
    }
    impl_->BuildChip(*d);
    impl_->devices.push_back(std::move(d));
    Device& dev = *impl_->devices.back();
    try {
      // Storage is loaded only for a device actually on the bus; the third argument is true for a
      // line unit other than the one the last run left in the socket.
      if (!dev.line || dev.line->position.inSocket) impl_->LoadStorage(index, dev, dev.line && !resumed);
    } catch (...) {
      // A device whose storage cannot be loaded is removed again before the exception leaves, so
      // its index is never handed out and DeviceCount is unchanged.
      impl_->devices.pop_back();
      throw;
    }
    if (!dev.line || dev.line->position.inSocket) impl_->Attach(index, events);
    if (dev.line) {
      // The remaining time is clamped into the timer's 32-bit range, e.g. a negative remainder
      // starts a zero-length timer.
      if (lineGoesOn) impl_->StartLineTimer(index, static_cast<uint32_t>(std::clamp<int64_t>(lineRemainingMs, 0, UINT32_MAX)));
      impl_->WriteLine(index);
    }
  }
  // Events gathered under the lock are delivered only after it is released, so handlers may call
  // back into the bench.
  impl_->Notify(events);
  if (config.replay) {
    // The replay callback holds only a weak handle: once the bench is gone, later capture events
    // are ignored. Names from the capture are applied under the lock, but plugging and unplugging
    // run outside it.
    std::weak_ptr<Impl> weak = impl_;
    config.replay->Bind([weak, index](bool present, const usb::capture::DeviceLine* names) {
      auto impl = weak.lock();
      if (!impl) return;
      if (names) {
        std::lock_guard<std::mutex> g(impl->mutex);
        Replay::ApplyNames(*names, impl->devices.at(static_cast<size_t>(index))->config);
      }
      present ? PlugDevice(*impl, index) : UnplugDevice(*impl, index);
    });
  }
  return index;
}

size_t Bench::DeviceCount() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.size();
}

DeviceConfig Bench::Config(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->config;
}

// Takes no lock, unlike the other queries; the returned chip is replaced whenever a line unit
// arrives.
Chip& Bench::GetChip(int index) { return *impl_->devices.at(static_cast<size_t>(index))->chip; }

void Bench::Plug(int index) { PlugDevice(*impl_, index); }

void Bench::Unplug(int index) { UnplugDevice(*impl_, index); }

bool Bench::IsPresent(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->present;
}

uint32_t Bench::Generation(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->generation;
}

uint32_t Bench::TransferCount(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->transfers;
}

std::string Bench::PdoName(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  // The function node may be absent (device unplugged), which yields an empty name instead of an
  // error.
  auto it = impl_->nodes.find(d.functionNode);
  return it == impl_->nodes.end() ? std::string() : it->second.pdoName;
}

uint32_t Bench::UnitsArrived(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  // Devices that are not line sockets report 0 for every line count.
  return d.line ? d.line->position.unit : 0;
}

uint32_t Bench::UnitsDone(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  return d.line ? d.line->position.UnitsDone() : 0;
}

uint32_t Bench::UnitInSocket(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  // An empty socket reports 0 even though units have already arrived.
  return d.line && d.line->position.inSocket ? d.line->position.unit : 0;
}

uint64_t Bench::DeviceTimeUs() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->deviceTimeUs;
}

int Bench::Subscribe(Handler handler) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  int token = impl_->nextToken++;
  impl_->handlers[token] = std::move(handler);
  return token;
}

void Bench::Unsubscribe(int token) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->handlers.erase(token);
}

}  // namespace sim
