// One command-line job on the programmer, chosen by its job letter.
#pragma once

#include <cstdint>
#include <string>

namespace flows {
class CDevFlow;
}

namespace app {

// The wait after a reset job, so that the device has left the bus before
// the process ends.
inline constexpr uint32_t kResetJobWaitMs = 2000;

// 1 pass, 0 fail; clears LastErrorCode first. An unknown letter records
// "Not Support!" (41500).
int DEV_RunJob(flows::CDevFlow& programmer, uint8_t letter, const std::string& path);

}  // namespace app
