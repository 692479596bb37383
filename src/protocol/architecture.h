// The architecture flag and code of the proxy set-up. The flag chooses the
// layout of the request records and request blocks (0: 32-bit, 1: 64-bit,
// the width of the kernel's pointers); the code (1 x86, 2 x64, 4 ARM64, 0
// other) chooses the carried driver image.
#pragma once

#include <cstdint>

#include "driver/proxy_record.h"

namespace protocol {

// IMAGE_FILE_MACHINE_* and PROCESSOR_ARCHITECTURE_* values the decision reads.
inline constexpr uint16_t kMachineI386 = 0x014C;
inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kMachineArm64 = 0xAA64;
inline constexpr uint16_t kProcessorIntel = 0;
inline constexpr uint16_t kProcessorAmd64 = 9;
inline constexpr uint16_t kProcessorArm64 = 12;

// What the Windows queries answer: IsWow64Process2 when kernel32 exports it,
// otherwise GetNativeSystemInfo and IsWow64Process.
struct ArchitectureQuery {
  bool hasIsWow64Process2 = false;
  uint16_t processMachine = 0;  // IsWow64Process2: 0 unless the process runs under Wow64
  uint16_t nativeMachine = 0;
  uint16_t processorArchitecture = 0;  // GetNativeSystemInfo
  bool isWow64 = false;                // IsWow64Process
};

struct Architecture {
  uint32_t flag = 0;
  uint32_t code = 0;
};

Architecture DecideArchitecture(const ArchitectureQuery& query);

// This process on this system: the flag follows the width of our pointers
// (the user-space driver is built with the process), the code the CPU.
Architecture ArchitectureOfThisProcess();

inline driver::Layout LayoutOfFlag(uint32_t flag) { return flag ? driver::Layout::k64 : driver::Layout::k32; }

}  // namespace protocol
