// Events of the system: manual-reset (stays signalled until reset) and
// auto-reset (one waiter is released and the event resets), with timed waits
// measured on the process clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace platform {

class Event {
 public:
  explicit Event(bool manualReset, bool initialState = false)
      : manualReset_(manualReset), signalled_(initialState) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was signalled within timeoutMs (kInfinite: no
  // bound); an auto-reset event is then reset again.
  bool Wait(uint32_t timeoutMs);
  bool IsSet();

 private:
  const bool manualReset_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};

}  // namespace platform
