// The catalogue document of the attached chip.
#include "settings/user_ini.h"

namespace settings {

CUserIni::CUserIni() : CIniFile("") {}
CUserIni::~CUserIni() = default;

}  // namespace settings
