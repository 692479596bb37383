// CMpFlow4: bringing the chip into its ROM loader before any storage job, and
// CMpFlow_Customize: the read-only OTP layout queries.
#pragma once

#include <string>

#include "flows/storage_primitives.h"
#include "flows/otp_layout.h"

namespace flows {

class CMpFlow4 : public CMpFlow3 {
 public:
  // 1 when the chip runs its ROM loader; 0 after posting 41512.
  int MP_OpenRomDevice();
  // True when MP_OpenRomDevice would zero the flash tag to let the chip into
  // its loader: a register-based family running flash code. A job that only
  // reads must not open the chip that way (see FlashReadJob).
  bool LoaderEntryClearsTag(const ChipFamilyCode& c) const;
  // Writes 4 zero bytes over a flash tag through the extension unit, checks
  // bytes 2 and 3 up to 5 times, and protects again; the release's outcome
  // is returned (0 when it failed and nothing was written).
  int ClearFlashTag(uint32_t address, bool judgeRelease);
};

class CMpFlow_Customize : public CMpFlow4 {
 public:
  uint32_t MP_OTPGetCodeSize(uint8_t vdType);
  uint32_t MP_OTPGetCodeSizeEx();
  uint32_t MP_OTPGetCodeAddr(uint32_t length);
  uint32_t MP_OTPGetCodeAddrEx(uint32_t length);
  // Start address of the newest entry of a VD type, or 0: the block whose
  // length MP_OTPGetCodeSize gave for that type. Blocks of different kinds
  // may have the same length, so a read finds its block by type.
  uint32_t MP_OTPGetCodeAddrOfType(uint8_t vdType);
  uint32_t MP_OTPGetRemainVDBlock();
  int MP_OTPBlockValid(uint32_t entryAddr);
  int MP_OTPGetLastVDIndex();
  uint32_t MP_OTPGetUsage();

  std::string m_strOtpUsage;

 protected:
  // Reads VD entry k (zeros when the read fails or no device is open).
  void ReadVdEntry(int index, uint8_t out[5]);
  // The newest entry whose type byte is vdType (all zero when none).
  VdEntry NewestVdEntryOfType(uint8_t vdType);
};

}  // namespace flows
