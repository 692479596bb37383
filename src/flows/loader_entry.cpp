// MP_OpenRomDevice and the flash tag clearing before a ROM reset.
#include "flows/loader_entry.h"

#include "core/status.h"
#include "flows/env.h"
#include "flows/session_access.h"
#include "platform/clock.h"

namespace flows {

namespace {
inline constexpr uint16_t kRegD010Boot = 0xFED0;
inline constexpr uint8_t kD010BootValue = 0x1E;
inline constexpr uint16_t kRegBankCopy = 0xD6AD;
inline constexpr uint32_t kTagCheckTries = 5;
// Five checks 500 ms apart bound the waiting after the first write to about 2.5 s.
inline constexpr uint32_t kTagRetryGapMs = 500;
// Tag address used when the chip boots from "SPI"; "ROM&&SPI" clears the tag at address 0 instead.
inline constexpr uint32_t kSpiBootTag = 0xEFFE;
}  // namespace

int CMpFlow4::ClearFlashTag(uint32_t address, bool judgeRelease) {
  // The extension-unit flag routes the SPI commands below to that object; it is cleared again on
  // both exits.
  m_dwAccessFlags |= kAccessExtUnit;
  int released = MP_DisableSPIWriteProtect();
  // Without judgeRelease the tag is written even when the release failed, and 1 is returned.
  if (!released && judgeRelease) {
    m_dwAccessFlags &= ~kAccessExtUnit;
    return 0;
  }
  const uint8_t zeros[4] = {0, 0, 0, 0};
  Cmd_SpiWrite(address, 4, zeros);
  for (uint32_t i = 0; i < kTagCheckTries; ++i) {
    // Preset to 0xFF so a failed read counts as not yet cleared.
    uint8_t back[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Cmd_SpiRead(address, 4, back);
    // Only bytes 2 and 3 are checked; after five failed checks the loop ends anyway and the
    // function still returns 1.
    if (back[2] == 0 && back[3] == 0) break;
    Cmd_SpiWrite(address, 4, zeros);
    platform::Sleep(kTagRetryGapMs);
  }
  MP_EnableSPIWriteProtect();
  m_dwAccessFlags &= ~kAccessExtUnit;
  return 1;
}

bool CMpFlow4::LoaderEntryClearsTag(const ChipFamilyCode& c) const {
  const std::string& boot = m_st.bootModeText;
  return m_st.familyB != 0 && (boot == "SPI" || boot == "ROM&&SPI") && IsRegisterBasedFamily(c);
}

int CMpFlow4::MP_OpenRomDevice() {
  diag::TraceScope trace("CMpFlow4::MP_OpenRomDevice");
  ChipFamilyCode c;
  if (IsConnected()) c = ReadChipFamily();
  // Example: b1 = 0xD3, b0 = 0x10 give (0xD0 << 8) | 0x10 = 0xD010; an unconnected device leaves
  // both bytes 0.
  uint16_t value = static_cast<uint16_t>(((c.b1 & 0xF0) << 8) | c.b0);
  if (m_st.familyB != 0) {
    const std::string& boot = m_st.bootModeText;
    // ROM boot texts mean the chip already runs ROM code, so romReset is set and no reset is made.
    if (boot == "ROM" || boot == "ROM&&OTP") {
      m_st.romReset = 1;
      if (value == 0xD010) Cmd_WriteByte(kRegD010Boot, kD010BootValue);
      if (value == 0xD011) {
        uint8_t r = 0;
        Cmd_ReadByte(kRegBankCopy, r);
        // With bankCopy, bit 5 is cleared and bit 1 set; without it, the reverse, e.g. r = 0x02
        // becomes 0x20.
        if (m_image.bankCopy())
          r = static_cast<uint8_t>((r & ~0x20) | 0x02);
        else
          r = static_cast<uint8_t>((r | 0x20) & ~0x02);
        Cmd_WriteByte(kRegBankCopy, r);
      }
      return 1;
    }
    if (LoaderEntryClearsTag(c)) ClearFlashTag(boot == "SPI" ? kSpiBootTag : 0, false);
  }
  PostStep(core::status::kWaitDeviceToReset);
  if (!MP_ResetToRomCode()) {
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "Device ResetToUpdateFW Fail\n");
    PostFail(core::status::kResetDeviceFail);
    return 0;
  }
  // The reset and reopen may change this register, so the bank-copy setting is applied again
  // afterwards, and only when bankCopy is set.
  if (value == 0xD011 && m_image.bankCopy()) {
    uint8_t r = 0;
    Cmd_ReadByte(kRegBankCopy, r);
    Cmd_WriteByte(kRegBankCopy, static_cast<uint8_t>((r & ~0x20) | 0x02));
  }
  return 1;
}

}  // namespace flows
