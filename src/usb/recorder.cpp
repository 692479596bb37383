#include "usb/recorder.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "usb/device_tree_filter.h"
#include "wire/capture_format.h"

namespace usb {

namespace {

namespace cap = capture;

// The capture file. Each line goes out in one write, so a run that is killed
// leaves whole lines behind.
class CaptureFile {
 public:
  ~CaptureFile() {
    if (fd_ >= 0) {
      ::fsync(fd_);
      ::close(fd_);
    }
  }

  bool Create(const std::string& path, std::string& error) {
    path_ = path;
    // Never through a link, never readable by others: a capture may carry a
    // customer's firmware.
    // Non-blocking for the open only: a FIFO under the name would wait for
    // a reader (it is refused below).
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd_ < 0 && errno == ENXIO) {
      error = path + ": not a regular file of this user";
      return false;
    }
    if (fd_ < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      error = path + ": not a regular file of this user";
      return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (::fchmod(fd_, 0600) != 0 || ::ftruncate(fd_, 0) != 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  void Line(const std::string& text) {
    std::lock_guard<std::mutex> g(mutex_);
    if (failed_) return;
    std::string line = text + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The run goes on as it would without a recorder; the capture ends here.
        std::fprintf(stderr, "tarnel: recording to %s stopped: %s\n", path_.c_str(), std::strerror(errno));
        failed_ = true;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
};

// What the recorder knows of one device: its number in the capture, the node
// of its current enumeration and how many transfers it answered.
struct KnownDevice {
  uint32_t number = 0;
  std::string instanceId;
  DevInst node = 0;
  uint32_t enumeration = 0;
  bool present = true;
  uint32_t transfers = 0;
  std::string deviceLine;
  // While a transfer of the device runs, its arrivals and removals wait and
  // follow the transfer's line: the file's order is the order in which the
  // tool saw them.
  bool busy = false;
  std::vector<std::string> held;
};

class Recorder {
 public:
  Recorder(std::shared_ptr<DeviceTree> tree, RecordOptions options)
      : tree_(std::move(tree)), options_(options), startMs_(platform::CurrentClock().NowMs()) {}

  CaptureFile& File() { return file_; }
  bool Payloads() const { return options_.payloads; }
  uint64_t Now() { return platform::CurrentClock().NowMs() - startMs_; }

  // A device node the tool opens: a device met for the first time, or one
  // that re-enumerated (the tool may find it in the tree before the arrival
  // event comes). Returns the device's number and enumeration.
  std::pair<uint32_t, uint32_t> Opened(DevInst node) {
    std::string id;
    if (tree_->GetInstanceId(node, id) != 0) return {0, 0};
    std::lock_guard<std::mutex> g(mutex_);
    KnownDevice* d = Find(id);
    if (!d) d = Successor(id);
    if (!d) {
      d = Add(id);
      d->node = node;
      d->enumeration = 1;
      WriteIdentity(*d);
    } else if (d->node != node) {
      Arrived(*d, node);
    }
    return {d->number, d->enumeration};
  }

  void Event(const HotplugEvent& e) {
    if (e.cls != InterfaceClass::UsbDevice) return;  // the device's functions come and go with it
    std::string id = cap::InstanceIdOfInterfacePath(e.name);
    DevInst node = 0;
    const bool there = tree_->LocateNode(id, node) == 0;
    if (there) tree_->GetInstanceId(node, id);  // as the tree spells it
    std::lock_guard<std::mutex> g(mutex_);
    KnownDevice* d = Find(id);
    if (e.arrival) {
      if (!there) return;                              // gone again already
      if (d && d->present && d->node == node) return;  // seen when the tool opened it
      if (!d) d = Successor(id);
      if (!d) {
        d = Add(id);
        d->present = false;
      }
      Arrived(*d, node);
    } else {
      // A removal of an enumeration the tool has already seen replaced
      // changes nothing.
      if (!d || !d->present || (there && node == d->node)) return;
      d->present = false;
      Emit(*d, cap::FormatEvent({false, d->number, Now()}));
    }
  }

  void BeginTransfer(uint32_t number) {
    std::lock_guard<std::mutex> g(mutex_);
    devices_.at(number - 1).busy = true;
  }

  void EndTransfer(uint32_t number, cap::TransferLine& t) {
    std::lock_guard<std::mutex> g(mutex_);
    KnownDevice& d = devices_.at(number - 1);
    t.number = ++d.transfers;
    file_.Line(cap::FormatTransfer(t));
    for (const std::string& line : d.held) file_.Line(line);
    d.held.clear();
    d.busy = false;
  }

 private:
  KnownDevice* Find(const std::string& id) {
    for (KnownDevice& d : devices_) {
      if (strcasecmp(d.instanceId.c_str(), id.c_str()) == 0) return &d;
    }
    return nullptr;
  }

  // A device that comes back on another port (the companion of its own)
  // has another instance ID: a known device of the same VID and PID whose
  // node is gone is taken to be the one that came back.
  KnownDevice* Successor(const std::string& id) {
    const std::string kind = id.substr(0, id.rfind('\\'));
    for (KnownDevice& d : devices_) {
      std::string ignored;
      if (strcasecmp(d.instanceId.substr(0, d.instanceId.rfind('\\')).c_str(), kind.c_str()) != 0) continue;
      if (tree_->GetInstanceId(d.node, ignored) == 0) continue;
      d.instanceId = id;
      return &d;
    }
    return nullptr;
  }

  KnownDevice* Add(const std::string& id) {
    KnownDevice d;
    d.number = static_cast<uint32_t>(devices_.size() + 1);
    d.instanceId = id;
    devices_.push_back(d);
    return &devices_.back();
  }

  void Emit(KnownDevice& d, std::string line) {
    if (d.busy) d.held.push_back(std::move(line));
    else file_.Line(line);
  }

  void Arrived(KnownDevice& d, DevInst node) {
    if (d.present && d.enumeration > 0) Emit(d, cap::FormatEvent({false, d.number, Now()}));
    d.node = node;
    d.present = true;
    ++d.enumeration;
    // The identity first: a reader plugs the device in as it came back.
    WriteIdentity(d);
    Emit(d, cap::FormatEvent({true, d.number, Now()}));
  }

  // The device line, when it differs from the one written last.
  void WriteIdentity(KnownDevice& d) {
    std::string line = cap::FormatDevice(Identity(d));
    if (line == d.deviceLine) return;
    d.deviceLine = line;
    Emit(d, line);
  }

  cap::DeviceLine Identity(const KnownDevice& d) {
    cap::DeviceLine out;
    out.device = d.number;
    out.instanceId = d.instanceId;
    tree_->GetProperty(d.node, Property::LocationPaths, out.location);
    cap::ParseDeviceNames(out.instanceId, out.location, out);
    uint32_t address = 0;
    if (tree_->GetAddress(d.node, address) == 0) out.port = address;
    for (DevInst n = d.node, parent = 0; tree_->GetParent(n, parent) == 0; n = parent) {
      std::string id;
      tree_->GetInstanceId(parent, id);
      if (strncasecmp(id.c_str(), "USB\\ROOT_HUB", 12) == 0) {
        out.usb2 = strncasecmp(id.c_str(), "USB\\ROOT_HUB20", 14) == 0;
        break;
      }
    }
    // The function below the device: its class, name and interface.
    for (const char* cls : {"Media", "Image", "Camera"}) {
      std::vector<DevInst> members;
      tree_->ClassMembers(cls, members);
      for (DevInst fn : members) {
        DevInst parent = 0;
        if (tree_->GetParent(fn, parent) != 0 || parent != d.node) continue;
        out.className = cls;
        std::string name, fnId;
        if (tree_->GetProperty(fn, Property::FriendlyName, name) == 0) out.friendlyName = name;
        tree_->GetInstanceId(fn, fnId);
        const char* mi = strcasestr(fnId.c_str(), "&MI_");
        if (mi) out.interfaceNumber = static_cast<uint32_t>(std::strtoul(mi + 4, nullptr, 16));
        return out;
      }
    }
    return out;
  }

  std::shared_ptr<DeviceTree> tree_;
  RecordOptions options_;
  uint64_t startMs_;
  CaptureFile file_;
  std::mutex mutex_;
  std::vector<KnownDevice> devices_;  // by number - 1; never shrinks
};

class RecordingDevice final : public UsbDevice {
 public:
  RecordingDevice(std::shared_ptr<Recorder> recorder, std::shared_ptr<UsbDevice> inner, uint32_t number,
                  uint32_t enumeration)
      : recorder_(std::move(recorder)), inner_(std::move(inner)), number_(number), enumeration_(enumeration) {}

  TransferResult ControlTransfer(const SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    cap::TransferLine t;
    t.device = number_;
    t.enumeration = enumeration_;
    t.setup = setup;
    const bool keep = recorder_->Payloads() || cap::KeptWithoutPayloads(setup);
    if (!setup.IsIn() && setup.wLength) {
      t.sentKept = keep;
      if (keep && buffer) t.sent.assign(buffer, buffer + setup.wLength);
      if (keep && !buffer) t.sent.assign(setup.wLength, 0);
    }
    if (number_) recorder_->BeginTransfer(number_);
    t.timeMs = recorder_->Now();
    TransferResult r = inner_->ControlTransfer(setup, buffer, timeoutMs);
    t.durationMs = recorder_->Now() - t.timeMs;
    t.outcome = r.outcome;
    t.length = r.outcome == TransferOutcome::Done ? std::min<uint32_t>(r.length, setup.wLength) : 0;
    if (setup.IsIn() && t.length) {
      t.receivedKept = keep;
      if (keep && buffer) t.received.assign(buffer, buffer + t.length);
      if (keep && !buffer) t.received.assign(t.length, 0);
    }
    if (number_) recorder_->EndTransfer(number_, t);
    return r;
  }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<UsbDevice> inner_;
  uint32_t number_, enumeration_;
};

class RecordingTree final : public DeviceTreeFilter {
 public:
  RecordingTree(std::shared_ptr<DeviceTree> inner, std::shared_ptr<Recorder> recorder,
                std::shared_ptr<HotplugSource> hotplug)
      : DeviceTreeFilter(std::move(inner)), recorder_(std::move(recorder)), hotplug_(std::move(hotplug)) {
    if (hotplug_) {
      std::weak_ptr<Recorder> weak = recorder_;
      token_ = hotplug_->Subscribe([weak](const HotplugEvent& e) {
        if (auto r = weak.lock()) r->Event(e);
      });
    }
  }
  ~RecordingTree() override {
    if (hotplug_) hotplug_->Unsubscribe(token_);
  }

 protected:
  std::shared_ptr<UsbDevice> WrapDevice(DevInst node, std::shared_ptr<UsbDevice> device) override {
    auto [number, enumeration] = recorder_->Opened(node);
    return std::make_shared<RecordingDevice>(recorder_, std::move(device), number, enumeration);
  }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<HotplugSource> hotplug_;
  int token_ = 0;
};

}  // namespace

RecordingBackend RecordBackend(std::shared_ptr<DeviceTree> tree, std::shared_ptr<HotplugSource> hotplug,
                               const std::string& path, const RecordOptions& options, std::string& error) {
  auto recorder = std::make_shared<Recorder>(tree, options);
  if (!recorder->File().Create(path, error)) return {};
  recorder->File().Line(cap::FormatHeader(options.payloads));
  RecordingBackend out;
  out.tree = std::make_shared<RecordingTree>(std::move(tree), recorder, hotplug);
  out.hotplug = std::move(hotplug);
  return out;
}

bool InstallRecorderFromEnvironment(std::string& error) {
  const char* path = std::getenv(kRecordVariable);
  if (path == nullptr || *path == '\0') return true;
  const char* data = std::getenv(kRecordDataVariable);
  RecordOptions options;
  options.payloads = !(data && std::strcmp(data, "0") == 0);
  std::shared_ptr<DeviceTree> tree;
  std::shared_ptr<HotplugSource> hotplug;
  CurrentBackend(tree, hotplug);
  if (!tree) {
    error = "no USB backend to record";
    return false;
  }
  RecordingBackend b = RecordBackend(std::move(tree), std::move(hotplug), path, options, error);
  if (!b.tree) return false;
  SetBackend(b.tree, b.hotplug);
  return true;
}

}  // namespace usb
