// The pre-flight check of every download and the storage bounds it uses.
#include "flows/preflight.h"

#include "diag/log.h"
#include "flows/env.h"
#include "image/image_check.h"

namespace flows {

namespace {
// An I2C EEPROM with 8-bit word addresses reaches 2 KiB with its three block
// bits in the device address; one with 16-bit addresses reaches 64 KiB.
inline constexpr uint32_t kEeprom8Reach = 0x800;
inline constexpr uint32_t kEeprom16Reach = 0x10000;
}  // namespace

uint32_t StorageCapacity(uint32_t kind) {
  switch (kind) {
    case kKindFlash: {
      const uint32_t codeSize = CatalogueVendorInt("CodeSize");
      return codeSize != 0 ? codeSize : CatalogueVendorInt("FlashSize");
    }
    case kKindEeprom8:
      return kEeprom8Reach;
    case kKindEeprom16:
      return kEeprom16Reach;
    default:
      return 0;
  }
}

uint32_t DEV_PreflightCheck(ImageRecord& image, uint32_t kind) {
  diag::TraceScope trace("CDevFlow::DEV_PreflightCheck");
  // The image itself first: an area that runs past the file's end, a serial
  // the area cannot hold, an image the serial made too large.
  if (const uint32_t refused = image::CheckImageForDownload(image.record())) return refused;
  const uint32_t capacity = StorageCapacity(kind);
  if (capacity != 0 && image.length() > capacity) {
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "Image length 0x%X exceeds the storage (0x%X)\n", image.length(), capacity);
    return kCodeImageTooLarge;
  }
  return 0;
}

}  // namespace flows
