// The window's device-change notifications: arrival and removal of device
// interfaces from the USB hot-plug source (the bench, or the Linux backend's
// udev monitor), handed to the window thread as WM_DEVICECHANGE-style events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "usb/device_tree.h"

namespace app {

inline constexpr uint32_t DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

struct DeviceChange {
  uint32_t eventCode = DBT_DEVNODES_CHANGED;
  usb::InterfaceClass cls = usb::InterfaceClass::KsAudio;
  std::string name;  // the device interface name (holds the instance ID)
};

// The two watched interface classes: audio (KSCATEGORY_AUDIO) and video
// (KSCATEGORY_VIDEO).
bool IsWatchedClass(usb::InterfaceClass cls);

class CHotplugWatcher {
 public:
  using Deliver = std::function<void(const DeviceChange&)>;
  CHotplugWatcher() = default;
  ~CHotplugWatcher();
  CHotplugWatcher(const CHotplugWatcher&) = delete;
  CHotplugWatcher& operator=(const CHotplugWatcher&) = delete;

  // Subscribes to the current hot-plug source; deliver may be called on any
  // thread (the window queues it to its own). False when there is no source.
  bool Register(Deliver deliver);
  void Unregister();

 private:
  struct State {
    std::mutex mutex;
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
  usb::HotplugSource* source_ = nullptr;
  int token_ = -1;
};

}  // namespace app
