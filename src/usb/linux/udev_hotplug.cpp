/*
 * Turns add and remove events from a libudev netlink monitor into HotplugEvents for subscribed
 * handlers, naming them through LinuxTree::NamesOf. The constructor sets up the monitor and a stop
 * eventfd, primes the tree and starts the reader thread. The destructor signals the eventfd and
 * joins the thread before it releases anything that thread uses. Handlers run on the monitor
 * thread.
 */
#include "usb/linux/udev_hotplug.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "usb/linux/linux_tree.h"

namespace usb::linux_backend {

UdevHotplug::UdevHotplug(std::shared_ptr<LinuxTree> tree, std::shared_ptr<struct udev> udev)
    : tree_(std::move(tree)), udev_(std::move(udev)) {
  // Any failed setup step returns here with running_ false and no thread started.
  if (!udev_) return;
  monitor_ = udev_monitor_new_from_netlink(udev_.get(), "udev");
  if (!monitor_) return;
  udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
  udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_interface");
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0 || udev_monitor_enable_receiving(monitor_) < 0) return;
  // Names of what is already there, so that an early removal is named too.
  tree_->Refresh();
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

UdevHotplug::~UdevHotplug() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    // An eventfd write must be 8 bytes; it makes the stop descriptor readable and ends Run.
    ssize_t n = write(stopFd_, &one, sizeof one);
    (void)n;
    thread_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
  if (monitor_) udev_monitor_unref(monitor_);
}

int UdevHotplug::Subscribe(Handler handler) {
  std::lock_guard<std::mutex> g(mutex_);
  // Tokens start at 1 and only increase, so a token is never reused.
  int token = nextToken_++;
  handlers_[token] = std::move(handler);
  return token;
}

void UdevHotplug::Unsubscribe(int token) {
  std::lock_guard<std::mutex> g(mutex_);
  handlers_.erase(token);
}

void UdevHotplug::Run() {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
  while (true) {
    // A failed poll (for example, one interrupted by a signal) is simply retried; the -1 timeout
    // blocks with no limit.
    if (poll(fds, 2, -1) < 0) continue;
    // The stop descriptor is checked first, so a stop request wins even while monitor events are
    // pending.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    udev_device* d = udev_monitor_receive_device(monitor_);
    if (!d) continue;
    const char* action = udev_device_get_action(d);
    const char* devtype = udev_device_get_devtype(d);
    const char* syspath = udev_device_get_syspath(d);
    if (action && devtype && syspath) Dispatch(action, devtype, syspath);
    udev_device_unref(d);
  }
}

void UdevHotplug::Dispatch(const char* action, const char* devtype, const char* syspath) {
  const bool arrival = std::strcmp(action, "add") == 0;
  // Any action other than "add" or "remove", such as a driver bind or unbind, produces no event.
  if (!arrival && std::strcmp(action, "remove") != 0) return;
  (void)devtype;
  // An arrival is named from sysfs as it is now; a removal from the names
  // the tree gave the device while it was there.
  if (arrival) tree_->Refresh();
  auto names = tree_->NamesOf(syspath);
  if (!arrival) tree_->Refresh();
  // A syspath the tree never named produces no event.
  if (names.empty()) return;
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The handlers are copied under the lock and called outside it, so a handler can Subscribe or
    // Unsubscribe without deadlocking on the non-recursive mutex.
    for (auto& [token, h] : handlers_) handlers.push_back(h);
  }
  // One event is raised per name, and every handler copied above receives each of them.
  for (auto& [cls, name] : names) {
    HotplugEvent e;
    e.arrival = arrival;
    e.cls = cls;
    e.name = name;
    for (const Handler& h : handlers) h(e);
  }
}

}  // namespace usb::linux_backend
