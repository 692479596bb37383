// The catalogue document of the attached chip: the loaded catalogue text and
// the identification of the chip against it.
#pragma once

#include <cstdint>

#include "diag/log.h"
#include "settings/ini_file.h"

namespace settings {

// Empty mixin shared by the catalogue and the programmer chain.
class CDataInfo {};

class CUserIni : public CIniFile, public CDataInfo, public diag::CDumpStr {
 public:
  CUserIni();
  ~CUserIni() override;

  uint8_t chipKind = 0;   // ChipInfo of the register section that matched; 0 while none did
  uint8_t chipId1 = 0xFF; // identification register bytes of the matched chip
  uint8_t chipId2 = 0xFF;
};

}  // namespace settings
