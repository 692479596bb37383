/*
 * Supplies time, sleeping and one-shot timers through two clocks and a swappable process-wide one.
 * RealClock reads the steady clock, sleeps for real, and fires timers on a worker thread started
 * by the first Schedule. VirtualClock moves only when Sleep, Advance, AdvanceTo or RunNext is
 * called, and fires due timers on the calling thread, so tests need no real waits. CurrentClock
 * and SetCurrentClock hand out the current clock, which is a RealClock until another is set.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <thread>

namespace platform {

// ---------------------------------------------------------------- RealClock

struct RealClock::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  // Keyed by due time in milliseconds. Equal keys stay in insertion order, so timers due together
  // fire in the order they were scheduled.
  std::multimap<uint64_t, std::pair<TimerId, Callback>> timers;
  TimerId nextId = 1;
  bool stop = false;
  std::thread thread;  // started on first Schedule
};

RealClock::RealClock() : impl_(std::make_unique<Impl>()) {}

// stop is set under the lock so the worker cannot miss the notify. Timers still pending are
// dropped, and join waits for any callback that is running.
RealClock::~RealClock() {
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint64_t RealClock::NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LocalTime RealClock::Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.milliseconds = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return lt;
}

Clock::TimerId RealClock::Schedule(uint32_t delayMs, Callback cb) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  TimerId id = impl_->nextId++;
  impl_->timers.emplace(NowMs() + delayMs, std::make_pair(id, std::move(cb)));
  if (!impl_->thread.joinable()) {
    // The worker re-checks after every wake because Schedule and Cancel can change the earliest
    // timer. The callback runs without the lock, so it may schedule or cancel.
    impl_->thread = std::thread([this] {
      std::unique_lock<std::mutex> lk(impl_->mutex);
      while (!impl_->stop) {
        if (impl_->timers.empty()) {
          impl_->cv.wait(lk);
          continue;
        }
        auto first = impl_->timers.begin();
        uint64_t now = NowMs();
        if (first->first > now) {
          impl_->cv.wait_for(lk, std::chrono::milliseconds(first->first - now));
          continue;
        }
        Callback fire = std::move(first->second.second);
        impl_->timers.erase(first);
        lk.unlock();
        fire();
        lk.lock();
      }
    });
  }
  // Wakes the worker so that a timer earlier than the one it is waiting for is honoured.
  impl_->cv.notify_all();
  return id;
}

bool RealClock::Cancel(TimerId id) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  // False when the timer has already fired or the id is unknown.
  for (auto it = impl_->timers.begin(); it != impl_->timers.end(); ++it) {
    if (it->second.first == id) {
      impl_->timers.erase(it);
      return true;
    }
  }
  return false;
}

bool RealClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                        const std::function<bool()>& ready) {
  if (timeoutMs == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

// ------------------------------------------------------------- VirtualClock

VirtualClock::VirtualClock(uint64_t startMs, LocalTime localStart)
    : now_(startMs), start_(startMs), localStart_(localStart) {}

uint64_t VirtualClock::NowMs() {
  std::lock_guard<std::mutex> g(mutex_);
  return now_;
}

void VirtualClock::Sleep(uint32_t ms) { Advance(ms); }

void VirtualClock::Advance(uint64_t ms) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> g(mutex_);
    target = now_ + ms;
  }
  AdvanceTo(target);
}

// Picks the earliest timer (lower id first on a tie), sets now to its due time so the callback
// sees that time, fires it, and repeats. Timers added by callbacks are caught too, and time never
// moves back. For example, with now at 0 and timers at 5 and 10, AdvanceTo(7) fires the first at 5
// and leaves now at 7.
void VirtualClock::AdvanceTo(uint64_t target) {
  for (;;) {
    Callback fire;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.id < b.id;
      });
      if (due == timers_.end() || due->due > target) {
        if (target > now_) now_ = target;
        return;
      }
      if (due->due > now_) now_ = due->due;
      fire = std::move(due->cb);
      timers_.erase(due);
    }
    fire();  // without the lock: callbacks may schedule or read the time
  }
}

// Returns false when there are no timers. Otherwise it advances to the earliest due time, firing
// every timer due then.
bool VirtualClock::RunNext() {
  uint64_t due;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (timers_.empty()) return false;
    due = std::min_element(timers_.begin(), timers_.end(),
                           [](const Timer& a, const Timer& b) { return a.due < b.due; })
              ->due;
  }
  AdvanceTo(due);
  return true;
}

size_t VirtualClock::PendingCount() {
  std::lock_guard<std::mutex> g(mutex_);
  return timers_.size();
}

// Adds elapsed virtual time to the local start and carries it over calendar days. A start of
// 23:59:59.500 reads 00:00:00.200 on the next day after 700 ms.
LocalTime VirtualClock::Now() {
  using namespace std::chrono;
  uint64_t elapsed;
  {
    std::lock_guard<std::mutex> g(mutex_);
    elapsed = now_ - start_;
  }
  const LocalTime& s = localStart_;
  sys_days day = sys_days(year{s.year} / month{static_cast<unsigned>(s.month)} / std::chrono::day{static_cast<unsigned>(s.day)});
  auto t = day + hours{s.hour} + minutes{s.minute} + seconds{s.second} + milliseconds{s.milliseconds} +
           milliseconds{elapsed};
  auto dp = floor<days>(t);
  year_month_day ymd{dp};
  hh_mm_ss<milliseconds> hms{floor<milliseconds>(t - dp)};
  LocalTime lt;
  lt.year = static_cast<int>(ymd.year());
  lt.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  lt.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  lt.hour = static_cast<int>(hms.hours().count());
  lt.minute = static_cast<int>(hms.minutes().count());
  lt.second = static_cast<int>(hms.seconds().count());
  lt.milliseconds = static_cast<int>(hms.subseconds().count());
  return lt;
}

Clock::TimerId VirtualClock::Schedule(uint32_t delayMs, Callback cb) {
  std::lock_guard<std::mutex> g(mutex_);
  TimerId id = nextId_++;
  // The due time is relative to virtual now, so a zero delay fires on the next advance, even
  // Advance(0).
  timers_.push_back(Timer{now_ + delayMs, id, std::move(cb)});
  return id;
}

bool VirtualClock::Cancel(TimerId id) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

bool VirtualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                           const std::function<bool()>& ready) {
  if (ready()) return true;
  if (timeoutMs == kInfinite) {
    // Nothing on this clock bounds the wait; let virtual events run first,
    // then wait for another thread in real time.
    for (;;) {
      // The caller's lock is released around RunNext so that timer callbacks can take it.
      lock.unlock();
      bool ran = RunNext();
      lock.lock();
      if (ready()) return true;
      if (!ran) break;
    }
    cv.wait(lock, ready);
    return true;
  }
  // A short real-time slice lets another thread that is about to signal do so.
  if (cv.wait_for(lock, std::chrono::milliseconds(2), ready)) return true;
  // The deadline is in virtual time, so the wait advances the clock rather than sleeping.
  uint64_t deadline;
  {
    std::lock_guard<std::mutex> g(mutex_);
    deadline = now_ + timeoutMs;
  }
  // Each round advances to whichever comes first, the next timer or the deadline, and then checks
  // ready. With a timeout of 100 and a timer at +30, the first round stops at +30 and the second
  // reaches +100 and returns false.
  for (;;) {
    uint64_t next = deadline;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (const Timer& t : timers_) next = std::min(next, t.due);
    }
    lock.unlock();
    AdvanceTo(next);
    lock.lock();
    if (ready()) return true;
    if (next >= deadline) return false;
  }
}

// ------------------------------------------------------ process-wide clock

namespace {
// Guards the slot and the store into g_current.
std::mutex g_clockMutex;
std::shared_ptr<Clock>& ClockSlot() {
  static std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}
// Raw pointer for the hot path; the shared_ptr in ClockSlot keeps it alive.
std::atomic<Clock*> g_current{nullptr};
}  // namespace

// After the first call, the cached pointer is read without the lock. SetCurrentClock returns the
// clock it displaces, which keeps earlier references alive while that pointer is held.
Clock& CurrentClock() {
  Clock* c = g_current.load(std::memory_order_acquire);
  if (c) return *c;
  std::lock_guard<std::mutex> g(g_clockMutex);
  c = ClockSlot().get();
  g_current.store(c, std::memory_order_release);
  return *c;
}

// A null argument installs a fresh RealClock. The previous clock is returned so that a caller can
// restore it.
std::shared_ptr<Clock> SetCurrentClock(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> g(g_clockMutex);
  if (!clock) clock = std::make_shared<RealClock>();
  std::shared_ptr<Clock> previous = std::move(ClockSlot());
  ClockSlot() = std::move(clock);
  g_current.store(ClockSlot().get(), std::memory_order_release);
  return previous;
}

}  // namespace platform
