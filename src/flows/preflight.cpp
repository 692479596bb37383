// The pre-flight checks of every download and the storage bounds they use.
#include "flows/preflight.h"

#include "core/status.h"
#include "diag/log.h"
#include "flows/eeprom_flow.h"
#include "flows/env.h"
#include "image/image_check.h"

namespace flows {

namespace {
// An I2C EEPROM with 8-bit word addresses reaches 2 KiB with its three block
// bits in the device address; one with 16-bit addresses reaches 64 KiB.
inline constexpr uint32_t kEeprom8Reach = 0x800;
inline constexpr uint32_t kEeprom16Reach = 0x10000;
inline constexpr uint32_t kSixteenKForm = 0x4000;
inline constexpr uint8_t kBootTag[2] = {0x55, 0xAA};

void LogRefusal(const diag::TraceScope& trace, const char* what) {
  diag::TraceText(trace, "----------------: ");
  diag::TraceText(trace, "%s", what);
}
}  // namespace

uint32_t StorageCapacity(uint32_t kind) {
  switch (kind) {
    case core::StorageKind::FLASH: {
      const uint32_t codeSize = CatalogueVendorInt("CodeSize");
      return codeSize != 0 ? codeSize : CatalogueVendorInt("FlashSize");
    }
    case core::StorageKind::EEPROM8:
      return kEeprom8Reach;
    case core::StorageKind::EEPROM16:
      return kEeprom16Reach;
    default:
      return 0;
  }
}

uint32_t CheckImageForStorage(ImageRecord& image, uint32_t kind) {
  diag::TraceScope trace("CDevFlow::DEV_PreflightCheck");
  // The image itself first: an area that runs past the file's end, a serial
  // the area cannot hold, an image the serial made too large.
  if (const uint32_t refused = image::CheckImageForDownload(image.record())) return refused;
  const uint32_t capacity = StorageCapacity(kind);
  if (capacity != 0 && image.length() > capacity) {
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "Image length 0x%X exceeds the storage (0x%X)\n", image.length(), capacity);
    return core::status::kGetCodeSizeFail;
  }
  return 0;
}

uint32_t CheckFlashImageForChip(ImageRecord& image, const FlashBootFacts& chip) {
  diag::TraceScope trace("CDevFlow::DEV_PreflightCheck");
  const uint32_t len = image.length();
  // The 16 KiB form is written at the kind's mapped address, and these two
  // map it above 0x10000, where no boot rule looks for an area alone.
  if (chip.familyB && len == kSixteenKForm && (chip.chipInfo == 23 || chip.chipInfo == 26)) {
    LogRefusal(trace, "The 16 KiB image has no place on this chip\n");
    return core::status::kGetCodeSizeFail;
  }
  // Tag-rule chips boot only an image whose tag bytes are the tag.
  const bool tagRule = !chip.familyB && chip.chipInfo != 30 && !image.areaAtZero();
  const uint32_t tag = chip.tagAddress;
  if (tagRule && !image.blankMarker() && tag + 1 < len &&
      (image.data()[tag] != kBootTag[0] || image.data()[tag + 1] != kBootTag[1])) {
    LogRefusal(trace, "The image carries no boot tag\n");
    return core::status::kWriteTagFail;
  }
  return 0;
}

}  // namespace flows
