// OTP directory and repair record formats, usage report.
#include "flows/otp_layout.h"

#include "platform/text_format.h"

namespace flows {

VdEntry VdEntry::Parse(const uint8_t* b) {
  VdEntry e;
  e.addr = static_cast<uint16_t>(b[0] << 8 | b[1]);
  e.len = static_cast<uint16_t>(b[2] << 8 | b[3]);
  e.type = b[4];
  return e;
}

EccRecord EccRecord::Parse(const uint8_t* b) {
  EccRecord r;
  r.addr = static_cast<uint16_t>(b[0] << 8 | b[1]);
  r.value = b[2];
  r.flag = b[3];
  return r;
}

uint32_t OtpRemainingTimes(uint32_t used, uint32_t imageLen, uint32_t remainVdBlocks) {
  if (imageLen == 0) return 0;
  uint32_t times = (kOtpDataLimit - used) / imageLen;  // wraps when used exceeds the data area
  return times > remainVdBlocks ? remainVdBlocks : times;
}

std::string OtpUsageText(uint32_t used, bool imageLoaded, uint32_t times) {
  // Signed 32-bit figures: the free space goes negative when a retired entry
  // claims more than the data area.
  int32_t usedS = static_cast<int32_t>(used);
  int32_t freeS = static_cast<int32_t>(kOtpDataLimit) - usedS;
  float usedKb = static_cast<float>(static_cast<double>(usedS) / 1024.0);
  float freeKb = static_cast<float>(static_cast<double>(freeS) / 1024.0);
  if (imageLoaded)
    return platform::StrPrintf("Used OTP Space: %0.2f KB Free OTP Space: %0.2f KB\nRemaining Programmable Times: %d.",
                     static_cast<double>(usedKb), static_cast<double>(freeKb), static_cast<int>(times));
  return platform::StrPrintf("Used OTP Space: %0.2f KB, Remain OTP Space: %0.2f KB.", static_cast<double>(usedKb),
                   static_cast<double>(freeKb));
}

}  // namespace flows
