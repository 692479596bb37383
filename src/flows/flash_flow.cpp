// CMpFlow_Flash: the standard and simulate-OTP updates, the signature check
// and the cache-mode query. The erase and read jobs are in
// flash_erase_read.cpp.
#include "flows/flash_flow.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/status.h"
#include "flows/env.h"
#include "flows/preflight.h"
#include "flows/progress.h"
#include "flows/session_access.h"
#include "platform/clock.h"
#include "platform/text_format.h"

namespace flows {

namespace {

inline constexpr uint16_t kRegRebootPulse26a = 0xF970;
inline constexpr uint16_t kRegRebootPulse26b = 0xF971;
inline constexpr uint16_t kRegRebootPulse23 = 0x0000;
inline constexpr uint16_t kRegChip28Launch = 0x2703;
inline constexpr uint32_t kForcedTagAddr = 0x1010;
inline constexpr uint32_t kRebootPulseMs = 20;
inline constexpr uint32_t kSignaturePolls = 8;
inline constexpr uint32_t kSignatureBusyWaitMs = 5000;
inline constexpr uint8_t kSigBusy = 1, kSigPassed = 2, kSigFailed = 4;
inline constexpr uint32_t kBlankMarkerOffset = 0xF000;

std::string StrBytes(const char* label, const uint8_t* b) {
  return platform::StrPrintf("%s 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", label, b[0], b[1], b[2], b[3], b[4],
                   b[5], b[6], b[7]);
}

void LogLine(const diag::TraceScope& trace, const char* line) {
  diag::TraceText(trace, "----------------: ");
  diag::TraceText(trace, "%s", line);
}

// The log line of a failed boot-marker write, by the code it ended with.
const char* MarkerFailLine(uint32_t code) {
  if (code == core::status::kCompareDataFail) return "Check Flash Code Fail\n";
  if (code == core::status::kReadFlashFail) return "Read Flash Code Fail\n";
  return "Write Tag Fail\n";
}

// The end both updates share once the image and its marker are in: the
// data-control size back to 8 bytes and the write protection on again. 0
// with the code set when the protection cannot be set.
int EndFlashWrite(CMpFlow_Flash& flow, const diag::TraceScope& trace, uint32_t flags, uint32_t& code) {
  if (flags & kResetWideData) flow.SetDataSize(8);
  if (!flow.MP_EnableSPIWriteProtect()) {
    LogLine(trace, "Enable Write Protect Fail\n");
    code = core::status::kEnableWriteProtectFail;
    return 0;
  }
  return 1;
}

// The reset into the new code that ends an update; `cachedPaths`: the
// session takes the paths from its record copy. 0 with the code set when
// the chip does not come back.
int ResetToNewCode(CMpFlow_Flash& flow, const diag::TraceScope& trace, bool cachedPaths, uint32_t& code) {
  if (cachedPaths) flow.m_dwAccessFlags |= kAccessCachedPaths;
  const int result = flow.MP_ResetDevEx(9, 0);
  if (cachedPaths) flow.m_dwAccessFlags &= ~kAccessCachedPaths;
  if (!result) {
    LogLine(trace, "Devcie ResetToCache Fail\n");
    code = core::status::kResetDeviceFail;
    return 0;
  }
  return result;
}

}  // namespace

void CMpFlow_Flash::ClearTagAt(uint32_t address) {
  const uint8_t zeros[4] = {0, 0, 0, 0};
  Cmd_SpiWrite(address, 4, zeros);
}

uint32_t CMpFlow_Flash::FlashAddressOf(uint32_t o, uint32_t length) {
  const uint8_t chipInfo = CatalogueChipInfo();
  return MapFlashAddress(chipInfo, length, MappedBase(chipInfo), o);
}

CMpFlow_Flash::AreaHead CMpFlow_Flash::HoldBackAreaHead(uint8_t* image, uint32_t length, uint32_t offset) {
  AreaHead head;
  if (offset + 1 >= length) return head;
  head.held = true;
  head.offset = offset;
  head.bytes[0] = image[offset];
  head.bytes[1] = image[offset + 1];
  image[offset] = image[offset + 1] = 0xFF;
  return head;
}

int CMpFlow_Flash::WriteAreaHead(const AreaHead& head, uint32_t length, uint32_t& code) {
  return WriteBootMarker(head.offset, head.bytes, length, code);
}

int CMpFlow_Flash::WriteBootMarker(uint32_t offset, const uint8_t bytes[2], uint32_t length, uint32_t& code) {
  const uint32_t at = FlashAddressOf(offset, length);
  if (!Cmd_SpiWrite(at, 2, bytes)) {
    code = core::status::kWriteTagFail;
    return 0;
  }
  uint8_t back[2] = {0xFF, 0xFF};
  if (!Cmd_SpiRead(at, 2, back)) {
    code = core::status::kReadFlashFail;
    return 0;
  }
  if (offset + 1 < m_readBack.size()) {
    m_readBack[offset] = back[0];
    m_readBack[offset + 1] = back[1];
  }
  if (back[0] != bytes[0] || back[1] != bytes[1]) {
    const uint8_t zeros[2] = {0, 0};
    Cmd_SpiWrite(at, 2, zeros);
    code = core::status::kCompareDataFail;
    return 0;
  }
  return 1;
}

bool CMpFlow_Flash::EraseWhatIsLeft(uint32_t length) {
  bool erased = false;
  for (uint32_t o = 0; o < length && o < m_readBack.size(); o += kFlashChunk) {
    const uint32_t n = std::min<uint32_t>(kFlashChunk, length - o);
    const uint8_t* chunk = m_readBack.data() + o;
    if (std::all_of(chunk, chunk + n, [](uint8_t b) { return b == 0xFF; })) continue;
    if (!Cmd_SpiEraseSectorWait(FlashAddressOf(o, length), kFlashChunk, 1)) return false;
    erased = true;
  }
  return erased;
}

namespace {

// Puts the held-back head back into the caller's image on every way out.
class RestoreHead {
 public:
  RestoreHead(uint8_t* image, const CMpFlow_Flash::AreaHead& head) : image_(image), head_(head) {}
  ~RestoreHead() {
    if (!head_.held) return;
    image_[head_.offset] = head_.bytes[0];
    image_[head_.offset + 1] = head_.bytes[1];
  }
  RestoreHead(const RestoreHead&) = delete;
  RestoreHead& operator=(const RestoreHead&) = delete;

