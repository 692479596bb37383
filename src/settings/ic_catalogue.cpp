// The IC catalogue.
#include "settings/ic_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/globals.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/catalogue_texts.h"

namespace settings {

namespace {

// With "Register" and n from 0 to 15 this gives the section names Camera_Register_00 through
// Camera_Register_0F; the number is upper-case hexadecimal, so n = 10 gives Camera_Register_0A.
constexpr const char* kRegisterPattern = "Camera_%s_%02X";
constexpr int kRegisterSections = 16;
// Built-in mode loads this resource when catalogueName matches no entry; it is the first built-in
// entry's number (QM820).
constexpr int kFirstResource = 2030;

// ICTypeIni creates it on first use, RecreateICTypeIni replaces it and ResetCatalogueState
// destroys it.
std::unique_ptr<CICTypeIni> g_catalogue;

// Only a to z change, so the result does not depend on the locale and bytes above 0x7F pass
// through.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool HasIniExtension(const std::string& name) {
  if (name.size() < 4) return false;
  return UpperAscii(name.substr(name.size() - 4)) == ".INI";
}

}  // namespace

CICTypeIni::CICTypeIni() = default;
CICTypeIni::~CICTypeIni() = default;

size_t CICTypeIni::EntryCount() const {
  return CatalogueFileMode() ? catalogueFiles.size() : kBuiltInCatalogueCount;
}

// File mode keeps each non-directory entry of Directory() whose name ends in .ini in any case,
// except the exact name config.ini; a directory that cannot be read gives an empty list. Built-in
// mode names each entry model + ".ini", e.g. QM840.ini.
void CICTypeIni::BuildCatalogueList() {
  catalogueFiles.clear();
  if (CatalogueFileMode()) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Directory(), ec)) {
      std::error_code typeEc;
      if (entry.is_directory(typeEc)) continue;
      const std::string name = entry.path().filename().string();
      if (!HasIniExtension(name) || name == "config.ini") continue;
      names.push_back(name);
    }
    // Directory listings come in no defined order here: sort the names so the
    // search order is the same on every run.
    std::sort(names.begin(), names.end());
    catalogueFiles = std::move(names);
    return;
  }
  for (const auto& e : kBuiltInCatalogue) {
    std::string name = std::string(e.model) + ".ini";
    if (name != "config.ini") catalogueFiles.push_back(name);
  }
}

void CICTypeIni::Unload() {
  Clear();
  icName.clear();
}

bool CICTypeIni::LoadResource(int number) {
  Unload();
  const std::string_view text = FindCatalogueResource(number);
  if (text.empty()) return false;
  return ReadIniText(platform::AnsiToWide(text));
}

bool CICTypeIni::LoadFile(const std::string& name) {
  Unload();
  SetPath(Directory() + name);
  return ReadIni();
}

// In built-in mode catalogueName is compared with the upper-cased entry name, so the default
// QM840.INI selects resource 2031, while a lower-case or unknown name falls back to
// kFirstResource. In file mode a single file is always taken; otherwise a name that is not listed
// exactly (case counts) is replaced by the first sorted file.
void CICTypeIni::LoadStartupCatalogue() {
  if (!CatalogueFileMode()) {
    int resource = kFirstResource;
    for (const auto& e : kBuiltInCatalogue) {
      if (UpperAscii(std::string(e.model) + ".ini") == catalogueName) {
        resource = e.resource;
        break;
      }
    }
    LoadResource(resource);
    return;
  }
  if (catalogueFiles.empty()) {
    catalogueName.clear();
    Unload();
    return;
  }
  if (catalogueFiles.size() == 1) {
    catalogueName = catalogueFiles.front();
  } else if (catalogueName.empty() ||
             std::find(catalogueFiles.begin(), catalogueFiles.end(), catalogueName) == catalogueFiles.end()) {
    catalogueName = catalogueFiles.front();
  }
  LoadFile(catalogueName);
}

