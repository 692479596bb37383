/*
 * Events built on a mutex-guarded flag and a condition variable, with waits routed through the
 * process clock so that a virtual clock can time them.
 */
#include "platform/event.h"

namespace platform {

void Event::Set() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    signalled_ = true;
  }
  if (manualReset_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(mutex_);
  signalled_ = false;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(mutex_);
  bool ok = CurrentClock().WaitFor(lk, cv_, timeoutMs, [this] { return signalled_; });
  // Auto-reset: the released waiter clears the flag while still holding the lock, so each Set
  // frees only one waiter.
  if (ok && !manualReset_) signalled_ = false;
  return ok;
}

bool Event::IsSet() {
  std::lock_guard<std::mutex> g(mutex_);
  return signalled_;
}

}  // namespace platform
