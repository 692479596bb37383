// The published OTP block.
#include "flows/otp_block.h"

#include "flows/otp_layout.h"

namespace flows {

// shrink_to_fit also asks the vector to give back its storage; kind is left as it was.
void OtpPublishedBlock::Clear() {
  bytes.clear();
  bytes.shrink_to_fit();
}

uint8_t VdTypeOfKind(int kind) {
  switch (kind) {
    case kOtpKindCode: return kVdCode;
    case kOtpKindConfig: return kVdConfig;
    case kOtpKindThird: return kVdThird;
    default: return 0x00;
  }
}

}  // namespace flows
