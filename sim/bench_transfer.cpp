// One control transfer to a bench device: the dispatch to its command unit
// or vendor requests, with the faults, the not-ready windows and the device
// time the bench models, and the transfer trace.
#include <algorithm>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/text_format.h"
#include "sim/bench_impl.h"
#include "sim/replay.h"
#include "sim/vendor_requests.h"

namespace sim {

namespace {

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Done: return "done";
    case Outcome::Stall: return "stall";
    case Outcome::Timeout: return "timeout";
    case Outcome::DeviceGone: return "gone";
    case Outcome::NotReady: return "notready";
  }
  return "?";
}

// "n type request value index length outcome [bytes sent] [t=ns]": the setup
// packet in hex, for a transfer to the device its first eight data bytes,
// which for a command block name the command, and with traceTimes the host
// time of the transfer. The prefix keeps the stamp apart from data bytes,
// which only some lines carry.
std::string TraceLine(uint32_t n, const Setup& setup, const uint8_t* buffer, Outcome outcome, bool withTime) {
  std::string line = platform::StrPrintf("%u %02X %02X %04X %04X %u %s", n, setup.bmRequestType, setup.bRequest, setup.wValue,
                            setup.wIndex, setup.wLength, OutcomeName(outcome));
  if (!setup.IsIn() && buffer && setup.wLength) {
    line += ' ';
    for (uint32_t i = 0; i < std::min<uint32_t>(setup.wLength, 8); ++i) line += platform::StrPrintf("%02X", buffer[i]);
  }
  if (withTime) line += platform::StrPrintf(" t=%llu", static_cast<unsigned long long>(HostMonotonicNs()));
  return line;
}

}  // namespace

Answer Bench::Impl::Dispatch(Device& d, const Setup& setup, uint8_t* buffer) {
  const uint8_t type = (setup.bmRequestType >> 5) & 0x03;
  if (type == 0) {  // standard requests
    switch (setup.bRequest) {
      case 0x06: {    // GET_DESCRIPTOR
        if (!setup.IsIn()) return Stalled();
        std::vector<uint8_t> desc;
        uint8_t kind = static_cast<uint8_t>(setup.wValue >> 8);
        if (kind == 1) desc = DeviceDescriptor(d.desc);
        else if (kind == 2) desc = ConfigurationDescriptor(d.desc);
        else if (kind == 3) desc = StringDescriptor(d.desc, static_cast<uint8_t>(setup.wValue & 0xFF));
        if (desc.empty()) return Stalled();
        uint32_t n = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(desc.size()));
        if (buffer) std::copy(desc.begin(), desc.begin() + n, buffer);
        return Answer{Outcome::Done, n, 0};
      }
      case 0x00:  // GET_STATUS
        if (buffer && setup.wLength >= 2) buffer[0] = buffer[1] = 0;
        return Answer{Outcome::Done, std::min<uint32_t>(setup.wLength, 2), 0};
      case 0x08:  // GET_CONFIGURATION
        if (buffer && setup.wLength >= 1) buffer[0] = 1;
        return Answer{Outcome::Done, std::min<uint32_t>(setup.wLength, 1), 0};
      case 0x01: case 0x03: case 0x09: case 0x0B:  // CLEAR/SET_FEATURE, SET_CONFIGURATION, SET_INTERFACE
        return Answer{Outcome::Done, 0, 0};
      default:
        return Stalled();
    }
  }
  if (type == 1) {
    if (!d.config.extUnit || !d.ext->Addresses(setup)) return Stalled();
    return d.ext->Transfer(setup, buffer);
  }
  if (type == 2) {
    VendorOptions opts{d.config.vendor, d.config.legacy};
    uint8_t status = d.ext->StatusCode();
    Answer a = VendorRequest(*d.chip, opts, setup, buffer, status);
    d.ext->SetStatusCode(status);
    return a;
  }
  return Stalled();
}