void CICTypeIni::SelectCatalogueAt(size_t index) {
  if (CatalogueFileMode()) {
    // Past the end the name becomes empty, and LoadFile is then given the directory alone.
    catalogueName = index < catalogueFiles.size() ? catalogueFiles[index] : std::string();
    LoadFile(catalogueName);
    return;
  }
  // Past the end the list's length is taken as the resource number, which
  // names no resource: the document stays empty.
  const int resource =
      index < kBuiltInCatalogueCount ? kBuiltInCatalogue[index].resource : static_cast<int>(kBuiltInCatalogueCount);
  LoadResource(resource);
}

// Returns false when the loaded entry has no register section with this pair, including when the
// entry failed to load; chipKind and the stored pair then keep their earlier values.
bool CICTypeIni::SelectCatalogue(uint8_t id1, uint8_t id2, size_t index) {
  SelectCatalogueAt(index);
  return IdentifyChip(id1, id2);
}

void CICTypeIni::ReadCatalogueBasics() {
  const int section = FindSection(kSectionTarnelConfig);
  const std::string bus = GetStringAt(section, "Bus Type", "");
  // The lookup is exact, so "usb" or a missing key leaves busTypeCode as it was.
  const auto it = busTypes.find(bus);
  if (it != busTypes.end()) busTypeCode = it->second;
  ReadIcName();
}

void CICTypeIni::ReadIcName() {
  const int section = FindSection(kSectionTarnelConfig);
  icName = platform::AnsiToWide(GetStringAt(section, "Ic Name", ""), platform::kMaxConvertChars);
}

// Sections 00 to 0F are tried in order and missing ones are skipped; only the low byte of each
// value is compared, so ICRegister1=0x1B0 matches id1 0xB0. The first match stores the pair and
// that section's ChipInfo.
bool CICTypeIni::IdentifyChip(uint8_t id1, uint8_t id2) {
  for (int n = 0; n < kRegisterSections; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, kRegisterPattern, "Register", n);
    const int section = FindSection(name);
    if (section < 0) continue;
    const int r1 = GetIntAt(section, "ICRegister1", 0);
    const int r2 = GetIntAt(section, "ICRegister2", 0);
    if ((r1 & 0xFF) == id1 && (r2 & 0xFF) == id2) {
      chipId1 = id1;
      chipId2 = id2;
      chipKind = static_cast<uint8_t>(GetIntAt(section, "ChipInfo", 0) & 0xFF);
      return true;
    }
  }
  return false;
}

bool CICTypeIni::ChipInfoOfRegisterSection(int n, uint8_t* out) {
  if (out == nullptr) return false;
  char name[64];
  std::snprintf(name, sizeof name, kRegisterPattern, "Register", n);
  const int section = FindSection(name);
  if (section >= 0) *out = static_cast<uint8_t>(GetIntAt(section, "ChipInfo", 0) & 0xFF);
  chipKind = *out;
  return true;
}

bool CICTypeIni::GetVendorInfo(const char* key, int* out) {
  if (out == nullptr) return false;
  *out = GetIntAt(FindSection(kSectionVendorInfo), key, 0);
  return true;
}

bool CICTypeIni::GetConfigSize(int* out) { return GetVendorInfo("ConfigSize", out); }

// ---- process-wide values ---------------------------------------------------------

CICTypeIni& ICTypeIni() {
  if (!g_catalogue) g_catalogue = std::make_unique<CICTypeIni>();
  return *g_catalogue;
}

// Every other field returns to its initial value (catalogueName QM840.INI, empty list, default
// directory), and any reference obtained earlier from ICTypeIni names the destroyed object.
CICTypeIni& RecreateICTypeIni() {
  const int busTypeCode = g_catalogue ? g_catalogue->busTypeCode : 0;
  g_catalogue = std::make_unique<CICTypeIni>();
  g_catalogue->busTypeCode = busTypeCode;
  return *g_catalogue;
}

bool CatalogueFileMode() { return core::IniType() == 1; }

int BusTypeCode() { return g_catalogue ? g_catalogue->busTypeCode : 0; }

void CICTypeIni::SetDirectory(const std::string& dir) {
  directory_ = dir;
  // The slash lets Directory() + name form a path: /tmp/cat becomes /tmp/cat/.
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

std::string CICTypeIni::Directory() const { return directory_.empty() ? platform::ProgramDirectory() : directory_; }

void ResetCatalogueState() { g_catalogue.reset(); }

}  // namespace settings
