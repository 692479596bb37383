// The chip table: one row per catalogue model (chip_models.cpp), the one
// place a model is described. The built-in catalogue texts are written from it
// (catalogue_texts.cpp), the bench emulates its chips from it, mkrfw builds
// its images from it, and the tests, scripts and docs take their model
// lists from it. docs/architecture.md gives the steps to add a model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace settings {

// One register section of a catalogue text: the identification pair the
// tool compares with what it derives from the chip's registers.
struct RegisterPair {
  uint8_t icRegister1 = 0;
  uint8_t icRegister2 = 0;
};

// The register sections "Camera_Register_00" ... of a text, in order (the
// catalogue reads at most 16).
class RegisterPairs {
 public:
  static constexpr size_t kMax = 16;
  constexpr RegisterPairs(std::initializer_list<RegisterPair> pairs) {
    for (const RegisterPair& p : pairs) at_[count_++] = p;
  }
  constexpr const RegisterPair* begin() const { return at_.data(); }
  constexpr const RegisterPair* end() const { return at_.data() + count_; }
  constexpr size_t size() const { return count_; }
  constexpr const RegisterPair& operator[](size_t i) const { return at_[i]; }

 private:
  std::array<RegisterPair, kMax> at_{};
  size_t count_ = 0;
};

// How the chip's boot loader decides, after a reboot, whether its flash
// holds code (EEPROM and OTP have one rule for every model). No document of
// the chips states it; the bench assumes it (docs/bench.md, "Boot rules").
enum class BootRule {
  Tag,         // 0x55 0xAA at TagAddress
  ConfigArea,  // the configuration area at ConfigAddress carries its 0xA5 signature
};

struct ChipModel {
  // ---- the catalogue entry: what its built-in text says ----
  const char* name;           // model name; the entry's file name is name + ".ini"
  int resource;               // number of its text (type "ICINI"); models that share a text share it
  const char* icName;         // "Ic Name" (display name; the area code keys on "QM840")
  RegisterPairs registers;    // "ICRegister1", "ICRegister2" of register sections 00, 01, ...
  uint8_t chipInfo;           // "ChipInfo" of each register section: the kind the flows branch on
  const char* defBin = nullptr;  // "Def Bin": its default image's name, when it has one
  const char* busType = "USB";   // "Bus Type"
  uint32_t configAddress = 0xF000;  // "ConfigAddress": the configuration area in the image
  uint32_t configSize = 4096;       // "ConfigSize"
  uint32_t tagAddress = 0xEFFE;     // "TagAddress": the boot tag
  uint32_t codeSize = 0x10000;      // "CodeSize": length of a full image
  uint32_t flashSize = 0x10000;     // "FlashSize"

  // ---- the chip: what a part of this model answers (the bench emulates it) ----
  uint8_t id0 = 0, id1 = 0;  // registers 0xFE21, 0xFE22
  uint8_t fe0 = 0, fe1 = 0;  // registers 0x00FE, 0x00FF (read only on the chips named by them)
  uint16_t subId = 0;        // registers 0xC600/0xC601, little-endian
  BootRule flashBoot = BootRule::ConfigArea;
  uint8_t codeFormat = 3;    // high nibble of the version record's CodeType while code runs
};

// The built-in catalogue entries, in search order: the first entry whose
// register pair a chip answers identifies it. The rows are in
// chip_models.cpp.
extern const std::span<const ChipModel> kBuiltInCatalogue;
extern const size_t kBuiltInCatalogueCount;

// The row of a model, by name in any case; null when there is none.
const ChipModel* FindChipModel(std::string_view name);

}  // namespace settings
