/*
 * Walks raw USB configuration descriptors to find the extension unit that carries the command
 * traffic, either in a video control interface, matched by its 16-byte code, or in an audio
 * control interface, matched by its extension code. DescriptorWalk bounds every step of every
 * search. FindCommandUnitOfAudioEntry tries the listed audio control interfaces first and then any
 * video control interface. CheckVideoFunction checks that a device describes a video function
 * through an interface association and records that function.
 */
#include "device/descriptor_walk.h"

#include <algorithm>
#include <cstring>

namespace device {

// These are compared byte for byte with the 16 bytes at kXuGuid of a video extension unit. Only
// the first code marks the command unit; the second is only reported through secondUnit.
const uint8_t kCommandUnitCode[16] = {0x8C, 0xA7, 0x29, 0x12, 0xB4, 0x47, 0x94, 0x40,
                                      0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38};
const uint8_t kSecondUnitCode[16] = {0x73, 0xDA, 0xB5, 0x45, 0xC1, 0x23, 0x3D, 0x4A,
                                     0xA3, 0x68, 0x61, 0x0F, 0x07, 0x8C, 0x43, 0x97};

namespace {

// Standard descriptor types and the class-specific interface type.
constexpr uint8_t kTypeConfiguration = 0x02;
constexpr uint8_t kTypeInterface = 0x04;
constexpr uint8_t kTypeInterfaceAssociation = 0x0B;
constexpr uint8_t kTypeClassInterface = 0x24;

constexpr uint8_t kClassAudio = 1;
constexpr uint8_t kSubClassAudioControl = 1;
constexpr uint8_t kClassVideo = 14;
constexpr uint8_t kSubClassVideoControl = 1;
constexpr uint8_t kSubClassVideoInterfaceCollection = 3;
constexpr uint8_t kSubtypeVideoExtensionUnit = 6;
constexpr uint8_t kSubtypeAudioExtensionUnit1 = 8;
constexpr uint8_t kSubtypeAudioExtensionUnit2 = 9;

// Configuration descriptor: wTotalLength.
constexpr size_t kConfigTotalLength = 2;
constexpr size_t kConfigHeaderSize = 9;

// Interface descriptor.
constexpr size_t kIfNumber = 2;
constexpr size_t kIfAlternate = 3;
constexpr size_t kIfClass = 5;
constexpr size_t kIfSubClass = 6;
constexpr size_t kIfSize = 9;

// Interface association descriptor.
constexpr size_t kIadFirstInterface = 2;
constexpr size_t kIadInterfaceCount = 3;
constexpr size_t kIadFunctionClass = 4;
constexpr size_t kIadFunctionSubClass = 5;
constexpr size_t kIadFunctionProtocol = 6;
constexpr size_t kIadFunction = 7;
constexpr size_t kIadSize = 8;

// Class-specific unit descriptors.
constexpr size_t kCsSubtype = 2;
constexpr size_t kUnitId = 3;
// Video extension unit.
constexpr size_t kXuGuid = 4;
constexpr size_t kXuNumControls = 20;
constexpr size_t kXuNrInPins = 21;
constexpr size_t kXuSourceIds = 22;
// Audio extension unit: wExtensionCode.
constexpr size_t kAudioXuCode = 4;

// Device descriptor.
constexpr size_t kDevClass = 4;
constexpr size_t kDevSubClass = 5;
constexpr size_t kDevProtocol = 6;
constexpr size_t kDevSize = 18;

// One step over a configuration: the descriptors inside the smaller of the
// bytes received and wTotalLength. A zero or one-byte length, or a descriptor
// that runs past the end, ends the walk and marks it overrun.
class DescriptorWalk {
 public:
  // end_ stays 0 for a null buffer or one shorter than 4 bytes, so the first Next returns false.
  // For example, 200 bytes received with a wTotalLength of 120 gives end_ 120.
  DescriptorWalk(const uint8_t* config, size_t size) : data_(config) {
    if (config != nullptr && size >= kConfigTotalLength + 2) {
      size_t total = config[kConfigTotalLength] | (config[kConfigTotalLength + 1] << 8);
      end_ = std::min(size, total);
    }
  }

  // Moves to the next descriptor; false at the end.
  bool Next() {
    // The first call lands on offset 0, the configuration header itself; later calls step by the
    // current bLength.
    size_t next = started_ ? offset_ + Length() : 0;
    started_ = true;
    offset_ = next;
    if (offset_ >= end_) return false;
    // A bLength of 0 would never advance, and 1 leaves no type byte. For example, with end_ 120, a
    // descriptor at 115 claiming 9 bytes is marked overrun.
    if (end_ - offset_ < 2 || data_[offset_] < 2 || data_[offset_] > end_ - offset_) {
      overrun_ = true;
      offset_ = end_;
      return false;
    }
    return true;
  }

