// Arrival and removal of USB devices and of their audio and video control
// interfaces, from a libudev monitor, named as the Linux device tree names
// them (so a window can find its open device's instance ID in the name).
//
// The monitor watches USB interfaces rather than the sound and video4linux
// devices on top of them: the tool itself unbinds snd-usb-audio and uvcvideo
// while it talks to a chip, and that must not look like the chip leaving.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "usb/device_tree.h"

struct udev;
struct udev_monitor;

namespace usb::linux_backend {

class LinuxTree;

class UdevHotplug final : public HotplugSource {
 public:
  UdevHotplug(std::shared_ptr<LinuxTree> tree, std::shared_ptr<struct udev> udev);
  ~UdevHotplug() override;
  UdevHotplug(const UdevHotplug&) = delete;
  UdevHotplug& operator=(const UdevHotplug&) = delete;

  int Subscribe(Handler handler) override;
  void Unsubscribe(int token) override;

  // False when the monitor could not be set up (no events will come).
  bool Running() const { return running_; }

 private:
  void Run();
  void Dispatch(const char* action, const char* devtype, const char* syspath);

  std::shared_ptr<LinuxTree> tree_;
  std::shared_ptr<struct udev> udev_;
  ::udev_monitor* monitor_ = nullptr;
  int stopFd_ = -1;
  bool running_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::map<int, Handler> handlers_;
  int nextToken_ = 1;
};

}  // namespace usb::linux_backend