Answer Bench::Transfer(int device, uint32_t generation, const Setup& setup, uint8_t* buffer, uint32_t timeoutMs) {
  std::shared_ptr<Replay> replay;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (device >= 0 && static_cast<size_t>(device) < impl_->devices.size()) {
      replay = impl_->devices[static_cast<size_t>(device)]->config.replay;
    }
  }
  // A replay device answers every transfer from its capture, "gone" and
  // "not ready" included.
  if (replay) return replay->Transfer(generation, setup, buffer);
  std::vector<BenchEvent> events;
  Answer answer;
  uint64_t sleepMs = 0;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (device < 0 || static_cast<size_t>(device) >= impl_->devices.size()) return Answer{Outcome::DeviceGone, 0, 0};
    Device& d = *impl_->devices[static_cast<size_t>(device)];
    if (!d.present || d.generation != generation) return Answer{Outcome::DeviceGone, 0, 0};
    if (platform::CurrentClock().NowMs() < d.notReadyUntilMs) return Answer{Outcome::NotReady, 0, 0};
    ++d.transfers;
    ++d.unitTransfers;
    bool changed = false, reset = false;  // the storage changed; a reset was asked for
    const DeviceFaults& f = d.config.faults;
    if (f.failTransfer && d.unitTransfers == f.failTransfer) {
      answer.outcome = f.failOutcome;
      if (f.failOutcome == Outcome::DeviceGone) impl_->Detach(d, events);
      if (f.failOutcome == Outcome::Timeout) sleepMs = timeoutMs;
    } else {
      answer = impl_->Dispatch(d, setup, buffer);
      changed = impl_->TakeChanges(d);
      const uint64_t limitUs = static_cast<uint64_t>(timeoutMs) * 1000;
      uint64_t cost = answer.costUs == UINT64_MAX ? UINT64_MAX : answer.costUs + d.config.timing.transferUs;
      if (cost > limitUs) {
        // The request is cancelled after its time-out; the chip carries on.
        answer = Answer{Outcome::Timeout, 0, 0};
        impl_->deviceTimeUs += limitUs;
        d.deviceTimeUs += limitUs;
        sleepMs = timeoutMs;
      } else {
        impl_->deviceTimeUs += cost;
        d.deviceTimeUs += cost;
        d.sleepDebtUs += cost;
        sleepMs = d.sleepDebtUs / 1000;
        d.sleepDebtUs %= 1000;
      }
      if (auto request = d.chip->TakeResetRequest()) {
        reset = true;
        ++d.resets;
        impl_->Detach(d, events);
        uint32_t gen = d.generation;
        uint8_t opcode = request->opcode;
        std::weak_ptr<Impl> weak = impl_;
        d.reappear = platform::CurrentClock().Schedule(d.config.timing.reappearMs, [weak, device, gen, opcode] {
          auto impl = weak.lock();
          if (!impl) return;
          std::vector<BenchEvent> ev;
          {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (impl->closed) return;
            impl->Reappear(device, gen, opcode, ev);
          }
          impl->Notify(ev);
        });
      }
    }
    if (impl_->options.writeTrace) {
      d.trace.push_back(TraceLine(d.transfers, setup, buffer, answer.outcome, impl_->options.traceTimes));
    }
    if (f.removeAfter && d.unitTransfers >= f.removeAfter && d.present) impl_->Detach(d, events);
    if (d.line) {
      // A change keeps the unit, and so does every transfer, failed ones
      // included, of the run that changed it (its read-back, its search
      // after a reset) or to a unit no run has changed yet (the job opening
      // it). What another run does with a changed unit (a station's probes
      // while it waits for the next one, which meet stalls too) does not.
      SocketLine& line = *d.line;
      const bool change = changed || reset;
      const bool keeps = change || line.changedHere || !line.position.changed;
      if (change) line.changedHere = line.position.changed = true;
      if (reset) {
        // Off the bus inside a reset the unit is not taken out: its
        // re-appearance starts the countdown again.
        if (line.timer) platform::CurrentClock().Cancel(*line.timer);
        line.timer.reset();
        line.position.sinceHostMs = HostMonotonicMs() + d.config.timing.reappearMs;
      } else if (keeps) {
        impl_->RestartCountdown(device);
      }
    }
    // The storage file already holds this transfer's changes.
    // To the process, not this thread: the tool takes its stop signals on a
    // watcher thread of its own.
    if (f.killAfter && d.transfers == f.killAfter) ::kill(::getpid(), f.killSignal);
  }
  impl_->Notify(events);
  if (sleepMs) platform::CurrentClock().Sleep(static_cast<uint32_t>(std::min<uint64_t>(sleepMs, UINT32_MAX)));
  answer.costUs = 0;
  return answer;
}

}  // namespace sim
