// Matches the hot-plug source's removals against the open device.
#include "device/removal_watch.h"

#include <algorithm>
#include <cctype>

namespace device {

namespace {

std::string PathForm(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += c == '\\' ? '#' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void AddId(std::vector<std::string>& ids, usb::DeviceTree& tree, usb::DevInst node) {
  std::string id;
  if (node == 0 || tree.GetInstanceId(node, id) != 0 || id.empty()) return;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

bool RemovalNamesInstance(const std::string& eventName, const std::string& instanceId) {
  if (instanceId.empty()) return false;
  const std::string name = PathForm(eventName);
  const std::string id = PathForm(instanceId);
  // The ID must end where the path's next component starts: "...&0&3" is
  // not the device on port 31.
  for (size_t at = name.find(id); at != std::string::npos; at = name.find(id, at + 1)) {
    const size_t end = at + id.size();
    const bool startsComponent = at == 0 || name[at - 1] == '#' || name[at - 1] == '?';
    if (startsComponent && (end == name.size() || name[end] == '#')) return true;
  }
  return false;
}

RemovalWatch::~RemovalWatch() { Stop(); }

bool RemovalWatch::Watch(const DeviceContext& context, Removed removed) {
  Stop();
  std::shared_ptr<usb::DeviceTree> tree;
  std::shared_ptr<usb::HotplugSource> source;
  usb::CurrentBackend(tree, source);
  if (tree == nullptr || source == nullptr) return false;

  std::vector<std::string> ids;
  AddId(ids, *tree, context.deviceInstance);
  usb::DevInst function = 0;
  if (context.interfaceHandle != 0 && tree->NodeOfInterface(context.interfaceHandle, function) == 0)
    AddId(ids, *tree, function);
  // The functions of the device: a backend may report only those.
  for (usb::InterfaceClass cls : {usb::InterfaceClass::KsAudio, usb::InterfaceClass::KsVideo}) {
    std::vector<usb::DevInst> nodes;
    if (context.deviceInstance == 0 || tree->InterfaceMembers(cls, nodes) != 0) continue;
    for (usb::DevInst node : nodes) {
      usb::DevInst parent = 0;
      if (tree->GetParent(node, parent) == 0 && parent == context.deviceInstance) AddId(ids, *tree, node);
    }
  }
  if (ids.empty()) return false;

  auto state = std::make_shared<State>();
  state->ids = std::move(ids);
  state->removed = std::move(removed);
  token_ = source->Subscribe([state](const usb::HotplugEvent& e) {
    if (e.arrival) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->removed) return;
    for (const std::string& id : state->ids) {
      if (RemovalNamesInstance(e.name, id)) {
        state->removed();
        return;
      }
    }
  });
  source_ = source;
  state_ = std::move(state);
  return true;
}

void RemovalWatch::Stop() {
  // A backend replaced since (tests, the bench closed at exit) took its
  // subscriptions with it; the handler below is made inert either way.
  if (const std::shared_ptr<usb::HotplugSource> source = source_.lock();
      source != nullptr && token_ >= 0 && usb::CurrentHotplugSource() == source.get())
    source->Unsubscribe(token_);
  if (state_) {
    // A handler already running on another thread finishes before this.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->removed = nullptr;
  }
  state_.reset();
  source_.reset();
  token_ = -1;
}

std::vector<std::string> RemovalWatch::WatchedIds() const {
  if (!state_) return {};
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ids;
}

}  // namespace device
