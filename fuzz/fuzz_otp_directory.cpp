// The OTP directory as the chip returns it, whatever it holds: the layout
// queries, the read job that joins the newest blocks into one image, and
// the placement of the next block. Every query ends, the joined image
// carries its own length, and the placement names a free entry with its
// predecessor below it.
#include <cstdint>
#include <cstdlib>

#include "flows/otp_layout.h"
#include "otp_bench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_otp::OtpBench& bench = fuzz_otp::Bench();
  bench.Load(data, size);
  flows::COTPInfo_USB& p = bench.Programmer();

  p.MP_OTPGetUsage();
  if (p.MP_OTPGetRemainVDBlock() > 16) std::abort();
  const int last = p.MP_OTPGetLastVDIndex();
  if (last < 0 || last > 15) std::abort();
  p.MP_CheckVDNUM();
  if (p.m_uVDFlagNum > 16) std::abort();

  if (p.OTP_Read()) {
    const std::vector<uint8_t>& image = p.m_readBack;
    if (image.size() < 15) std::abort();
    if ((image[3] | image[4] << 8) != static_cast<int>(image.size() & 0xFFFF)) std::abort();
  }

  const std::vector<uint8_t>& otp = bench.Otp();
  const flows::OtpPlacement plan = flows::PlanOtpPlacement(&otp[flows::kVdTableAddr], &otp[flows::kEccTableAddr]);
  if (plan.slot < -1 || plan.slot > 15 || plan.freeEntries > 16) std::abort();
  if (plan.slot >= 0) {
    for (uint32_t k = 0; k < flows::kVdEntryLen; ++k)
      if (otp[flows::VdEntryAddr(plan.slot) + k] != 0) std::abort();
    if (plan.predecessor >= plan.slot) std::abort();
    if (plan.start > 0x1FFFE) std::abort();
  }
  const uint32_t rest = plan.start < flows::kOtpDataLimit ? flows::kOtpDataLimit - plan.start : 0;
  const int run = flows::FindHalfWrittenRun(&otp[plan.start < flows::kOtpDataLimit ? plan.start : 0], rest);
  const uint32_t used = flows::ProgrammedLength(&otp[plan.start < flows::kOtpDataLimit ? plan.start : 0], rest);
  if (run >= 0 && static_cast<uint32_t>(run) + 8 > used) std::abort();
  return 0;
}
