// One command, many times, for an instruction count that does not depend on
// machine load: scripts/bench runs this under callgrind with collection only
// inside the two functions below and divides by the repetitions.
//
//   one_command [REPETITIONS]
#include <array>
#include <cstdio>
#include <cstdlib>

#include "stack.h"

extern "C" __attribute__((noinline)) int tarnel_bench_ext_unit_read8(protocol::CExtUnit* unit, uint8_t* buf) {
  return unit->ReadMem(0x8000, 8, buf, nullptr, nullptr);
}

extern "C" __attribute__((noinline)) int tarnel_bench_vendor_read8(protocol::CVendorRequestV2* vendor, uint8_t* buf) {
  return vendor->ReadMem(0x8000, 8, buf, nullptr, nullptr);
}

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 100;
  benchstack::CommandStack stack;
  std::array<uint8_t, 8> buf{};
  // The first commands warm up what is built once (the proxy path, the mutex).
  for (int i = 0; i < 10; ++i) {
    if (tarnel_bench_ext_unit_read8(&stack.ExtUnit(), buf.data()) != 0 ||
        tarnel_bench_vendor_read8(&stack.Vendor(), buf.data()) != 0) {
      std::fprintf(stderr, "one_command: the command failed\n");
      return 1;
    }
  }
  for (int i = 0; i < repetitions; ++i) {
    tarnel_bench_ext_unit_read8(&stack.ExtUnit(), buf.data());
    tarnel_bench_vendor_read8(&stack.Vendor(), buf.data());
  }
  std::printf("%d\n", repetitions);
  return 0;
}
