/*
 * Acts as a device by replaying one device's part of a recorded capture. Load selects the records,
 * and Bind attaches the presence callback and applies what was present from the start. Transfer
 * checks each transfer the tool sends against the next recorded one and answers with the recorded
 * outcome and data after the recorded duration. Arrivals and removals between transfers are
 * delivered either by a timer or by the transfer that overtakes them. next_, timer_, renamed_ and
 * the mismatch fields are shared under mutex_, while setPresent_ is always called with the lock
 * released. After the first mismatch every later transfer stalls.
 */
#include "sim/replay.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim {

namespace cap = usb::capture;

namespace {

// Any value outside the switch becomes Stall.
Outcome FromTransferOutcome(usb::TransferOutcome o) {
  switch (o) {
    case usb::TransferOutcome::Done:
      return Outcome::Done;
    case usb::TransferOutcome::Stall:
      return Outcome::Stall;
    case usb::TransferOutcome::Timeout:
      return Outcome::Timeout;
    case usb::TransferOutcome::DeviceGone:
      return Outcome::DeviceGone;
    case usb::TransferOutcome::NotReady:
      return Outcome::NotReady;
  }
  return Outcome::Stall;
}

}  // namespace

void Replay::ApplyNames(const cap::DeviceLine& d, DeviceConfig& c) {
  c.vid = d.vid;
  c.pid = d.pid;
  c.serial = d.serial;
  c.usb2 = d.usb2;
  c.hubPort = d.hubPort;
  // Port 0 becomes 1. The "Image" and "Camera" classes make a video function and anything else
  // audio, and only "Camera" is kept as the setup class.
  c.port = d.port ? d.port : 1;
  c.interfaceNumber = static_cast<uint8_t>(d.interfaceNumber);
  const bool video = d.className == "Image" || d.className == "Camera";
  c.function = video ? FunctionKind::Video : FunctionKind::Audio;
  c.setupClass = d.className == "Camera" ? "Camera" : "";
  c.hasFriendlyName = d.friendlyName.has_value();
  c.friendlyName = d.friendlyName.value_or("");
}

std::shared_ptr<Replay> Replay::Load(const std::string& path, uint32_t device, DeviceConfig& config,
                                     std::string& error) {
  cap::Capture capture;
  if (!cap::ReadCapture(path, capture, error)) return nullptr;
  // Rejected because a replay must hand back the recorded data bytes.
  if (!capture.payloads) {
    error = path + ": recorded without its data payloads; such a capture can be compared, not replayed";
    return nullptr;
  }
  std::shared_ptr<Replay> r(new Replay);
  r->path_ = path;
  const cap::DeviceLine* identity = nullptr;
  for (const cap::Record& rec : capture.records) {
    if (rec.kind != cap::Record::Device) continue;
    // Device 0 means the first device line in the capture.
    if (device == 0) device = rec.device.device;
    if (rec.device.device == device) {
      identity = &rec.device;
      break;
    }
  }
  if (!identity) {
    error = path + ": no device " + (device ? std::to_string(device) : std::string("at all")) + " in the capture";
    return nullptr;
  }
  ApplyNames(*identity, config);
  // Keeps this device's events and transfers, plus its later device lines, which only rename it.
  // The identity line is left out.
  for (const cap::Record& rec : capture.records) {
    if ((rec.kind == cap::Record::Event && rec.event.device == device) ||
        (rec.kind == cap::Record::Device && rec.device.device == device && &rec.device != identity) ||
        (rec.kind == cap::Record::Transfer && rec.transfer.device == device)) {
      r->records_.push_back(rec);
    }
  }
  // A device that arrives before it is first used was not there at the start.
  for (const cap::Record& rec : r->records_) {
    if (rec.kind == cap::Record::Device) continue;
    // With an offset of 1, each recorded enumeration number is shifted by one when Transfer
    // compares generations.
    r->enumerationOffset_ = rec.kind == cap::Record::Event && rec.event.arrival ? 1 : 0;
    break;
  }
  return r;
}

Replay::~Replay() { CancelTimer(); }

