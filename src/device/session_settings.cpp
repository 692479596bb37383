#include "device/session_settings.h"

#include "settings/app_settings.h"

namespace device {

uint16_t MakerVendorId() {
  return static_cast<uint16_t>(
      settings::GetSettingsInt(settings::kConfigSection, settings::kMakerVid, settings::kMakerVidDefault));
}

int LibType() { return settings::GetConfigInt(0, settings::kConfigSection, settings::kLibType); }

}  // namespace device
