// The image layer's view of the process: forwards to the owning modules.
#include "image/image_env.h"

#include "core/globals.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/app_settings.h"

namespace image {

namespace {
// The area mode is held here and not in core; it starts at 0 and, within this file, only
// SetAreaMode writes it, so the window reads 0 until a window-mode parse applies an area's part
// kind.
int g_areaMode = 0;
}  // namespace

// The storage kind crosses this layer as a plain integer; the cast back expects one of
// core::StorageKind's values, as StorageKindOfCode returns.
uint32_t GetStorageKind() { return static_cast<uint32_t>(core::GetStorageKind()); }
void SetStorageKind(uint32_t kind) { core::SetStorageKind(static_cast<core::StorageKind>(kind)); }
uint32_t GetImageSize() { return core::ImageSize(); }
void SetImageSize(uint32_t size) { core::SetImageSize(size); }
bool IsCommandLineMode() { return core::CommandLineMode(); }

int32_t ConfigInt(const char* key, int32_t defaultValue) {
  return settings::GetSettingsInt(settings::kConfigSection, key, defaultValue);
}

std::string ProgramDirectory() { return platform::ProgramDirectory(); }
std::string WideToAnsi(const std::string& wide) { return platform::WideToAnsi(wide, platform::kMaxConvertChars); }
std::string AnsiToWide(const std::string& ansi) { return platform::AnsiToWide(ansi, platform::kMaxConvertChars); }

// An OK-only modal box; Walk shows it when a descriptor walk ends corrupt and then fails.
void ShowConfigCorrupted() { platform::ShowMessageBox("Config file corrupted", "tarnel", platform::MB_OK); }

int GetAreaMode() { return g_areaMode; }
void SetAreaMode(int mode) { g_areaMode = mode; }

}  // namespace image
