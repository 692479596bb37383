// CMpFlow_Eeprom: erase-free EEPROM16 update with read-back and tag.
#include "flows/eeprom_flow.h"

#include <cstring>

#include "core/status.h"
#include "flows/env.h"

namespace flows {

// Writes the separator first and then the message, as two trace texts on the scope.
void CMpFlow_Eeprom::LogFail(const diag::TraceScope& trace, const char* line) {
  diag::TraceText(trace, "----------------: ");
  diag::TraceText(trace, "%s", line);
}

bool CMpFlow_Eeprom::AllocReadBack(uint32_t length) {
  // The old buffer is freed before the new one is allocated, so two read-back buffers are never
  // held at once. An allocation failure posts kMallocDataFail.
  m_readBack.clear();
  m_readBack.shrink_to_fit();
  try {
    m_readBack.assign(length, 0);
  } catch (const std::bad_alloc&) {
    PostFail(core::status::kMallocDataFail);
    return false;
  }
  return true;
}

int CMpFlow_Eeprom::EE16_Update(uint8_t* image, uint32_t length) {
  // The read-back buffer must hold length bytes before EE16_UpdateEx_Cmd2 reads back into it.
  if (!AllocReadBack(length)) return 0;
  if (StopRequested()) {
    PostFail(core::status::kResetDeviceFail);
    return 0;
  }
  // Preset code, overwritten by every failing step of EE16_UpdateEx_Cmd2.
  uint32_t code = core::status::kResetDeviceFail;
  int result = EE16_UpdateEx_Cmd2(image, length, code);
  if (!result) {
    // After a failure, the data size goes back to 8 and write protection is restored, since the
    // step may have failed while the size was 0x40 or protection was off.
    SetDataSize(8);
    MP_EnableEepromWriteProtect();
    PostFail(code);
    return 0;
  }
  return result;
}

int CMpFlow_Eeprom::EE16_UpdateEx_Cmd2(uint8_t* image, uint32_t length, uint32_t& code) {
  diag::TraceScope trace("CMpFlow_Eeprom::EE16_UpdateEx_Cmd2");
  // Without kResetWriteVerifyTag nothing is written: protection is only toggled, and the optional
  // reset follows.
  uint32_t flags = GetResetFlags();
  int result = MP_DisableEepromWriteProtect();
  if (!result) {
    LogFail(trace, "Disable Write Protect Fail\n");
    code = core::status::kDisableWriteProtectFail;
    return 0;
  }
  if (flags & kResetWideData) SetDataSize(0x40);
  if (flags & kResetWriteVerifyTag) {
    // The tag byte is written last, after the read-back matched.
    if (length > 1) image[1] = 0xFF;
    if (!MP_WriteEeprom16Code(image, length)) {
      LogFail(trace, "Write I2CEEP Fail\n");
      code = core::status::kUpdateEepromDataFail;
      return 0;
    }
    if (!MP_ReadEeprom16Code(m_readBack.data(), length)) {
      LogFail(trace, "Read I2CEEP Fail\n");
      code = core::status::kReadEepromFail;
      return 0;
    }
    if (std::memcmp(image, m_readBack.data(), length) != 0) {
      LogFail(trace, "Check I2CEEP Fail\n");
      code = core::status::kCompareDataFail;
      return 0;
    }
    if (!MP_WriteEeprom16Tag()) {
      LogFail(trace, "Write I2CEEP Tag Fail\n");
      code = core::status::kWriteTagFail;
      return 0;
    }
  }
  // The size is restored before protection is enabled again, in the reverse order of the setup
  // above.
  if (flags & kResetWideData) SetDataSize(8);
  result = MP_EnableEepromWriteProtect();
  if (!result) {
    LogFail(trace, "Enable Write Protect Fail\n");
    code = core::status::kEnableWriteProtectFail;
    return 0;
  }
  if (flags & kResetAfter) {
    PostStep(core::status::kResetToNewCode);
    // A failed reset fails the update even though the data and tag are already written.
    result = MP_ResetDevEx(9, 0);
    if (!result) {
      LogFail(trace, "Device ResetToRom Fail\n");
      code = core::status::kResetDeviceFail;
      return 0;
    }
  }
  return result;
}

}  // namespace flows
