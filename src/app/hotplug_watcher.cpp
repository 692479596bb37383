// Subscription to the USB hot-plug source for the window.
#include "app/hotplug_watcher.h"

#include "diag/log.h"
#include "platform/win32_error.h"

namespace app {

bool IsWatchedClass(usb::InterfaceClass cls) {
  return cls == usb::InterfaceClass::KsAudio || cls == usb::InterfaceClass::KsVideo;
}

CHotplugWatcher::~CHotplugWatcher() { Unregister(); }

// Any earlier subscription is dropped first, so a second Register replaces the callback instead of
// adding another.
bool CHotplugWatcher::Register(Deliver deliver) {
  Unregister();
  source_ = usb::CurrentHotplugSource();
  if (source_ == nullptr) {
    diag::DebugTrace("RegisterDeviceNotification failed: %d\n", static_cast<int>(platform::ERROR_INVALID_HANDLE));
    return false;
  }
  // The callback keeps its own shared_ptr to the state, so it may still run after the watcher
  // drops state_. Unregister clears deliver under the same mutex, so a late event then finds it
  // empty and delivers nothing.
  state_ = std::make_shared<State>();
  state_->deliver = std::move(deliver);
  std::shared_ptr<State> state = state_;
  token_ = source_->Subscribe([state](const usb::HotplugEvent& e) {
    DeviceChange change;
    // Each event becomes either arrival or remove-complete; DBT_DEVNODES_CHANGED is never produced
    // here.
    change.eventCode = e.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    change.cls = e.cls;
    change.name = e.name;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->deliver) state->deliver(change);
  });
  return true;
}

void CHotplugWatcher::Unregister() {
  if (source_ != nullptr && token_ >= 0) source_->Unsubscribe(token_);
  if (state_) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->deliver = nullptr;
  }
  state_.reset();
  source_ = nullptr;
  token_ = -1;
}

}  // namespace app
