// The IC catalogue: the list of catalogue entries (built-in texts or *.INI
// files beside the executable), the one loaded entry, chip identification by
// the two identification register bytes, and the lookups of the loaded text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "settings/user_ini.h"

namespace settings {

struct BuiltInCatalogueEntry {
  const char* model;
  int resource;
};

// The built-in entries, in search order.
inline constexpr BuiltInCatalogueEntry kBuiltInCatalogue[] = {
    {"QM820", 2030}, {"QM840", 2031}, {"QM842", 2032}, {"QM850", 3034}, {"QM832", 3036},  {"QM81", 3036},
    {"QM880", 3038}, {"QM683", 2033}, {"QM685", 3040}, {"QM685d", 3039}, {"QM71", 2034},
};
inline constexpr size_t kBuiltInCatalogueCount = sizeof(kBuiltInCatalogue) / sizeof(kBuiltInCatalogue[0]);

inline constexpr const char* kSectionTarnelConfig = "Tarnel Config";
inline constexpr const char* kSectionVendorInfo = "Vendor Info M1";

class CICTypeIni : public CUserIni {
 public:
  CICTypeIni();
  ~CICTypeIni() override;

  void BuildCatalogueList();
  void LoadStartupCatalogue();
  void SelectCatalogueAt(size_t index);
  bool SelectCatalogue(uint8_t id1, uint8_t id2, size_t index);
  void ReadCatalogueBasics();
  void ReadIcName();
  bool IdentifyChip(uint8_t id1, uint8_t id2);
  // Stores the ChipInfo of register section n (when it exists) in *out, and
  // *out in chipKind. False only without out.
  bool ChipInfoOfRegisterSection(int n, uint8_t* out);
  // An integer of "Vendor Info M1" (0 when missing). False only without out.
  bool GetVendorInfo(const char* key, int* out);
  bool GetConfigSize(int* out);
  // Entries as the callers count them: files in file mode, else built-in.
  size_t EntryCount() const;
  // Where file mode looks for *.INI files: the program directory unless a
  // test sets another (empty restores the default).
  void SetDirectory(const std::string& dir);
  std::string Directory() const;

  std::string catalogueName = "QM840.INI";
  std::vector<std::string> catalogueFiles;
  std::string icName;
  const std::map<std::string, int> busTypes{{"USB", 0}, {"PCIE", 1}, {"MIPI", 2}};
  // The bus-type code of the last text whose "Bus Type" named one (0 USB,
  // 1 PCIE, 2 MIPI); a re-created catalogue continues with it.
  int busTypeCode = 0;

 private:
  void Unload();
  bool LoadResource(int number);
  bool LoadFile(const std::string& name);

  std::string directory_;
};

// The process-wide catalogue, created on first use.
CICTypeIni& ICTypeIni();
// Destroys and re-creates it with its initial fields but the bus-type code
// (device selection does this before every entry it tries).
CICTypeIni& RecreateICTypeIni();

// File mode: start-up's copy of the setting "Ini Type" is 1.
bool CatalogueFileMode();

// The process-wide catalogue's bus-type code (0 before there is one).
int BusTypeCode();

// Destroys the process-wide catalogue, bus-type code included (tests); the
// "Ini Type" copy belongs to start-up (core::SetIniType).
void ResetCatalogueState();

}  // namespace settings
