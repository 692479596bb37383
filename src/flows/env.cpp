// The programmer's view of the process: forwards to the owning modules.
#include "flows/env.h"

#include <cstdio>

#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "core/thread_flag.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"

namespace flows {

namespace {
// The box stays in front of every window (MB_SYSTEMMODAL).
inline constexpr uint32_t kMbSystemModal = 0x1000;
}  // namespace

void Post(uint32_t message, uint32_t wParam, uint32_t lParam) {
  // lParam is widened to intptr_t for the window post.
  core::PostToWindow(message, wParam, static_cast<intptr_t>(lParam));
}

void SetLastErrorCode(int32_t code) { core::SetLastErrorCode(code); }
int32_t GetLastErrorCode() { return core::LastErrorCode(); }

bool StopRequested() { return core::StopRequested(); }

bool IsCommandLineMode() { return core::CommandLineMode(); }
uint32_t GetStorageKind() { return static_cast<uint32_t>(core::GetStorageKind()); }
uint32_t GetImageSize() { return core::ImageSize(); }
void SetImageSize(uint32_t size) { core::SetImageSize(size); }
uint32_t GetResetFlags() { return core::ResetFlags(); }
void SetResetFlags(uint32_t flags) { core::SetResetFlags(flags); }

uint32_t GetBusType() { return static_cast<uint32_t>(settings::BusTypeCode()); }

int32_t ConfigInt(const char* key, int32_t defaultValue) {
  return settings::GetSettingsInt(settings::kConfigSection, key, defaultValue);
}

void WriteConfigInt(const char* key, int32_t value) { settings::SetSettingsInt(settings::kConfigSection, key, value); }

uint8_t CatalogueChipInfo() { return settings::ICTypeIni().chipKind; }

uint32_t CatalogueTagAddress() { return CatalogueVendorInt("TagAddress"); }

// value starts at 0 and stays 0 when GetVendorInfo does not fill it; a negative entry value comes
// back as a large unsigned number.
uint32_t CatalogueVendorInt(const char* key) {
  int value = 0;
  settings::ICTypeIni().GetVendorInfo(key, &value);
  return static_cast<uint32_t>(value);
}

bool LoadCatalogueForChip(uint8_t id1, uint8_t id2) {
  // Every entry is tried on a fresh catalogue object, in entry order; the
  // first whose register pair matches stays loaded.
  for (size_t i = 0;; ++i) {
    settings::CICTypeIni& ic = settings::RecreateICTypeIni();
    ic.BuildCatalogueList();
    if (i >= ic.EntryCount()) break;
    if (ic.SelectCatalogue(id1, id2, i)) {
      int configAddress = 0;
      ic.GetVendorInfo("ConfigAddress", &configAddress);
      ic.ReadCatalogueBasics();
      return true;
    }
  }
  // With no match, a freshly built catalogue is left in place so that no entry stays selected.
  settings::RecreateICTypeIni().BuildCatalogueList();
  return false;
}

// The return value is the box's answer, which callers compare with kIdYes or kIdNo.
int AskYesNoWarning(const std::string& caption, const std::string& text) {
  return platform::ShowMessageBox(text, caption,
                                  platform::MB_YESNO | platform::MB_ICONWARNING | kMbSystemModal);
}

void ShowError(const std::string& caption, const std::string& text) {
  platform::ShowMessageBox(text, caption, platform::MB_OK | platform::MB_ICONERROR);
}

void ShowMessage(const std::string& text) { platform::ShowMessageBox(text, "tarnel", platform::MB_OK); }

void ConsolePrint(const std::string& text) {
  // Outside command-line mode nothing is printed. The flush makes each line appear at once, before
  // the work that follows.
  if (!IsCommandLineMode()) return;
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string ProgramDirectory() { return platform::ProgramDirectory(); }

std::string CurrentDirectory() {
  std::string d = platform::CurrentDirectory();
  // Only '/' counts as the trailing separator: an empty result becomes "/", and any other ending
  // gets '/' appended.
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

}  // namespace flows