void Replay::Bind(PresenceFn setPresent) {
  std::vector<Change> now;
  {
    std::lock_guard<std::mutex> g(mutex_);
    setPresent_ = std::move(setPresent);
    // When the device arrives later, it is first reported absent.
    if (enumerationOffset_) now.push_back({false, std::nullopt});
    // What was there from the start of the recording is there now.
    std::vector<Change> due = TakeEvents(0);
    now.insert(now.end(), due.begin(), due.end());
    ScheduleNext(0);
  }
  // Changes are applied after the lock is released.
  Apply(now);
}

// Looks only as far as the next transfer, so events after a transfer wait until Transfer has
// passed it. Null when a transfer or the end comes first.
const cap::EventLine* Replay::NextEvent() const {
  for (size_t i = next_; i < records_.size() && records_[i].kind != cap::Record::Transfer; ++i) {
    if (records_[i].kind == cap::Record::Event) return &records_[i].event;
  }
  return nullptr;
}

// Consumes the events up to upToMs, or, with no limit, all of them before the next transfer.
std::vector<Replay::Change> Replay::TakeEvents(std::optional<uint64_t> upToMs) {
  std::vector<Change> out;
  for (const cap::EventLine* e = NextEvent(); e && (!upToMs || e->timeMs <= *upToMs); e = NextEvent()) {
    // A device line before an arrival names the device as it came back.
    for (; records_[next_].kind == cap::Record::Device; ++next_) renamed_ = records_[next_].device;
    ++next_;
    // An arrival takes the last device line seen as its names and clears it; a removal carries
    // none.
    out.push_back({e->arrival, e->arrival ? std::exchange(renamed_, std::nullopt) : std::nullopt});
  }
  return out;
}

void Replay::ScheduleNext(uint64_t fromMs) {
  const cap::EventLine* e = NextEvent();
  if (!e) return;
  const uint64_t at = e->timeMs;
  // Overdue events get no delay. An event at 1200 scheduled from 1000 waits 200 ms.
  const uint64_t delay = at > fromMs ? at - fromMs : 0;
  std::weak_ptr<Replay> weak = weak_from_this();
  // The id is only known once scheduled: the callback looks it up by value.
  auto id = std::make_shared<platform::Clock::TimerId>(0);
  // The delay is capped at UINT32_MAX. The weak pointer turns the callback into a no-op once the
  // replay is gone.
  timer_ = platform::CurrentClock().Schedule(static_cast<uint32_t>(std::min<uint64_t>(delay, UINT32_MAX)), [weak, id] {
    if (auto r = weak.lock()) r->Fire(*id);
  });
  *id = *timer_;
}

void Replay::Fire(platform::Clock::TimerId id) {
  std::vector<Change> events;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!timer_ || *timer_ != id) return;  // cancelled: a transfer took these events over
    timer_.reset();
    const cap::EventLine* e = NextEvent();
    if (!e) return;
    const uint64_t at = e->timeMs;
    // Takes every event due by the first one's time and schedules the next from there. Events at
    // 500, 500 and 900 fire two at once, then wait 400 ms.
    events = TakeEvents(at);
    ScheduleNext(at);
  }
  Apply(events);
}

void Replay::CancelTimer() {
  if (timer_) platform::CurrentClock().Cancel(*timer_);
  timer_.reset();
}

void Replay::Apply(const std::vector<Change>& changes) {
  // Before Bind, changes are dropped.
  if (!setPresent_) return;
  for (const Change& c : changes) setPresent_(c.arrival, c.names ? &*c.names : nullptr);
}

void Replay::Fail(uint32_t number, const std::string& expected, const std::string& sent) {
  // Records the first mismatch and prints it. From then on Transfer stalls at its mismatch check.
  mismatchNumber_ = number;
  expected_ = expected;
  sentText_ = sent;
  mismatch_ = "transfer " + std::to_string(number) + ": the capture expected " + expected + ", the tool sent " + sent;
  std::fprintf(stderr, "bench: replay of %s: %s\n", path_.c_str(), mismatch_.c_str());
}