 private:
  uint8_t* image_;
  const CMpFlow_Flash::AreaHead& head_;
};

}  // namespace

bool CMpFlow_Flash::RunSignatureCheck() {
  Cmd_Request70Set(1);
  bool passed = false;
  for (uint32_t i = 0; i < kSignaturePolls; ++i) {
    uint8_t state[8] = {0};
    uint8_t len = 1;
    Cmd_Request70Read(6, state, len);
    if (state[0] == kSigBusy) {
      platform::Sleep(kSignatureBusyWaitMs);
      continue;
    }
    if (state[0] == kSigPassed) {
      passed = true;
      break;
    }
    if (state[0] == kSigFailed) break;
  }
  Cmd_Request70Set(0);
  return passed;
}

int CMpFlow_Flash::CheckSignature(uint32_t length, uint32_t& code) {
  if (RunSignatureCheck()) return 1;
  const uint32_t tag = CatalogueTagAddress();
  MP_DisableSPIWriteProtect();
  ClearTagAt(tag + 1 < length ? FlashAddressOf(tag, length) : tag);
  MP_EnableSPIWriteProtect();
  code = core::status::kEcdsaCheckFail;
  return 0;
}

void CMpFlow_Flash::RebootPulse(uint8_t chipInfo) {
  auto pulse = [this](std::initializer_list<uint16_t> regs) {
    std::vector<uint8_t> v;
    for (uint16_t r : regs) {
      uint8_t b = 0;
      Cmd_ReadByte(r, b);
      v.push_back(b);
    }
    size_t i = 0;
    for (uint16_t r : regs) Cmd_WriteByte(r, static_cast<uint8_t>(v[i++] | 0x01));
    platform::Sleep(kRebootPulseMs);
    i = 0;
    for (uint16_t r : regs) Cmd_WriteByte(r, static_cast<uint8_t>(v[i++] & ~0x01));
  };
  if (chipInfo == 26) pulse({kRegRebootPulse26a, kRegRebootPulse26b});
  if (chipInfo == 23) pulse({kRegRebootPulse23});
}

int CMpFlow_Flash::FF_IsCacheMode() {
  DevStatusBlock s{};
  Cmd_GetDevStatus(0, s.data(), kDevStatusLen);
  ChipFamilyCode c = ReadChipFamily();
  if (CacheModeByStatus(c)) {
    uint8_t nibble = s[kBank0Offset] & 0x0F;
    if (nibble == 0) {
      uint8_t n1 = s[kBank1Offset] & 0x0F;
      if (n1 != 0 && n1 != 0x0B) nibble = n1;
    }
    return nibble == 1 ? 1 : 0;
  }
  uint8_t mode = 0;
  Cmd_ReadByte((c.b1 == 0x71 && c.b0 == 0x10) ? kRegModeEx7110 : kRegModeEx, mode);
  return mode != 0 ? 1 : 0;
}

int CMpFlow_Flash::FF_Update(uint8_t* image, uint32_t length) {
  if (!AllocReadBack(length)) return 0;
  if (m_st.familyB != 0 && length == kSimulateOtpLength) return FF_SimulateOtpWrapper(image, length);
  return FF_StandardWrapper(image, length);
}

int CMpFlow_Flash::FF_StandardWrapper(uint8_t* image, uint32_t length) {
  if (StopRequested()) {
    PostFail(core::status::kResetDeviceFail);
    return 0;
  }
  uint32_t code = core::status::kResetDeviceFail;
  int result = FF_UpdateEx_Standard(image, length, code);
  if (!result) {
    if (IsConnected()) MP_CloseDevice();
    PostFail(code);
  }
  return result;
}

int CMpFlow_Flash::FF_UpdateEx_Standard(uint8_t* image, uint32_t length, uint32_t& code) {
  diag::TraceScope trace("CMpFlow_Flash::FF_UpdateEx_Standard");
  uint32_t flags = GetResetFlags();
  uint8_t chipInfo = CatalogueChipInfo();
  uint32_t tag = CatalogueTagAddress();
  bool tagInImage = tag + 1 < length;
  if (m_st.familyB != 0 && chipInfo != 30 && tagInImage) image[tag] = image[tag + 1] = 0xFF;

  if (!MP_DisableSPIWriteProtect()) {
    LogLine(trace, "Disable Write Protect Fail\n");
    code = core::status::kDisableWriteProtectFail;
    return 0;
  }
  // The loader entry zeroes the tag of the other register-based chips; these
  // two run their code from 0x10000 on and are written without it, so their
  // marker is zeroed here, where their code is, before anything is erased: a
  // partial erase must not leave it over half-erased code.
  if ((chipInfo == 23 || chipInfo == 26) && tagInImage) ClearTagAt(FlashAddressOf(tag, length));
  if (!MP_EraseSPIFlash(0, length)) {
    LogLine(trace, "Erase Flash Fail\n");
    code = core::status::kEraseFlashFail;
    return 0;
  }
  if ((flags & kResetWideData) && session::ExtUnit() != nullptr) SetDataSize(0x40);
  if (flags & kResetEmptyCheck) {
    bool empty = MP_CheckSPIFlashEmpty(m_readBack.data(), length) != 0;
    // The chips that keep their code away from offset 0 erase by sectors
    // whose size the tool cannot know: what one erase left is erased where
    // the check found it, and checked once more.
    if (!empty && IsMappedChip(chipInfo) && EraseWhatIsLeft(length))
      empty = MP_CheckSPIFlashEmpty(m_readBack.data(), length) != 0;
    if (!empty) {
      const uint8_t* b = m_readBack.data();
      diag::DebugTrace("Fail %s\n", StrBytes("Byte0~8", b).c_str());
      diag::DebugTrace("Fail %s\n", StrBytes("Byte9~16", b + 8).c_str());
      LogLine(trace, "Check Flash Empty Fail\n");
      code = core::status::kCheckEmptyFail;
      return 0;
    }
  }
  if (flags & kResetWriteVerifyTag) {
    tag = CatalogueTagAddress();
    uint8_t saved[2] = {0, 0};  // ChipInfo 30 remembers nothing: its tag is written as 0x00 0x00
    if (chipInfo != 30 && tagInImage) {
      saved[0] = image[tag];
      saved[1] = image[tag + 1];
      image[tag] = image[tag + 1] = 0xFF;
    }
    // Under the configuration-area rule the area's head is the boot marker:
    // it is held back like a tag and written after the compare passed.
    AreaHead head;
    if (BootsByArea(chipInfo))
      head = HoldBackAreaHead(image, length, m_image.areaAtZero() ? 0 : CatalogueVendorInt("ConfigAddress"));
    RestoreHead restore(image, head);
    if (!MP_WriteSPIFlashCode(image, length)) {
      LogLine(trace, "Write Flash Code Fail\n");
      code = core::status::kUpdateFlashFail;
      return 0;
    }
    std::memcpy(m_readBack.data(), image, length);
    if (!MP_ReadSPIFlashCode(m_readBack.data(), length)) {
      LogLine(trace, "Read Flash Code Fail\n");
      code = core::status::kReadFlashFail;
      return 0;
    }
    if (std::memcmp(image, m_readBack.data(), length) != 0) {
      ClearTagAt(tagInImage ? FlashAddressOf(tag, length) : tag);
      LogLine(trace, "Check Flash Code Fail\n");
      code = core::status::kCompareDataFail;
      return 0;
    }
    // The tag goes where the download put the image's tag bytes (ChipInfo 30
    // keeps its code at a base of its own), and must read back as written.
    if (!m_image.areaAtZero() && m_st.familyB == 0) {
      if (tagInImage) {
        image[tag] = saved[0];
        image[tag + 1] = saved[1];
      }
      if (!WriteBootMarker(tag, saved, length, code)) {
        LogLine(trace, MarkerFailLine(code));
        return 0;
      }
    }
    if (head.held && !WriteAreaHead(head, length, code)) {
      LogLine(trace, MarkerFailLine(code));
      return 0;
    }
  }
  if (!EndFlashWrite(*this, trace, flags, code)) return 0;
  uint8_t mode = 0;
  Cmd_ReadByte(kRegModeEx, mode);
  // A signed image is checked by the chip's code. A unit that runs its
  // loader (a blank one) cannot check it now: it is checked after the reset
  // into the new code, which this run then cannot skip.
  const bool signedImage = chipInfo == 26 && m_image.forceUpdate6();
  const bool checkAfterReset = signedImage && mode != 8;
  if (signedImage && !checkAfterReset && !CheckSignature(length, code)) return 0;
  if ((chipInfo == 23 || chipInfo == 26) && m_image.forceUpdate4()) {
    MP_DisableSPIWriteProtect();
    ClearTagAt(kForcedTagAddr);
    MP_EnableSPIWriteProtect();
  }
  if (chipInfo == 28) Cmd_WriteByte(kRegChip28Launch, 1);
  if ((flags & kResetAfter) == 0 && !checkAfterReset) return 1;

  PostStep(core::status::kResetToNewCode);
  if (ConfigInt("Disable Reboot Check", 0) == 0 && IsMappedChip(chipInfo)) {
    if (!checkAfterReset) {
      if (IsCommandLineMode()) return 1;
      if (ConfigInt("Loop Test", 0) == 0) {
        if (AskYesNoWarning("Warning", "Reboot the device to launch new FW?") == kIdNo) return 1;
      } else if (ConfigInt("Loop Test Reboot", 0) == 0) {
        return 1;
      }
    }
    RebootPulse(chipInfo);
  }
  if (!ResetToNewCode(*this, trace, false, code)) return 0;
  if (checkAfterReset && !CheckSignature(length, code)) {
    LogLine(trace, "Signature Check Fail\n");
    return 0;
  }
  // An image without code (blank marker at the area) never reaches cache code.
  bool blank = m_image.blankMarker() && m_readBack.size() > kBlankMarkerOffset + 1 &&
               m_readBack[kBlankMarkerOffset] == 0xFF && m_readBack[kBlankMarkerOffset + 1] == 0x5A;
  // A unit that does not come back in its code boots nothing new: the run failed.
  if (!blank && (flags & kResetWriteVerifyTag)) {
    if (!FF_IsCacheMode()) {
      LogLine(trace, "Device is not in cache mode\n");
      code = core::status::kDeviceNotInCacheMode;
      return 0;
    }
  }
  return 1;
}

int CMpFlow_Flash::FF_SimulateOtpWrapper(uint8_t* image, uint32_t length) {
  if (StopRequested()) {
    PostFail(core::status::kResetDeviceFail);
    return 0;
  }
  if (!m_image.CheckSimulateOtpLayout()) {
    PostFail(core::status::kGetCodeSizeFail);
    return 0;
  }
  // The rearranged image may live in a new buffer; the update runs on data set 1.
  image = m_image.data();
  length = m_image.length();
  uint32_t code = core::status::kResetDeviceFail;
  int result = FF_UpdateEx_ForSimulateOTP(image, length, code);
  if (!result) {
    SetDataSize(8);
    MP_EnableSPIWriteProtect();
    PostFail(code);
  }
  return result;
}

int CMpFlow_Flash::FF_UpdateEx_ForSimulateOTP(uint8_t* image, uint32_t length, uint32_t& code) {
  diag::TraceScope trace("CMpFlow_Flash::FF_UpdateEx_ForSimulateOTP");
  uint32_t flags = GetResetFlags();
  if (!MP_DisableSPIWriteProtect()) {
    LogLine(trace, "Disable Write Protect Fail\n");
    code = core::status::kDisableWriteProtectFail;
    return 0;
  }
  if (!MP_EraseSPIFlash(0, 0)) {
    LogLine(trace, "Erase Flash Fail\n");
    code = core::status::kEraseFlashFail;
    return 0;
  }
  if (flags & kResetWideData) SetDataSize(0x40);
  // The image is the configuration area alone, at offset 0: its head is
  // what the chip takes, so it is written only after the compare passed.
  AreaHead head = HoldBackAreaHead(image, length, 0);
  RestoreHead restore(image, head);
  if (!MP_WriteSPIFlashCode(image, length)) {
    LogLine(trace, "Write Flash Code Fail\n");
    code = core::status::kUpdateFlashFail;
    return 0;
  }
  // The buffer is not pre-filled here: every chunk that is not all 0xFF in
  // the buffer is read, so a zeroed buffer reads back the whole image.
  std::fill(m_readBack.begin(), m_readBack.end(), 0);
  if (!MP_ReadSPIFlashCode(m_readBack.data(), length)) {
    LogLine(trace, "Read Flash Code Fail\n");
    code = core::status::kReadFlashFail;
    return 0;
  }
  if (std::memcmp(image, m_readBack.data(), length) != 0) {
    LogLine(trace, "Check Flash Code Fail\n");
    code = core::status::kCompareDataFail;
    return 0;
  }
  if (head.held && !WriteAreaHead(head, length, code)) {
    LogLine(trace, MarkerFailLine(code));
    return 0;
  }
  if (!EndFlashWrite(*this, trace, flags, code)) return 0;
  if ((flags & kResetAfter) == 0) return 1;
  PostStep(core::status::kResetToNewCode);
  return ResetToNewCode(*this, trace, m_st.romReset == 1, code);
}

}  // namespace flows
