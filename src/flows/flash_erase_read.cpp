// CMpFlow_Flash: the erase and read jobs.
#include <algorithm>
#include <vector>

#include "core/status.h"
#include "flows/env.h"
#include "flows/flash_flow.h"
#include "flows/preflight.h"
#include "flows/session_access.h"

namespace flows {

namespace {

inline constexpr uint32_t kDefaultImageRegion = 0x10000;  // a full image, when the catalogue gives no size

}  // namespace

int CMpFlow_Flash::FF_EraseFlow() {
  // The variant covers family-B chips whose boot mode text is one of the two combined modes. It
  // erases with a first argument of 0 and always resets afterwards, whatever the reset flags say.
  bool variant4 = m_st.familyB != 0 && (m_st.bootModeText == "ROM&&SPI" || m_st.bootModeText == "ROM&&OTP");
  if (!MP_DisableSPIWriteProtect()) {
    PostFail(core::status::kDisableWriteProtectFail);
    return 0;
  }
  if (!(variant4 ? MP_EraseSPIFlash(0, 0) : MP_EraseSPIFlash(1, 0))) {
    PostFail(core::status::kEraseFlashFail);
    return 0;
  }
  // An erase command's success says nothing about the cells: the region an
  // image occupies must read blank.
  if (!ErasedRegionIsBlank()) {
    // Protection is set again before the erase failure is posted; its own result is ignored, so
    // the erase failure is the code reported.
    MP_EnableSPIWriteProtect();
    PostFail(core::status::kEraseFlashFail);
    return 0;
  }
  int result = MP_EnableSPIWriteProtect();
  if (!result) {
    PostFail(core::status::kEnableWriteProtectFail);
    return 0;
  }
  if (variant4) {
    PostStep(core::status::kResetToNewCode);
    // The cached-path flag is set only around the reset, so later device calls go back to the
    // normal path lookup.
    m_dwAccessFlags |= kAccessCachedPaths;
    result = MP_ResetDevEx(9, 0);
    m_dwAccessFlags &= ~kAccessCachedPaths;
  } else if (GetResetFlags() & kResetAfter) {
    PostStep(core::status::kResetToNewCode);
    result = MP_ResetDevEx(9, 0);
  } else {
    // With no reset wanted, the result of re-enabling the protection (1 here) is returned.
    return result;
  }
  if (!result) {
    PostFail(core::status::kResetDeviceFail);
    return 0;
  }
  return result;
}

bool CMpFlow_Flash::ErasedRegionIsBlank() {
  const uint32_t capacity = StorageCapacity(core::StorageKind::FLASH);
  // The checked length is the image size, capped by the flash capacity or by 0x10000 when the
  // catalogue gives none; an image size of 0x20000 with capacity 0 checks 0x10000 bytes.
  const uint32_t len = std::min(GetImageSize(), capacity != 0 ? capacity : kDefaultImageRegion);
  std::vector<uint8_t> buffer(len, 0);
  return MP_CheckSPIFlashEmpty(buffer.data(), len) != 0;
}

int CMpFlow_Flash::FF_ReadFlow(bool mapped) {
  if (!AllocReadBack(GetImageSize())) return 0;
  // len comes from the buffer, which AllocReadBack sized to the process-wide image size.
  uint32_t len = static_cast<uint32_t>(m_readBack.size());
  m_dwAccessFlags |= kAccessExtUnit;
  // The wide 0x40 data size is used only with the ext unit present. It and the access flag are set
  // back to 8 and cleared on every way out below.
  if (IsConnected() && session::ExtUnit() != nullptr) SetDataSize(0x40);
  // The reset after the read happens only for a family-B chip whose read length equals the
  // simulate-OTP length, and only when romReset is set.
  bool kind4 = m_st.familyB != 0 && len == kSimulateOtpLength;
  int result = mapped ? MP_ReadSPIFlashMapped(m_readBack.data(), len) : MP_ReadSPIFlash(m_readBack.data(), len);
  if (!result) {
    PostFail(core::status::kReadFlashFail);
  } else if (kind4 && m_st.romReset != 0) {
    PostStep(core::status::kResetToNewCode);
    m_dwAccessFlags |= kAccessCachedPaths;
    result = MP_ResetDevEx(9, 0);
    m_dwAccessFlags &= ~kAccessCachedPaths;
    // A failed reset posts its own code and returns 0, even though the read itself succeeded.
    if (!result) PostFail(core::status::kResetDeviceFail);
  }
  SetDataSize(8);
  m_dwAccessFlags &= ~kAccessExtUnit;
  return result;
}

}  // namespace flows