Answer Replay::Transfer(uint32_t generation, const Setup& setup, uint8_t* buffer) {
  cap::TransferLine sent;
  sent.setup = usb::SetupPacket{setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength};
  // OUT data is taken from the buffer, or is wLength zeros when there is no buffer, so the
  // comparison still sees a length.
  if (!setup.IsIn() && setup.wLength) {
    if (buffer)
      sent.sent.assign(buffer, buffer + setup.wLength);
    else
      sent.sent.assign(setup.wLength, 0);
  }

  std::unique_lock<std::mutex> lock(mutex_);
  const uint32_t number = ++sent_;
  // The counter still advances after a mismatch, so StatsText counts every transfer.
  if (!mismatch_.empty()) return Stalled();
  // The timer is cancelled because this transfer now delivers the pending events itself.
  CancelTimer();
  size_t k = next_;
  while (k < records_.size() && records_[k].kind != cap::Record::Transfer) ++k;
  if (k == records_.size()) {
    Fail(number, "the end of the capture", cap::DescribeTransfer(sent));
    return Stalled();
  }
  const cap::TransferLine& want = records_[k].transfer;
  // What happened before the tool sent this transfer has happened now.
  std::vector<Change> before = TakeEvents(want.timeMs);

  std::string expectedText = cap::DescribeTransfer(want), sentText = cap::DescribeTransfer(sent);
  const bool sameSetup = want.setup.bmRequestType == setup.bmRequestType && want.setup.bRequest == setup.bRequest &&
                         want.setup.wValue == setup.wValue && want.setup.wIndex == setup.wIndex &&
                         want.setup.wLength == setup.wLength;
  // Sent data is compared only when the capture kept it.
  bool same = sameSetup && (!want.sentKept || want.sent == sent.sent);
  // Data that differs past the bytes shown is named by its offset.
  if (sameSetup && want.sentKept && want.sent != sent.sent) {
    auto at = std::mismatch(want.sent.begin(), want.sent.end(), sent.sent.begin());
    sentText += " (differs from byte " + std::to_string(at.first - want.sent.begin()) + ")";
  }
  // A recorded enumeration of 1 with an offset of 1 expects generation 2.
  const uint32_t wantGeneration = want.enumeration + enumerationOffset_;
  if (same && generation != wantGeneration) {
    same = false;
    expectedText += " to enumeration " + std::to_string(wantGeneration);
    sentText += " to enumeration " + std::to_string(generation);
  }
  if (!same) {
    Fail(number, expectedText, sentText);
    lock.unlock();
    // The events before the transfer are still applied on a mismatch.
    Apply(before);
    return Stalled();
  }

  Answer answer{FromTransferOutcome(want.outcome), want.length, 0};
  // Copies the recorded bytes, at most the recorded length.
  if (setup.IsIn() && buffer && want.length) {
    std::copy(want.received.begin(), want.received.begin() + std::min<size_t>(want.received.size(), want.length),
              buffer);
  }
  const uint64_t duration = want.durationMs;
  const uint64_t endMs = want.timeMs + duration;
  lock.unlock();

  Apply(before);
  // The lock is released for the sleep, so StatsText and Mismatch do not wait on it.
  if (duration) platform::CurrentClock().Sleep(static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX)));

  std::vector<Change> after;
  lock.lock();
  // Events recorded while the transfer ran, then those due when it ended.
  after = TakeEvents(std::nullopt);
  // next_ passes the transfer only after the events before it are taken; then come the events due
  // by its end.
  next_ = k + 1;
  std::vector<Change> due = TakeEvents(endMs);
  after.insert(after.end(), due.begin(), due.end());
  ScheduleNext(endMs);
  lock.unlock();
  Apply(after);
  return answer;
}

std::string Replay::StatsText() const {
  std::lock_guard<std::mutex> g(mutex_);
  size_t left = 0;
  // Counts the recorded transfers not yet matched.
  for (size_t i = next_; i < records_.size(); ++i) left += records_[i].kind == cap::Record::Transfer;
  std::string text = "ReplayTransfers=" + std::to_string(sent_) + "\nReplayLeft=" + std::to_string(left) + "\n";
  if (!mismatch_.empty()) {
    text += "ReplayMismatch=" + std::to_string(mismatchNumber_) + "\nReplayExpected=" + expected_ +
            "\nReplaySent=" + sentText_ + "\n";
  }
  return text;
}

std::string Replay::Mismatch() const {
  std::lock_guard<std::mutex> g(mutex_);
  return mismatch_;
}

}  // namespace sim
