// Watching the bus for the departure of the session's device: a removal
// named after the open device signals the session, so that the wait after a
// reset ends as soon as the device has gone instead of running its whole
// bound. Works the same in the window and on the command line.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_context.h"
#include "usb/device_tree.h"

namespace device {

// Does a hot-plug event name (an interface path) belong to the node with
// this instance ID? Interface paths carry the ID with '\' as '#', in any
// case, followed by '#' and the interface class.
bool RemovalNamesInstance(const std::string& eventName, const std::string& instanceId);

class RemovalWatch {
 public:
  using Removed = std::function<void()>;

  RemovalWatch() = default;
  ~RemovalWatch();
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

  // Watches for the device of `context` (its node, the node of its open
  // interface and its audio or video functions), replacing what was watched before. `removed` may run on any
  // thread and more than once. False when no hot-plug source is installed or
  // the context names no node.
  bool Watch(const DeviceContext& context, Removed removed);
  // Ends the watch; once it returns `removed` is not called any more.
  void Stop();
  // The instance IDs watched now (upper/lower case as the tree gave them).
  std::vector<std::string> WatchedIds() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> ids;
    Removed removed;
  };

  // Weak: a source destroyed first (a backend replaced, or torn down at the
  // process's exit before the session) is not touched again.
  std::weak_ptr<usb::HotplugSource> source_;
  int token_ = -1;
  std::shared_ptr<State> state_;
};

}  // namespace device
