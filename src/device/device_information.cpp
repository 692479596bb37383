// Reading a context's device information: descriptors, the command paths the
// device answers, the status block and the chip-word fix-ups.
#include "device/device_information.h"

#include <cstring>
#include <memory>

#include "device/device_context.h"
#include "device/enumeration.h"
#include "device/session_settings.h"
#include "device/text_util.h"
#include "device/transport.h"

namespace device {

// Compared byte for byte with the 8 bytes at kStatusMagic in the status block, or with a
// GetDevStatus reply.
const uint8_t kQualificationMagic[8] = {'Q', 'U', 'I', 'N', 'D', 'A', 'R', 0};

namespace {

constexpr uint16_t kChipIdAddress = 0xFE21;
constexpr uint16_t kSpecialCameraChipWord = 0x5010;
// 96 / 8 gives 12 pages, which fill the whole status block.
constexpr uint32_t kStatusPages = kStatusBlockSize / 8;

// A camera without command unit that is served all the same.
bool IsSpecialCamera(const DeviceContext& context) {
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  std::string id;
  return tree != nullptr && tree->GetInstanceId(context.deviceInstance, id) == 0 &&
         Contains(id, "VID_8086&PID_0A66");
}

// With magicFromStatus, all 12 status pages are read and the magic is checked inside them.
// Otherwise an 8-byte vendor request fetches the magic into magicCopy, and the pages are read only
// when it matches. A match sets commandCapable and the vendor path; a miss falls back to the
// legacy probe.
void VendorProbe(const DeviceContext& context, DeviceInformation& info, uint8_t* statusOut, bool magicFromStatus) {
  bool vendor = false;
  if (magicFromStatus) {
    vendor = ReadVendorStatusPages(context, statusOut, kStatusPages) &&
             std::memcmp(statusOut + kStatusMagic, kQualificationMagic, 8) == 0;
  } else if (VendorRequest(context, protocol::vendor::kGetDevStatus, 3, 0, info.magicCopy.data(), 8) &&
             std::memcmp(info.magicCopy.data(), kQualificationMagic, 8) == 0) {
    vendor = ReadVendorStatusPages(context, statusOut, kStatusPages);
  }
  if (vendor) {
    info.commandCapable = 1;
    info.vendorPath = 1;
    info.legacyVendorPath = 0;
  } else {
    info.vendorPath = 0;
    info.legacyVendorPath = SendLegacyProbe(context, 0) ? 1 : 0;
  }
}

// Some chips report an older chip word than the one their registers name.
void FixChipWord(const DeviceContext& context, DeviceInformation& info) {
  // 0x21 becomes 0x71 only when the 2 bytes read at kChipIdAddress are 0x20 or 0x21 followed by
  // 0x00. For example, {0x21, 0x00} gives 0x71, while {0x22, 0x00} keeps 0x21. 0x20 becomes 0x71
  // without a read.
  if (info.ChipWord() == 0x21) {
    uint8_t id[2] = {0xFF, 0xFF};
    if (ExtUnitReadMem(context, info.unitId, kChipIdAddress, 2, id) && (id[0] == 0x20 || id[0] == 0x21) && id[1] == 0)
      info.SetChipWord(0x71);
  } else if (info.ChipWord() == 0x20) {
    info.SetChipWord(0x71);
  }
}

bool ReadVideoForm(const DeviceContext& context, DeviceInformation& info) {
  const auto& config = info.configDescriptor;
  // Only a failed video-function check makes the read fail; a device without a command unit still
  // yields true.
  if (!CheckVideoFunction(info.deviceDescriptor.data(), info.deviceDescriptor.size(), config.data(), config.size(),
                          &info.videoFunction, context.interfaceNumber))
    return false;
  info.extUnitPath = info.legacyVendorPath = info.vendorPath = 0;
  int second = 0;
  int unit = FindCommandUnitVideo(config.data(), config.size(), &second, context.interfaceNumber);
  // Without a unit, only the special camera becomes command capable; every other device keeps all
  // paths at 0.
  if (unit < 0) {
    if (IsSpecialCamera(context)) {
      info.commandCapable = 1;
      info.specialDevice = 1;
      info.SetChipWord(kSpecialCameraChipWord);
      FixChipWord(context, info);
    }
    return true;
  }
  VendorProbe(context, info, info.statusBlock.data(), false);
  // A qualified unit opens the extension-unit path. Its status read runs only when the vendor path
  // has not already filled the block.
  if (ExtUnitDevQualify(context, unit)) {
    info.unitId = unit;
    info.commandCapable = 1;
    info.extUnitPath = 1;
    if (info.vendorPath == 0) ExtUnitGetDevStatus(context, unit, 0, kStatusBlockSize, info.statusBlock.data());
  }
  info.secondUnit = second;
  FixChipWord(context, info);
  return true;
}

void ReadAudioForm(DeviceContext& context, DeviceInformation& info) {
  info.commandCapable = 0;
  info.extUnitPath = 0;
  CommandUnitPlace place = LocateCommandUnitOfAudioEntry(context, info.configDescriptor);
  if (place.unitId < 0) return;
  info.unitId = place.unitId;
  info.secondUnit = place.secondUnit;
  // Set as soon as a unit is found, before any qualification; command capability comes only from
  // the vendor probe or from qualifying a video unit.
  info.extUnitPath = 1;
  VendorProbe(context, info, info.statusBlock.data(), true);
  // The camera of a camera with a microphone: its unit qualifies the device
  // as it does in the video form.
  if (place.video && ExtUnitDevQualify(context, place.unitId)) {
    info.commandCapable = 1;
    if (info.vendorPath == 0) ExtUnitGetDevStatus(context, place.unitId, 0, kStatusBlockSize, info.statusBlock.data());
  }
}

}  // namespace

int ReadDeviceInformation(DeviceContext& context, bool refresh) {
  if (context.info && !refresh) return 1;
  // Built into a fresh record and moved in only on success, so a failed refresh leaves the earlier
  // record in place.
  auto info = std::make_unique<DeviceInformation>();
  if (!ReadDeviceDescriptor(context, info->deviceDescriptor.data())) return 0;
  if (!ReadWholeConfigDescriptor(context, info->configDescriptor)) return 0;
  if (context.kind == kKindVideo) {
    if (!ReadVideoForm(context, *info)) return 0;
  } else {
    ReadAudioForm(context, *info);
  }
  context.info = std::move(info);
  return 1;
}

}  // namespace device
