// Time for the whole system: tick count, sleeps, timed waits and local time.
//
// Every wait of the tool and of the chip emulator goes through the one
// process-wide clock. Production runs on RealClock; tests and the virtual
// bench install a VirtualClock, on which a sleep advances time at once and the
// emulator's scheduled events (a device leaving the bus, re-appearing, an
// erase finishing) fire in time order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

class Clock {
 public:
  using Callback = std::function<void()>;
  using TimerId = uint64_t;

  virtual ~Clock() = default;

  // Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
  uint32_t TickCount() { return static_cast<uint32_t>(NowMs()); }
  // Monotonic milliseconds (no wrap).
  virtual uint64_t NowMs() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual LocalTime Now() = 0;

  // Runs cb once the clock has reached NowMs() + delayMs. On the real clock a
  // timer thread calls it; on the virtual clock it fires while some thread's
  // sleep or wait moves time past it.
  virtual TimerId Schedule(uint32_t delayMs, Callback cb) = 0;
  // Returns true when the callback had not yet run and now never will.
  virtual bool Cancel(TimerId id) = 0;

  // Waits until ready() holds or timeoutMs passes (kInfinite: no bound).
  // `lock` guards the state ready() reads and is held when ready() runs; cv is
  // notified by whoever changes that state. Returns ready().
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       uint32_t timeoutMs, const std::function<bool()>& ready) = 0;
};

// Wall-clock time, real sleeps, a timer thread for scheduled callbacks.
class RealClock final : public Clock {
 public:
  RealClock();
  ~RealClock() override;
  uint64_t NowMs() override;
  void Sleep(uint32_t ms) override;
  LocalTime Now() override;
  TimerId Schedule(uint32_t delayMs, Callback cb) override;
  bool Cancel(TimerId id) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
               const std::function<bool()>& ready) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Time that moves only when a thread sleeps or waits (or a test calls
// Advance). Sleeping moves time forward at once, firing due callbacks in time
// order (ties in scheduling order). A bounded wait whose condition is not met
// gives other threads a short real-time slice to meet it, then moves time to
// each due callback in turn and finally to its deadline.
class VirtualClock final : public Clock {
 public:
  // startMs: the tick count at creation; localStart: the local time then.
  explicit VirtualClock(uint64_t startMs = 1000000, LocalTime localStart = {2024, 3, 3, 10, 5, 7, 0});
  uint64_t NowMs() override;
  void Sleep(uint32_t ms) override;
  LocalTime Now() override;
  TimerId Schedule(uint32_t delayMs, Callback cb) override;
  bool Cancel(TimerId id) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
               const std::function<bool()>& ready) override;

  // Moves time forward by ms, firing due callbacks. Same as Sleep.
  void Advance(uint64_t ms);
  // Moves time to the next scheduled callback and fires it; false when none.
  bool RunNext();
  size_t PendingCount();

 private:
  struct Timer {
    uint64_t due;
    TimerId id;
    Callback cb;
  };
  // Fires every callback due at or before `target`, then sets time to target.
  void AdvanceTo(uint64_t target);

  std::mutex mutex_;
  uint64_t now_;
  uint64_t start_;
  LocalTime localStart_;
  TimerId nextId_ = 1;
  std::vector<Timer> timers_;  // unsorted; small
};

// The process-wide clock (a RealClock until replaced).
Clock& CurrentClock();
// Installs a clock for the whole process; returns the previous one. Tests use
// ScopedClock instead.
std::shared_ptr<Clock> SetCurrentClock(std::shared_ptr<Clock> clock);

class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(SetCurrentClock(std::move(clock))) {}
  ~ScopedClock() { SetCurrentClock(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

// Shorthands for the system's own words.
inline uint32_t GetTickCount() { return CurrentClock().TickCount(); }
inline void Sleep(uint32_t ms) { CurrentClock().Sleep(ms); }

}  // namespace platform