  const uint8_t* Current() const { return data_ + offset_; }
  // This returns 0 once past end_, so the step in Next never reads beyond the buffer.
  size_t Length() const { return offset_ < end_ ? data_[offset_] : 0; }
  uint8_t Type() const { return data_[offset_ + 1]; }
  size_t Offset() const { return offset_; }
  bool Overrun() const { return overrun_; }

  // The 9-byte minimum keeps reads of the interface fields at indexes 2 to 6 inside the
  // descriptor.
  bool IsInterface() const { return Type() == kTypeInterface && Length() >= kIfSize; }

 private:
  const uint8_t* data_;
  size_t end_ = 0;
  size_t offset_ = 0;
  bool started_ = false;
  bool overrun_ = false;
};

bool IsAudioControl(const uint8_t* d) {
  return d[kIfClass] == kClassAudio && d[kIfSubClass] == kSubClassAudioControl;
}

bool IsVideoControl(const uint8_t* d, uint32_t interfaceNumber) {
  return d[kIfClass] == kClassVideo && d[kIfSubClass] == kSubClassVideoControl &&
         d[kIfNumber] == interfaceNumber;
}

// The command unit must carry the command and data selectors (controls 10
// and 11: bits 1 and 2 of bmControls byte 1).
bool CommandUnitUsable(const uint8_t* d, size_t length) {
  if (length <= kXuNrInPins) return false;
  if (d[kXuNumControls] < 2) return false;
  // For example, bNrInPins 1 puts bControlSize at 23, so bmControls occupies bytes 24 and 25.
  size_t controlSizeAt = kXuSourceIds + d[kXuNrInPins];
  if (controlSizeAt >= length) return false;
  size_t controlSize = d[controlSizeAt];
  if (controlSize < 2 || controlSizeAt + 1 + controlSize > length) return false;
  // This tests the second bmControls byte, bits 1 and 2 together; one of the two alone is not
  // enough.
  return (d[controlSizeAt + 2] & 0x06) == 0x06;
}

}  // namespace

int FindCommandUnitVideo(const uint8_t* config, size_t size, int* secondUnit, uint32_t interfaceNumber) {
  // This is cleared first, so it reads 0 on every return of -1.
  if (secondUnit != nullptr) *secondUnit = 0;
  DescriptorWalk walk(config, size);
  bool found = false;
  while (walk.Next()) {
    const uint8_t* d = walk.Current();
    // Only the first control interface at alternate 0 with this number is used.
    if (walk.IsInterface() && IsVideoControl(d, interfaceNumber) && d[kIfAlternate] == 0) {
      found = true;
      break;
    }
  }
  if (!found) return -1;

  const uint8_t* unit = nullptr;
  size_t unitLength = 0;
  // The unit scan continues from where the first loop stopped and ends at the first descriptor
  // that is not class-specific, such as an endpoint or the next interface.
  while (walk.Next() && walk.Type() == kTypeClassInterface) {
    const uint8_t* d = walk.Current();
    size_t length = walk.Length();
    if (length < kXuGuid + 16 || d[kCsSubtype] != kSubtypeVideoExtensionUnit) continue;
    if (std::memcmp(d + kXuGuid, kCommandUnitCode, 16) == 0) {
      unit = d;  // the last one counts
      unitLength = length;
    } else if (std::memcmp(d + kXuGuid, kSecondUnitCode, 16) == 0 && secondUnit != nullptr) {
      *secondUnit = 1;
    }
  }
  // Usability is checked only on the last unit carrying the command code; an earlier usable one
  // with the same code is ignored.
  if (unit == nullptr || !CommandUnitUsable(unit, unitLength)) return -1;
  return unit[kUnitId];
}

// Returns the ID of the first audio extension unit of subtype 8 or 9 whose extension code equals
// makerVendorId, inside an audio control interface at alternate 0. The interface must have the
// given number, or any number when kAnyInterface is passed.
int FindCommandUnitAudio(const uint8_t* config, size_t size, uint16_t makerVendorId, int interfaceNumber,
                         uint32_t* foundInterface) {
  DescriptorWalk walk(config, size);
  bool more = walk.Next();
  while (more) {
    const uint8_t* d = walk.Current();
    if (!walk.IsInterface() || !IsAudioControl(d) || d[kIfAlternate] != 0 ||
        (interfaceNumber != kAnyInterface && d[kIfNumber] != interfaceNumber)) {
      more = walk.Next();
      continue;
    }
    const uint8_t number = d[kIfNumber];
    // When this loop stops on a descriptor that is not class-specific, more stays true and the
    // outer loop examines that same descriptor, so an interface that directly follows is not
    // skipped.
    while ((more = walk.Next()) && walk.Type() == kTypeClassInterface) {
      const uint8_t* u = walk.Current();
      // Six bytes are needed to read the two-byte code at offset 4.
      if (walk.Length() < kAudioXuCode + 2) continue;
      uint8_t subtype = u[kCsSubtype];
      if (subtype != kSubtypeAudioExtensionUnit1 && subtype != kSubtypeAudioExtensionUnit2) continue;
      uint16_t code = static_cast<uint16_t>(u[kAudioXuCode] | (u[kAudioXuCode + 1] << 8));
      if (code == makerVendorId) {
        if (foundInterface != nullptr) *foundInterface = number;
        return u[kUnitId];
      }
    }
  }
  return -1;
}

CommandUnitPlace FindCommandUnitOfAudioEntry(const uint8_t* config, size_t size, uint16_t makerVendorId,
                                             const std::vector<uint32_t>& controlInterfaces) {
  CommandUnitPlace place;
  for (uint32_t number : controlInterfaces) {
    // bInterfaceNumber is one byte, so larger numbers can never match and are skipped.
    if (number > 0xFF) continue;
    place.unitId = FindCommandUnitAudio(config, size, makerVendorId, static_cast<int>(number), &place.interfaceNumber);
    if (place.unitId >= 0) return place;
  }
  // This clears any interfaceNumber that a failed audio attempt left behind.
  place = CommandUnitPlace{};
  DescriptorWalk walk(config, size);
  while (walk.Next()) {
    const uint8_t* d = walk.Current();
    if (!walk.IsInterface() || d[kIfClass] != kClassVideo || d[kIfSubClass] != kSubClassVideoControl ||
        d[kIfAlternate] != 0)
      continue;
    int second = 0;
    // Each candidate restarts the search from the start of the configuration. The first video
    // control interface with a usable command unit wins.
    int unit = FindCommandUnitVideo(config, size, &second, d[kIfNumber]);
    if (unit >= 0) {
      place.unitId = unit;
      place.interfaceNumber = d[kIfNumber];
      place.video = true;
      place.secondUnit = second;
      return place;
    }
  }
  return place;
}

int CheckVideoFunction(const uint8_t* deviceDescriptor, size_t deviceSize, const uint8_t* config,
                       size_t size, VideoFunctionRecord* record, uint32_t interfaceNumber) {
  // The device descriptor must be at least 18 bytes and carry class 0xEF, subclass 2 and protocol
  // 1.
  if (deviceDescriptor == nullptr || deviceSize < kDevSize) return 0;
  if (deviceDescriptor[kDevClass] != 0xEF || deviceDescriptor[kDevSubClass] != 2 ||
      deviceDescriptor[kDevProtocol] != 1)
    return 0;
  // Only a buffer that starts with a configuration descriptor header is parsed.
  if (config == nullptr || size < kConfigHeaderSize || config[1] != kTypeConfiguration) return 0;

  VideoFunctionRecord parsed;
  bool haveAssociation = false;
  bool haveControl = false;
  unsigned interfaceCount = 0;
  DescriptorWalk walk(config, size);
  while (walk.Next()) {
    const uint8_t* d = walk.Current();
    // Only the first association that starts at interfaceNumber with the video
    // interface-collection function and at least one interface is taken.
    if (!haveAssociation && walk.Type() == kTypeInterfaceAssociation && walk.Length() >= kIadSize &&
        d[kIadFirstInterface] == interfaceNumber && d[kIadFunctionClass] == kClassVideo &&
        d[kIadFunctionSubClass] == kSubClassVideoInterfaceCollection && d[kIadInterfaceCount] >= 1) {
      haveAssociation = true;
      interfaceCount = d[kIadInterfaceCount];
      parsed.firstInterface = d[kIadFirstInterface];
      // The count of at least 1 checked above keeps this subtraction from wrapping.
      parsed.extraInterfaces = static_cast<uint8_t>(interfaceCount - 1);
      parsed.functionClass = d[kIadFunctionClass];
      parsed.functionSubClass = d[kIadFunctionSubClass];
      parsed.functionProtocol = d[kIadFunctionProtocol];
      parsed.iFunction = d[kIadFunction];
    } else if (walk.IsInterface() && d[kIfClass] == kClassVideo) {
      // Every video interface at alternate 0 in the whole configuration is counted, not only those
      // inside the association.
      if (d[kIfAlternate] == 0) ++parsed.videoInterfaces;
      if (!haveControl && IsVideoControl(d, interfaceNumber)) {
        haveControl = true;
        parsed.controlInterfaceOffset = static_cast<uint16_t>(walk.Offset());
      }
    }
  }
  // For example, an association that declares 2 interfaces while only 1 video interface at
  // alternate 0 exists fails. An overrun anywhere in the walk also fails, and record is left
  // untouched.
  if (walk.Overrun() || !haveAssociation || !haveControl || parsed.videoInterfaces < interfaceCount) return 0;
  if (record != nullptr) *record = parsed;
  return 1;
}

}  // namespace device
