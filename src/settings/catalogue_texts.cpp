// The built-in IC catalogue texts, written from the chip table. Each text
// carries the sections the tool reads: "Tarnel Config" (bus type, display
// name), the identification register sections and "Vendor Info M1" (where
// the configuration area and the boot tag lie). The property-description
// sections are not carried: this tool never reads them.
#include "settings/catalogue_texts.h"

#include <map>
#include <string>

#include "platform/text_format.h"
#include "settings/chip_models.h"

namespace settings {

namespace {

// The text of one model, in its INI form: lines end in CR LF.
std::string CatalogueText(const ChipModel& m) {
  std::string t;
  t += "[Tarnel Config]\r\n";
  t += platform::StrPrintf("Bus Type=%s\r\n", m.busType);
  t += platform::StrPrintf("Ic Name=%s\r\n", m.icName);
  t += "Project Type=FLASH\r\n";
  if (m.defBin != nullptr) t += platform::StrPrintf("Def Bin=%s\r\n", m.defBin);
  for (size_t n = 0; n < m.registers.size(); ++n) {
    t += platform::StrPrintf("[Camera_Register_%02zX]\r\n", n);
    t += platform::StrPrintf("ICRegister1=0x%02X\r\n", m.registers[n].icRegister1);
    t += platform::StrPrintf("ICRegister2=0x%02X\r\n", m.registers[n].icRegister2);
    t += platform::StrPrintf("ChipInfo=%u\r\n", m.chipInfo);
  }
  t += "[Vendor Info M1]\r\n";
  t += platform::StrPrintf("ConfigAddress=0x%04X\r\n", m.configAddress);
  t += platform::StrPrintf("ConfigSize=%u\r\n", m.configSize);
  t += platform::StrPrintf("TagAddress=0x%04X\r\n", m.tagAddress);
  t += platform::StrPrintf("CodeSize=0x%X\r\n", m.codeSize);
  t += platform::StrPrintf("FlashSize=0x%X\r\n", m.flashSize);
  return t;
}

// Resource number -> text; a number two models share is written from the
// first of them (the table keeps such rows alike).
const std::map<int, std::string>& Texts() {
  static const std::map<int, std::string> texts = [] {
    std::map<int, std::string> out;
    for (const ChipModel& m : kBuiltInCatalogue) out.try_emplace(m.resource, CatalogueText(m));
    return out;
  }();
  return texts;
}

}  // namespace

std::string_view FindCatalogueResource(int number) {
  const auto it = Texts().find(number);
  return it != Texts().end() ? std::string_view(it->second) : std::string_view();
}

}  // namespace settings
