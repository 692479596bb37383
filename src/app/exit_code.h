// The process exit status of a run: the exit code (LastErrorCode − 40000,
// core::ExitCodeFromLastError) fitted into the 8 bits a process exit status
// holds on this platform.
#pragma once

#include <cstdint>

namespace app {

// The low 8 bits of the code; a non-zero code whose low 8 bits are all zero
// exits with 255 so that no failure ever reads as success.
inline int ExitStatusFromCode(int32_t code) {
  if (code == 0) return 0;
  const int low = static_cast<int>(static_cast<uint32_t>(code) & 0xFFu);
  return low == 0 ? 255 : low;
}

}  // namespace app
