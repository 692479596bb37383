// A bench device that answers from a capture (docs/capture.md) instead of a
// chip model: it is plugged in as the recorded device was named, leaves and
// comes back where the capture says it did, and answers each transfer with
// the recorded outcome and data for as long as the tool sends the transfer
// the capture holds next. The first transfer that differs fails (a stall, as
// does every one after it) and is reported on standard error and in the
// device's statistics: its number, what the capture expected, what was sent.
//
// Time: each transfer takes its recorded duration on the process clock, and
// an arrival or removal recorded between two transfers happens as long after
// the first one's end as it did in the recording, and by the time the second
// is sent at the latest, whatever the clock says.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/bench.h"
#include "wire/capture_format.h"

namespace sim {

class Replay : public std::enable_shared_from_this<Replay> {
 public:
  // Reads device `device` of a capture (0: the first one it names) and sets
  // the device's place and names in `config`. Null with `error` when the
  // file cannot be read, has no such device, or was recorded without data.
  static std::shared_ptr<Replay> Load(const std::string& path, uint32_t device, DeviceConfig& config,
                                      std::string& error);
  ~Replay();

  // The device's place and names as a device line gives them; the chip
  // model behind a replay device is never asked.
  static void ApplyNames(const usb::capture::DeviceLine& line, DeviceConfig& config);

  // How the bench takes the device off the bus and back; an arrival may
  // come with other names (VID, PID, place) the device came back under.
  using PresenceFn = std::function<void(bool present, const usb::capture::DeviceLine* names)>;
  // The bench hands it over once the device has been plugged in.
  void Bind(PresenceFn setPresent);

  // One transfer to the device as enumerated in `generation` (the bench's
  // count, 1 after it was added).
  Answer Transfer(uint32_t generation, const Setup& setup, uint8_t* buffer);

  // "Key=value" lines for the device's statistics.
  std::string StatsText() const;
  // The report of the first difference, "" while there is none.
  std::string Mismatch() const;

 private:
  struct Change {
    bool arrival = false;
    std::optional<usb::capture::DeviceLine> names;  // an arrival under other names
  };

  Replay() = default;
  // The next arrival or removal before the next transfer, if any.
  const usb::capture::EventLine* NextEvent() const;
  // Arrivals and removals due up to recorded time `upToMs` from `next_` on
  // (all when upToMs is empty), stopping at the next transfer.
  std::vector<Change> TakeEvents(std::optional<uint64_t> upToMs);
  // Schedules the next recorded event, `fromMs` being the recorded time that
  // corresponds to the clock's now.
  void ScheduleNext(uint64_t fromMs);
  void Fire(platform::Clock::TimerId id);
  void CancelTimer();
  void Apply(const std::vector<Change>& changes);
  void Fail(uint32_t number, const std::string& expected, const std::string& sent);

  std::string path_;
  std::vector<usb::capture::Record> records_;  // this device's events and transfers
  uint32_t enumerationOffset_ = 0;             // 1 when the device was absent at the start
  PresenceFn setPresent_;

  mutable std::mutex mutex_;
  size_t next_ = 0;    // the first record not yet used
  uint32_t sent_ = 0;  // transfers the tool sent
  std::optional<platform::Clock::TimerId> timer_;
  std::optional<usb::capture::DeviceLine> renamed_;  // names read for the next arrival
  std::string mismatch_;
  std::string expected_, sentText_;
  uint32_t mismatchNumber_ = 0;
};

}  // namespace sim
