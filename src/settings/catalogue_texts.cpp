// The built-in IC catalogue texts. Each text carries the sections the tool
// reads: "Tarnel Config" (bus type, display name), the identification
// register sections and "Vendor Info M1" (where the configuration area and
// the boot tag lie). The property-description sections are not carried:
// this tool never reads them.
#include "settings/catalogue_texts.h"

namespace settings {

namespace {

struct CatalogueResource {
  int number;
  std::string_view text;
};

// Lines end in CR LF, as the texts are kept in their INI form.
constexpr CatalogueResource kResources[] = {
    {2030,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM820\r\n"
     "Project Type=FLASH\r\n"
     "Def Bin=FFU_820\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x00\r\n"
     "ICRegister2=0x00\r\n"
     "ChipInfo=17\r\n"
     "[Camera_Register_01]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0x70\r\n"
     "ChipInfo=17\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xAE00\r\n"
     "ConfigSize=512\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {2031,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "Def Bin=FFU_840\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0xB0\r\n"
     "ChipInfo=21\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {2032,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "Def Bin=FFU_842\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0xF0\r\n"
     "ChipInfo=24\r\n"
     "[Camera_Register_01]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0xC0\r\n"
     "ChipInfo=24\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {3034,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "Def Bin=FFU_850\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0xD0\r\n"
     "ChipInfo=25\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {3036,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0xE0\r\n"
     "ChipInfo=23\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {3038,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "Def Bin=FFU_880\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0x10\r\n"
     "ChipInfo=26\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {2033,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x56\r\n"
     "ICRegister2=0xFF\r\n"
     "ChipInfo=28\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {3040,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x50\r\n"
     "ICRegister2=0x80\r\n"
     "ChipInfo=29\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {3039,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x56\r\n"
     "ICRegister2=0x87\r\n"
     "ChipInfo=30\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
    {2034,
     "[Tarnel Config]\r\n"
     "Bus Type=USB\r\n"
     "Ic Name=QM840\r\n"
     "Project Type=FLASH\r\n"
     "[Camera_Register_00]\r\n"
     "ICRegister1=0x10\r\n"
     "ICRegister2=0x70\r\n"
     "ChipInfo=27\r\n"
     "[Vendor Info M1]\r\n"
     "ConfigAddress=0xF000\r\n"
     "ConfigSize=4096\r\n"
     "TagAddress=0xEFFE\r\n"
     "CodeSize=0x10000\r\n"
     "FlashSize=0x10000\r\n"},
};

}  // namespace

std::string_view FindCatalogueResource(int number) {
  for (const CatalogueResource& r : kResources)
    if (r.number == number) return r.text;
  return {};
}

}  // namespace settings
