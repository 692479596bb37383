// Building a device context: kind, names, location, the opened and attached
// interface, the hub chain up to the root hub, the companion port.
#include "device/device_context.h"

#include <atomic>

#include "device/device_information.h"
#include "device/enumeration.h"
#include "device/text_util.h"
#include "device/transport.h"
#include "platform/clock.h"
#include "protocol/proxy_connection.h"
#include "platform/win32_error.h"

namespace device {

namespace {

// Process-wide companion port behind CompanionPort and SetCompanionPort; 0 until a build finds
// one, and ResetEnumerationState puts it back to 0.
std::atomic<uint8_t> g_companionPort{0};

// A device that keeps answering "not ready" to the first descriptor read is
// given this long before the build gives up on it.
constexpr uint32_t kDescriptorReadyBudgetMs = 5000;
// With the 5000 ms budget the build reads at most 25 times: waited goes 200, 400 and so on, and
// the 25th failed read brings it to 5000, which ends the wait.
constexpr uint32_t kDescriptorPollMs = 200;

// A failed class-name read and any class not matched below both count as audio. Each test compares
// only the first n characters of its reference with the truncated name.
int32_t KindFromClass(usb::DeviceTree& tree, usb::DevInst node) {
  std::string name;
  if (tree.GetProperty(node, usb::Property::ClassName, name) != 0) return kKindAudio;
  name = TruncateText(name, kNameChars);
  auto starts = [&](const char* reference, size_t n) { return name.compare(0, n, reference, n) == 0; };
  if (starts("Image", 5) || starts("Camera", 5)) return kKindVideo;
  if (starts("Media", 5)) return kKindAudio;
  if (starts("USB", 3)) return kKindUsb;
  return kKindAudio;
}

// The friendly name comes first. The device description is tried only when that read fails with
// ERROR_INVALID_DATA; any other failure gives an empty name.
std::string DisplayName(usb::DeviceTree& tree, usb::DevInst node) {
  std::string name;
  uint32_t error = tree.GetProperty(node, usb::Property::FriendlyName, name);
  if (error == 0) return TruncateText(name, kNameChars);
  if (error == platform::ERROR_INVALID_DATA && tree.GetProperty(node, usb::Property::DeviceDesc, name) == 0)
    return TruncateText(name, kNameChars);
  return std::string();
}

usb::InterfaceClass InterfaceOfKind(int32_t kind) {
  switch (kind) {
    case kKindVideo: return usb::InterfaceClass::VideoKind;
    case kKindUsb: return usb::InterfaceClass::UsbDevice;
    default: return usb::InterfaceClass::KsAudio;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// "MI_nn": the interface number of a function of a composite device, written
// as two hexadecimal digits (interface 10 is "MI_0A").
bool InterfaceNumberOf(const std::string& id, uint32_t& number) {
  size_t at = id.find("MI_");
  if (at == std::string::npos) return false;
  number = 0;
  // Both digits must lie inside the ID. With fewer, or with a non-hex digit, the result is still
  // true but the number stays 0: an ID ending in "MI_0" gives true and 0.
  if (at + 4 < id.size()) {
    int high = HexDigit(id[at + 3]), low = HexDigit(id[at + 4]);
    if (high >= 0 && low >= 0) number = static_cast<uint32_t>(high * 16 + low);
  }
  return true;
}

namespace {

// Called after SetLastError(0), so a failure that sets no error still yields the nonzero fallback.
uint32_t LastErrorOr(uint32_t fallback) {
  uint32_t error = platform::GetLastError();
  return error != 0 ? error : fallback;
}

}  // namespace

DeviceContext::DeviceContext() = default;
DeviceContext::~DeviceContext() = default;
DeviceContext::DeviceContext(DeviceContext&& other) noexcept = default;
DeviceContext& DeviceContext::operator=(DeviceContext&& other) noexcept = default;

uint8_t CompanionPort() { return g_companionPort; }
void SetCompanionPort(uint8_t port) { g_companionPort = port; }
bool PlatformVersionFlag() { return protocol::Proxy().VersionFlag(); }
void SetPlatformVersionFlag(bool set) { protocol::Proxy().SetVersionFlag(set); }

void ResetEnumerationState() {
  g_companionPort = 0;
  SetPlatformVersionFlag(true);
}

// The handle is zeroed first, so every failure leaves it 0. The instance ID is read only to fail
// early on a node the tree cannot name; the ID itself is not used.
uint32_t OpenDeviceInterface(usb::DevInst node, usb::InterfaceClass cls, usb::InterfaceHandle& handle) {
  handle = 0;
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return platform::ERROR_NOT_SUPPORTED;
  std::string id;
  uint32_t error = tree->GetInstanceId(node, id);
  if (error != 0) return error;
  return tree->OpenInterface(node, cls, handle);
}

uint32_t LocateDeviceContext(DeviceContext& context, usb::DevInst node) {
  // The context is reset and signed before any lookup, so even a failed locate leaves a signed
  // context with no device instance.
  context = DeviceContext();
  context.signature = kContextSignature;
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return platform::ERROR_NOT_SUPPORTED;
  std::string id;
  uint32_t error = tree->GetInstanceId(node, id);
  if (error != 0) return error;

  context.kind = KindFromClass(*tree, node);
  context.displayName = DisplayName(*tree, node);
  // With the flag set, the location path is recorded and slot 0 keeps 0. With it clear, the node's
  // USB address goes into slot 0.
  if (PlatformVersionFlag()) {
    std::string path;
    if (tree->GetProperty(node, usb::Property::LocationPaths, path) == 0)
      context.locationPath = TruncateText(path, kLocationChars);
  } else {
    uint32_t address = 0;
    if (tree->GetAddress(node, address) == 0) context.portAndAncestors[0] = address;
  }

  // A function of a composite device: the walk starts at the composite
  // node so that the composite node itself is not recorded.
  context.ancestorCount = 1;
  usb::DevInst walk = node;
  if (InterfaceNumberOf(id, context.interfaceNumber)) {
    error = tree->GetParent(node, walk);
    if (error != 0) return error;
  }

  // At most 31 ancestors fit, in slots 1 to 31. A missing parent, or no root hub among them, ends
  // with ERROR_FILE_NOT_FOUND. rootHubGeneration keeps the value of the last ancestor examined,
  // which is the root hub on success.
  while (context.ancestorCount < kMaxAncestors) {
    usb::DevInst parent = 0;
    if (tree->GetParent(walk, parent) != 0) return platform::ERROR_FILE_NOT_FOUND;
    context.portAndAncestors[context.ancestorCount++] = parent;
    std::string parentId;
    error = tree->GetInstanceId(parent, parentId);
    if (error != 0) return error;
    context.rootHubGeneration = RootHubGeneration(parentId);
    walk = parent;
    if (IsRootHubId(parentId)) {
      context.deviceInstance = node;
      return 0;
    }
  }
  return platform::ERROR_FILE_NOT_FOUND;
}

uint32_t BuildDeviceContext(DeviceContext& context, usb::DevInst node) {
  // Where the device sits comes from the tree alone; only then is it opened.
  uint32_t error = LocateDeviceContext(context, node);
  if (error != 0) return error;
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  // Cleared until the interface is attached, so a context whose open or attach fails carries no
  // device instance.
  context.deviceInstance = 0;

  usb::InterfaceHandle handle = 0;
  // The kind's interface class is tried first, then KsVideo; the error of the second attempt is
  // the one returned.
  error = OpenDeviceInterface(node, InterfaceOfKind(context.kind), handle);
  if (error != 0) {
    error = OpenDeviceInterface(node, usb::InterfaceClass::KsVideo, handle);
    if (error != 0) return error;
  }
  platform::SetLastError(0);
  // On a failed attach the handle is closed and both tokens are zeroed, which marks the context as
  // not attached.
  if (!ProxyAttach(handle, context.token1, context.token2)) {
    error = LastErrorOr(platform::ERROR_GEN_FAILURE);
    tree->CloseInterface(handle);
    context.token1 = context.token2 = 0;
    return error;
  }
  context.interfaceHandle = handle;
  context.deviceInstance = node;

  uint8_t companion = 0;
  // The companion port changes only when one is found; otherwise the value from an earlier build
  // remains.
  if (FindCompanionPort(context, node, companion)) SetCompanionPort(companion);

  // The interface may be registered before the device takes requests.
  uint8_t descriptor[18];
  uint32_t waited = 0;
  // The sleep comes before each read. Only a failed read that leaves ERROR_NOT_READY keeps
  // polling; a success or any other failure returns 0 with the context open.
  for (;;) {
    platform::Sleep(kDescriptorPollMs);
    platform::SetLastError(0);
    if (ReadDeviceDescriptor(context, descriptor) || platform::GetLastError() != platform::ERROR_NOT_READY)
      return 0;
    waited += kDescriptorPollMs;
    if (waited >= kDescriptorReadyBudgetMs) {
      CloseDeviceContext(context);
      return platform::ERROR_NOT_READY;
    }
  }
}

// Releases info, the handle and the proxy tokens, and zeroes the instance and ancestor count;
// signature, kind and names stay as they were.
void CloseDeviceContext(DeviceContext& context) {
  context.info.reset();
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (context.interfaceHandle != 0 && tree != nullptr) tree->CloseInterface(context.interfaceHandle);
  context.interfaceHandle = 0;
  ProxyRelease(context.token1, context.token2);
  context.deviceInstance = 0;
  context.ancestorCount = 0;
}

uint32_t MoxCam_OpenDevice(DeviceContext& context, uint32_t index, int mode) {
  std::vector<DeviceListEntry> list;
  uint32_t count = 0;
  uint32_t error = GetDeviceList(&list, &count, mode);
  if (error != 0) return error;
  if (index >= count || index >= list.size()) return platform::ERROR_FILE_NOT_FOUND;
  error = BuildDeviceContext(context, list[index].deviceInstance);
  // In an audio list the entry's node may be the composite parent, whose name the context would
  // then carry, so the listed function's name replaces it.
  if (error == 0 && mode == kListAudio) context.displayName = list[index].displayName;
  return error;
}

}  // namespace device
