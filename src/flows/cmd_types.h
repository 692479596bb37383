// The command interface types the programmer speaks through.
#pragma once

#include "protocol/vendor_cmd_common.h"

namespace protocol {
class CExtUnit;
}

namespace flows {

using CommandObject = protocol::CVendorCmdCommon;
using ExtUnitObject = protocol::CExtUnit;

}  // namespace flows
