// Line sockets: a unit in the socket until the operator takes it out, the
// gap, the next unit with blank storage and its own faults.
#include "platform/clock.h"
#include "platform/text_format.h"
#include "sim/bench_impl.h"
#include "sim/persist.h"

namespace sim {

DeviceConfig UnitConfig(const DeviceConfig& socket, uint32_t unit) {
  DeviceConfig c = socket;
  auto it = socket.line.unitFaults.find(unit);
  if (it != socket.line.unitFaults.end()) {
    c.faults = it->second.device;
    c.chip.faults = it->second.chip;
    c.chip.signatureResult = it->second.signatureResult;
  }
  return c;
}

void Bench::Impl::StartLineTimer(int index, uint32_t ms) {
  SocketLine& line = *devices[static_cast<size_t>(index)]->line;
  if (line.timer) platform::CurrentClock().Cancel(*line.timer);
  const bool arrival = !line.position.inSocket;
  std::weak_ptr<Impl> weak = self;
  line.timer = platform::CurrentClock().Schedule(ms, [weak, index, arrival] {
    auto impl = weak.lock();
    if (!impl) return;
    std::vector<BenchEvent> events;
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      if (impl->closed) return;
      impl->devices[static_cast<size_t>(index)]->line->timer.reset();
      arrival ? impl->UnitArrives(index, events) : impl->TakeOut(index, events);
    }
    impl->Notify(events);
  });
}

// The unit was changed (or arrived, or came back from a reset): it stays
// in the socket UnplugAfterMs from now.
void Bench::Impl::RestartCountdown(int index) {
  Device& d = *devices[static_cast<size_t>(index)];
  if (!d.line || !d.line->position.inSocket) return;
  d.line->position.sinceHostMs = HostMonotonicMs();
  StartLineTimer(index, d.config.line.unplugAfterMs);
}

// The operator takes the unit out: off the bus if it is on it, its storage
// written to its file at once, and the next unit on its way.
void Bench::Impl::TakeOut(int index, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  SocketLine& line = *d.line;
  if (!line.position.inSocket) return;
  if (d.reappear) platform::CurrentClock().Cancel(*d.reappear);
  d.reappear.reset();
  Detach(d, events);
  if (!options.stateDir.empty()) {
    std::string error;
    if (d.file) {
      TakeChanges(d);
      if (!d.file->Sync(&error)) NoteWriteError(error);
    } else if (!WriteFileAtomic(StatePath(index), d.chip->StorageBytes(), &error)) {
      NoteWriteError(error);
    }
  }
  d.file.reset();
  line.position.inSocket = false;
  line.position.sinceHostMs = HostMonotonicMs();
  if (line.position.unit < line.socket.line.units) StartLineTimer(index, line.socket.line.unitGapMs);
  WriteLine(index);
}

// The next unit arrives: a fresh chip with blank storage and its own
// faults, powered up, on the bus as a new enumeration.
void Bench::Impl::UnitArrives(int index, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  SocketLine& line = *d.line;
  if (line.position.inSocket || line.position.unit >= line.socket.line.units) return;
  ++line.position.unit;
  line.position.inSocket = true;
  line.position.changed = line.changedHere = false;
  d.config = UnitConfig(line.socket, line.position.unit);
  BuildChip(d);
  try {
    LoadStorage(index, d, true);
  } catch (const std::runtime_error& e) {
    NoteWriteError(e.what());
  }
  Attach(index, events);
  RestartCountdown(index);
  WriteLine(index);
}

void Bench::Impl::WriteLine(int index) {
  if (options.stateDir.empty()) return;
  std::string error;
  const std::string path = options.stateDir + platform::StrPrintf("/Device%d.line", index);
  if (!WriteLineFile(path, devices[static_cast<size_t>(index)]->line->position, &error)) NoteWriteError(error);
}

}  // namespace sim
