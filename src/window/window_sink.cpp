// Posting window messages and work to the window thread.
#include "window/window_sink.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace app {

WindowMessageEvent::WindowMessageEvent(uint32_t m, uintptr_t w, intptr_t l)
    : QEvent(EventType()), message(m), wParam(w), lParam(l) {}

// QEvent::User + 1 is the custom event type, and the receiving window must test for this same
// value.
QEvent::Type WindowMessageEvent::EventType() { return static_cast<QEvent::Type>(QEvent::User + 1); }

void QtWindowSink::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Counted before the lock and before the detach and hold checks, so FailuresPosted also includes
  // messages that never reach the window.
  if (message == core::UM_FAIL) ++failures_;
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_ == nullptr) return;
  if (holds_ > 0) {
    held_.push_back({message, wParam, lParam});
    return;
  }
  QCoreApplication::postEvent(window_, new WindowMessageEvent(message, wParam, lParam));
}

void QtWindowSink::Queue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_ == nullptr) return;
  QMetaObject::invokeMethod(window_, std::move(fn), Qt::QueuedConnection);
}

void QtWindowSink::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = nullptr;
  // Held messages are dropped here, so a later Release posts nothing.
  held_.clear();
}

void QtWindowSink::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++holds_;
}

// Holds nest: only the Release that brings the count to zero posts the held messages, in the order
// they arrived. An unmatched Release leaves the count at zero and flushes whatever is held.
void QtWindowSink::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holds_ > 0) --holds_;
  if (holds_ > 0) return;
  if (window_ != nullptr)
    for (const Held& h : held_) QCoreApplication::postEvent(window_, new WindowMessageEvent(h.message, h.wParam, h.lParam));
  held_.clear();
}

}  // namespace app
