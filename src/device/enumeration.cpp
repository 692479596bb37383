// The device lists of the audio and video functions and the location and
// name queries on one node.
#include "device/enumeration.h"

#include <algorithm>
#include <cstdio>

#include "device/device_trace.h"
#include "device/text_util.h"
#include "platform/win32_error.h"

namespace device {

namespace {

using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_NOT_ALL_ASSIGNED;

// The class sets a list walks, in order (the video list has two).
uint32_t OpenClassSets(usb::DeviceTree& tree, int mode, std::vector<std::vector<usb::DevInst>>& sets) {
  std::vector<const char*> classes;
  if (mode == kListAudio) classes = {"Media"};
  if (mode == kListVideo) classes = {"Image", "Camera"};
  for (const char* name : classes) {
    std::vector<usb::DevInst> members;
    uint32_t error = tree.ClassMembers(name, members);
    if (error != 0 && error != ERROR_NOT_ALL_ASSIGNED) return error;
    sets.push_back(std::move(members));
  }
  if (mode == kListUsbDevice) {
    std::vector<usb::DevInst> members;
    uint32_t error = tree.InterfaceMembers(usb::InterfaceClass::UsbDevice, members);
    if (error != 0 && error != ERROR_NOT_ALL_ASSIGNED) return error;
    sets.push_back(std::move(members));
  }
  return 0;
}

bool NodeUsable(usb::DeviceTree& tree, usb::DevInst node) {
  uint32_t status = 0, problem = 0;
  return tree.GetStatus(node, status, problem) == 0 && (status & usb::DN_HAS_PROBLEM) == 0;
}

std::string FirstLocationPath(usb::DeviceTree& tree, usb::DevInst node) {
  std::string path;
  if (tree.GetProperty(node, usb::Property::LocationPaths, path) != 0) return std::string();
  return TruncateText(path, kLocationChars);
}

DeviceListEntry MakeEntry(usb::DeviceTree& tree, usb::DevInst node, size_t memberIndex, int mode) {
  DeviceListEntry entry;
  entry.deviceInstance = node;
  std::string name;
  if (tree.GetProperty(node, usb::Property::FriendlyName, name) == 0) {
    entry.displayName = TruncateText(name, kNameChars);
  } else {
    char fallback[64];
    snprintf(fallback, sizeof fallback, "Usb Video Device #%d", static_cast<int>(memberIndex + 1));
    entry.displayName = fallback;
  }
  entry.locationPath = FirstLocationPath(tree, node);
  if (mode == kListAudio) {
    std::string id;
    if (tree.GetInstanceId(node, id) == 0) {
      size_t cut = id.find("&MI_");
      entry.instanceIdPrefix = TruncateText(cut == std::string::npos ? id : id.substr(0, cut), kTextChars);
    }
  }
  return entry;
}

// Mode 2: gives each audio entry the USB-device node of its composite parent.
uint32_t AssignCompositeParents(usb::DeviceTree& tree, std::vector<DeviceListEntry>& audio, uint32_t count) {
  std::vector<std::vector<usb::DevInst>> sets;
  uint32_t error = OpenClassSets(tree, kListUsbDevice, sets);
  if (error != 0) return error;
  size_t entries = std::min<size_t>(count, audio.size());
  for (usb::DevInst node : sets[0]) {
    if (!NodeUsable(tree, node)) continue;
    std::string id;
    if (tree.GetInstanceId(node, id) != 0) continue;
    std::string location = FirstLocationPath(tree, node);
    for (size_t i = 0; i < entries; ++i) {
      DeviceListEntry& entry = audio[i];
      if (Contains(id, entry.instanceIdPrefix.c_str()) && Contains(entry.locationPath, location.c_str())) {
        entry.deviceInstance = node;
        break;
      }
    }
  }
  return 0;
}

// The USB device a listed node belongs to: a function's composite parent,
// else the node itself.
usb::DevInst DeviceNodeOf(usb::DeviceTree& tree, usb::DevInst node) {
  usb::DevInst device = node;
  std::string id;
  if (tree.GetInstanceId(node, id) == 0 && Contains(id, "MI_")) tree.GetParent(node, device);
  return device;
}

// One entry per device: a device with several audio functions (a headset
// with a chat and a game function) has an entry per function in the audio
// list, and the first of them carries the USB device after the
// composite-parent pass. That entry stays, at its place; the later entries
// of the same device go. Nothing moves before the device.
void KeepOneEntryPerDevice(usb::DeviceTree& tree, std::vector<DeviceListEntry>& list) {
  std::vector<usb::DevInst> devices;
  std::vector<DeviceListEntry> kept;
  kept.reserve(list.size());
  for (DeviceListEntry& entry : list) {
    usb::DevInst device = DeviceNodeOf(tree, entry.deviceInstance);
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) continue;
    devices.push_back(device);
    kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

}  // namespace

uint32_t GetDeviceList(std::vector<DeviceListEntry>* list, uint32_t* count, int mode) {
  if (list == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  if (mode < kListAudio || mode > kListUsbDevice) return ERROR_INVALID_PARAMETER;
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) {
    list->clear();
    *count = 0;
    return platform::ERROR_NOT_SUPPORTED;
  }
  if (mode == kListUsbDevice) return AssignCompositeParents(*tree, *list, *count);

  list->clear();
  *count = 0;
  std::vector<std::vector<usb::DevInst>> sets;
  uint32_t error = OpenClassSets(*tree, mode, sets);
  if (error != 0) return error;

  uint32_t total = 0;
  for (const auto& set : sets)
    for (usb::DevInst node : set)
      if (NodeUsable(*tree, node)) ++total;

  // The fill takes the same nodes in the same order; a node that went away
  // in between leaves the list shorter, never an entry without a node.
  std::vector<DeviceListEntry> entries;
  entries.reserve(total);
  for (const auto& set : sets) {
    for (size_t i = 0; i < set.size() && entries.size() < total; ++i) {
      if (NodeUsable(*tree, set[i])) entries.push_back(MakeEntry(*tree, set[i], i, mode));
    }
  }
  uint32_t filled = static_cast<uint32_t>(entries.size());
  if (mode == kListAudio) {
    error = AssignCompositeParents(*tree, entries, filled);
    if (error != 0) return error;
  }
  *list = std::move(entries);
  *count = filled;
  return 0;
}

uint32_t GetTargetDeviceList(std::vector<DeviceListEntry>* list, uint32_t* count, uint32_t* audioCount) {
  if (list == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  uint32_t error = GetDeviceList(list, count, kListAudio);
  if (error != 0) return error;
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  KeepOneEntryPerDevice(*tree, *list);
  *count = static_cast<uint32_t>(list->size());
  if (audioCount != nullptr) *audioCount = *count;
  std::vector<DeviceListEntry> video;
  uint32_t videoCount = 0;
  error = GetDeviceList(&video, &videoCount, kListVideo);
  if (error != 0) {
    list->clear();
    *count = 0;
    return error;
  }
  // Audio entries name their USB device after the composite-parent pass; a
  // video function whose USB device is among them is already listed.
  for (DeviceListEntry& entry : video) {
    usb::DevInst device = DeviceNodeOf(*tree, entry.deviceInstance);
    bool listed = std::any_of(list->begin(), list->end(), [&](const DeviceListEntry& audio) {
      return audio.deviceInstance == device || audio.deviceInstance == entry.deviceInstance;
    });
    if (!listed) list->push_back(std::move(entry));
  }
  *count = static_cast<uint32_t>(list->size());
  return 0;
}

std::vector<uint32_t> AudioControlInterfacesOf(usb::DevInst node) {
  std::vector<uint32_t> out;
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return out;
  std::string id;
  uint32_t number = 0;
  if (tree->GetInstanceId(node, id) == 0 && InterfaceNumberOf(id, number)) {
    out.push_back(number);
    return out;
  }
  std::vector<usb::DevInst> media;
  const uint32_t error = tree->ClassMembers("Media", media);
  if (error != 0 && error != ERROR_NOT_ALL_ASSIGNED) return out;
  for (usb::DevInst function : media) {
    usb::DevInst parent = 0;
    std::string functionId;
    if (!NodeUsable(*tree, function) || tree->GetParent(function, parent) != 0 || parent != node) continue;
    if (tree->GetInstanceId(function, functionId) == 0 && InterfaceNumberOf(functionId, number) &&
        std::find(out.begin(), out.end(), number) == out.end())
      out.push_back(number);
  }
  // A node that is neither a function nor a device with audio functions: a
  // device that is its own audio function, at interface 0.
  if (out.empty()) out.push_back(0);
  return out;
}

uint32_t GetDeviceLocation(usb::DevInst node, uint32_t& port, usb::DevInst& hubNode, std::string& instancePath) {
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return platform::ERROR_NOT_SUPPORTED;
  std::string id;
  uint32_t error = tree->GetInstanceId(node, id);
  if (error != 0) return error;
  uint32_t address = 0;
  port = tree->GetAddress(node, address) == 0 ? address : 0;
  instancePath = id;
  usb::DevInst device = node;
  if (Contains(id, "MI_")) {
    error = tree->GetParent(node, device);
    if (error != 0) return error;
  }
  usb::DevInst parent = 0;
  if (tree->GetParent(device, parent) == 0) hubNode = parent;
  return 0;
}

uint32_t GetDevInstPdoName(usb::DevInst node, std::string& name, uint32_t& size) {
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return platform::ERROR_NOT_SUPPORTED;
  std::string id;
  uint32_t error = tree->GetInstanceId(node, id);
  if (error != 0) return error;
  std::string pdo;
  error = tree->GetProperty(node, usb::Property::PhysicalDeviceObjectName, pdo);
  if (error != 0) {
    DeviceTrace("SetupDiGetDeviceRegistryProperty error %d\n", static_cast<int>(error));
    return error;
  }
  // The name travels as UTF-16 with a terminator; ASCII names are one unit
  // per character.
  uint32_t needed = static_cast<uint32_t>((pdo.size() + 1) * 2);
  if (needed > size) {
    size = needed;
    return platform::ERROR_INSUFFICIENT_BUFFER;
  }
  name = pdo;
  return 0;
}

int RootHubGeneration(const std::string& id) {
  for (const char* marker : {"ROOT_HUB30", "TIUSBD_HUB", "ROOT_HUB_FL30", "VIA_ROOT_HUB", "ASMEDIAUSBD_HUB"})
    if (Contains(id, marker)) return 3;
  for (const char* marker : {"ROOT_HUB20", "IWSEPAL\\VRHUB"})
    if (Contains(id, marker)) return 2;
  return 1;
}

bool IsRootHubId(const std::string& id) {
  for (const char* marker : {"ROOT_HUB", "VMUSB\\HUB", "TIUSBD_HUB", "ROOT_HUB_FL30", "VIA_ROOT_HUB",
                             "ASMEDIAUSBD_HUB", "IWSEPAL\\VRHUB"})
    if (Contains(id, marker)) return true;
  return false;
}

}  // namespace device
