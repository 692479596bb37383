// One block written over an OTP that holds anything: the repair budget read
// from the ECC table, the pre-masking of bytes with reserved records, the
// entry choice and the recording of data no entry covers, the verify with
// the records applied. A block reported as written reads back, with the
// records in force applied as the chip's loader applies them, as the block
// under its new entry.
#include <cstdint>
#include <cstdlib>

#include "flows/otp_block.h"
#include "flows/otp_layout.h"
#include "image/image_record.h"
#include "otp_bench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_otp::OtpBench& bench = fuzz_otp::Bench();
  bench.Load(data, size);
  flows::COTPInfo_USB& p = bench.Programmer();

  std::vector<uint8_t> block(0x60);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x11 + i * 7);
  flows::OtpPublishedBlock& pub = p.PublishedOtpBlock();
  pub.kind = flows::kOtpKindConfig;
  pub.bytes = block;
  image::CImageRecord& rec = p.m_image.record();
  rec.copy = block;
  rec.copyLength = static_cast<uint32_t>(block.size());

  p.MP_OTPGetTotalErrorNum(0, 0x100);
  const int written = p.OTP_UpdateEx(pub.bytes.data(), static_cast<uint16_t>(block.size()));
  const std::vector<uint8_t>& otp = bench.Otp();
  if (written) {
    const int slot = p.m_iSelBlock;
    if (slot < 0 || slot > 15) std::abort();
    const flows::VdEntry e = flows::VdEntry::Parse(&otp[flows::VdEntryAddr(slot)]);
    if (e.type != flows::kVdConfig || e.len != block.size() || e.addr + e.len > flows::kOtpDataLimit) std::abort();
    std::vector<uint8_t> seen(otp.begin() + e.addr, otp.begin() + e.addr + e.len);
    flows::ApplyEccRecords(&otp[flows::kEccTableAddr], e.addr, e.len, seen.data());
    if (seen != block) std::abort();
  }
  p.ClearPublishedOtpBlock();
  return 0;
}
