// Host CPU per device command through the whole stack: command object, proxy
// request record and request block, user-space proxy driver, emulated chip
// with zero latency. Reads and writes of 8 and 64 bytes of chip memory, on the
// extension unit and as vendor requests.
#include <benchmark/benchmark.h>

#include <array>

#include "stack.h"

namespace {

constexpr uint32_t kAddress = 0x8000;

// Control transfers the device saw per command: a cheap command that sent
// nothing would be no measurement.
void Report(benchmark::State& state, benchstack::CommandStack& stack, uint32_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["transfers"] = benchmark::Counter(static_cast<double>(stack.Bench().TransferCount(0) - stack.StartTransfers()),
                                                   benchmark::Counter::kAvgIterations);
}

void BM_ExtUnitReadMem(benchmark::State& state) {
  benchstack::CommandStack stack;
  auto& unit = stack.ExtUnit();
  const auto n = static_cast<uint32_t>(state.range(0));
  std::array<uint8_t, 64> buf{};
  for (auto _ : state) {
    if (unit.ReadMem(kAddress, n, buf.data(), nullptr, nullptr) != 0) state.SkipWithError("ReadMem failed");
    benchmark::DoNotOptimize(buf);
  }
  Report(state, stack, n);
}
BENCHMARK(BM_ExtUnitReadMem)->Arg(8)->Arg(64);

void BM_ExtUnitWriteMem(benchmark::State& state) {
  benchstack::CommandStack stack;
  auto& unit = stack.ExtUnit();
  const auto n = static_cast<uint32_t>(state.range(0));
  std::array<uint8_t, 64> buf{};
  buf.fill(0x5A);
  for (auto _ : state) {
    if (unit.WriteMem(kAddress, n, buf.data(), nullptr, nullptr) != 0) state.SkipWithError("WriteMem failed");
  }
  Report(state, stack, n);
}
BENCHMARK(BM_ExtUnitWriteMem)->Arg(8)->Arg(64);

void BM_VendorReadMem(benchmark::State& state) {
  benchstack::CommandStack stack;
  auto& vendor = stack.Vendor();
  const auto n = static_cast<uint32_t>(state.range(0));
  std::array<uint8_t, 64> buf{};
  for (auto _ : state) {
    if (vendor.ReadMem(kAddress, n, buf.data(), nullptr, nullptr) != 0) state.SkipWithError("ReadMem failed");
    benchmark::DoNotOptimize(buf);
  }
  Report(state, stack, n);
}
BENCHMARK(BM_VendorReadMem)->Arg(8)->Arg(64);

void BM_VendorWriteMem(benchmark::State& state) {
  benchstack::CommandStack stack;
  auto& vendor = stack.Vendor();
  const auto n = static_cast<uint32_t>(state.range(0));
  std::array<uint8_t, 64> buf{};
  buf.fill(0xA5);
  for (auto _ : state) {
    if (vendor.WriteMem(kAddress, n, buf.data(), nullptr, nullptr) != 0) state.SkipWithError("WriteMem failed");
  }
  Report(state, stack, n);
}
BENCHMARK(BM_VendorWriteMem)->Arg(8)->Arg(64);

}  // namespace
