/*
 * Turns the answers to the Windows queries into the flag and code. The IsWow64Process2 answers
 * take precedence over GetNativeSystemInfo and IsWow64Process.
 */
#include "protocol/architecture.h"

namespace protocol {

Architecture DecideArchitecture(const ArchitectureQuery& q) {
  Architecture a;
  if (q.hasIsWow64Process2) {
    // Under IsWow64Process2, only a non-zero processMachine sets flag 1.
    a.flag = q.processMachine != 0 ? 1 : 0;
    switch (q.nativeMachine) {
      case kMachineI386: a.code = 1; break;
      case kMachineAmd64: a.code = 2; break;
      case kMachineArm64: a.code = 4; break;
      default: a.code = 0; break;
    }
  } else {
    switch (q.processorArchitecture) {
      case kProcessorIntel: a.code = 1; break;
      case kProcessorAmd64: a.code = 2; break;
      case kProcessorArm64: a.code = 4; break;
      default: a.code = 0; break;
    }
    a.flag = q.isWow64 ? 1 : 0;
  }
  return a;
}

Architecture ArchitectureOfThisProcess() {
  Architecture a;
  // The flag follows the pointer width of this build; the code follows the target CPU.
  a.flag = sizeof(void*) == 8 ? 1 : 0;
#if defined(__x86_64__) || defined(_M_X64)
  a.code = 2;
#elif defined(__aarch64__)
  a.code = 4;
#elif defined(__i386__)
  a.code = 1;
#else
  a.code = 0;
#endif
  return a;
}

}  // namespace protocol
