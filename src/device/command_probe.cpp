// Which command paths a device answers, and the companion port of the
// root-hub port a chip of family 0x1010 sits on.
#include <cstring>
#include <vector>

#include "device/device_information.h"
#include "device/enumeration.h"
#include "device/session_settings.h"
#include "device/text_util.h"
#include "device/transport.h"

namespace device {

namespace {

constexpr uint16_t kChipIdAddress = 0xFE21;
constexpr uint16_t kFamilyWithCompanion = 0x1010;
constexpr int kMaxHubLevels = 5;
constexpr size_t kConfigHeaderSize = 9;

}  // namespace

// The configuration descriptor, header first for its wTotalLength.
bool ReadWholeConfigDescriptor(const DeviceContext& context, std::vector<uint8_t>& out) {
  uint8_t header[kConfigHeaderSize] = {};
  if (!ReadConfigDescriptor(context, header, kConfigHeaderSize)) return false;
  uint16_t total = static_cast<uint16_t>(header[2] | (header[3] << 8));
  out.assign(total, 0);
  if (total == 0) return false;
  return ReadConfigDescriptor(context, out.data(), total);
}

// Status pages from 0 on, 8 bytes each, by the vendor status request.
bool ReadVendorStatusPages(const DeviceContext& context, uint8_t* out, uint32_t pages) {
  for (uint32_t page = 0; page < pages; ++page) {
    if (!VendorRequest(context, protocol::vendor::kGetDevStatus, static_cast<uint16_t>(page), 0, out + page * 8, 8))
      return false;
  }
  return true;
}

bool SendLegacyProbe(const DeviceContext& context, uint16_t value) {
  uint8_t byte = 0;
  return VendorRequest(context, kLegacyProbe, value, 0, &byte, 1);
}

CommandUnitPlace LocateCommandUnitOfAudioEntry(DeviceContext& context, const std::vector<uint8_t>& config) {
  // A function node names its audio control interface; the USB device node
  // of an audio entry those of its audio functions. Unit IDs belong to their
  // own control interface: one found elsewhere would address another unit.
  CommandUnitPlace place = FindCommandUnitOfAudioEntry(config.data(), config.size(), MakerVendorId(),
                                                       AudioControlInterfacesOf(context.deviceInstance));
  if (place.unitId >= 0) context.interfaceNumber = place.interfaceNumber;
  return place;
}

int ProbeCommandPaths(DeviceContext& context, int& unitId, int& legacyVendor, int& vendor) {
  std::vector<uint8_t> config;
  if (!ReadWholeConfigDescriptor(context, config)) return 0;
  // The command traffic of an audio entry goes to the control interface
  // that holds the unit, whichever it is.
  CommandUnitPlace audioPlace;
  if (context.kind != kKindVideo) audioPlace = LocateCommandUnitOfAudioEntry(context, config);

  int result = 0;
  uint8_t status[32] = {};
  if (ReadVendorStatusPages(context, status, 4) && std::memcmp(status + kStatusMagic, kQualificationMagic, 8) == 0) {
    vendor = 1;
    legacyVendor = 0;
    result = 1;
  } else {
    vendor = 0;
    legacyVendor = SendLegacyProbe(context, 0) ? 1 : 0;
  }

  if (context.kind == kKindVideo)
    unitId = FindCommandUnitVideo(config.data(), config.size(), nullptr, context.interfaceNumber);
  else if (context.kind == kKindAudio || audioPlace.video)  // the camera of an audio entry answers on its unit
    unitId = audioPlace.unitId;
  else
    unitId = -1;
  if (unitId >= 0 && ExtUnitDevQualify(context, unitId)) result = 1;
  return result;
}

bool ReadChipWord(const DeviceContext& context, bool vendor, int unitId, uint16_t address, uint8_t out[2]) {
  out[0] = out[1] = 0xFF;
  if (vendor) return VendorRequest(context, protocol::vendor::kReadMem, 0, address, out, 2);
  return ExtUnitReadMem(context, unitId, address, 2, out);
}

int FindCompanionPort(DeviceContext& context, usb::DevInst node, uint8_t& port) {
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  if (tree == nullptr) return 0;
  int unitId = -1, legacy = 0, vendor = 0;
  ProbeCommandPaths(context, unitId, legacy, vendor);
  uint8_t chip[2];
  ReadChipWord(context, vendor != 0, unitId, kChipIdAddress, chip);
  uint16_t family = static_cast<uint16_t>((chip[1] & 0xF0) * 256 + (chip[0] & 0xF0));
  if (family != kFamilyWithCompanion) return 0;

  // The node right below the root hub: its address is the root-hub port.
  usb::DevInst below = node;
  usb::DevInst rootHub = 0;
  for (int level = 0; level < kMaxHubLevels && rootHub == 0; ++level) {
    usb::DevInst parent = 0;
    if (tree->GetParent(below, parent) != 0) return 0;
    std::string id;
    if (tree->GetInstanceId(parent, id) == 0 && Contains(id, "ROOT_HUB")) {
      rootHub = parent;
    } else {
      below = parent;
    }
  }
  if (rootHub == 0) return 0;
  uint32_t address = 0;
  tree->GetAddress(below, address);
  uint32_t companion = 0;
  if (tree->GetCompanionPort(rootHub, address & 0xFF, companion) != 0) return 0;
  port = static_cast<uint8_t>(companion & 0xFF);
  return 1;
}

}  // namespace device
