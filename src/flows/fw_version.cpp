// Version record, status block and version texts.
#include "flows/fw_version.h"

#include "platform/text_format.h"

namespace flows {

namespace {

// Fixed positions of the version texts' bytes inside the status block; they
// are read at these offsets whichever bank is active.
constexpr uint32_t kS4C = 0x4C, kS4D = 0x4D, kS4E = 0x4E, kS4F = 0x4F;
constexpr uint32_t kS50 = 0x50, kS51 = 0x51, kS52 = 0x52, kS53 = 0x53;
constexpr uint32_t kSRom4 = 4, kSRom5 = 5;

// Positions in status page 0x80.
constexpr uint32_t kP0 = 12;

// Positions of the version bytes in the OTP code.
constexpr uint32_t kOtpVer = 0x11B;

// Index 1 is also what OtpFwVersionText returns for a null or short buffer, so
// IsEmptyOtpVersionText treats such input as an empty OTP.
const char* const kEmptyOtpTexts[] = {"B.BBB.BBBB-BBBB.BBBB", "0.000.0000-0000.0000"};

// Page 0x80 takes priority when the mode byte selects it and a page is given; otherwise CodeTypeOf
// picks one of three layouts read from fixed status-block offsets, whichever bank is active.
std::string ShortText(const DevStatusBlock& s, const uint8_t* p, uint8_t modeByte) {
  if (ModeUsesVersionPage(modeByte) && p != nullptr) {
    // Example: page bytes 12..19 = 12 34 00 05 00 06 00 07 give "1.234.0005-0006.0007".
    return platform::StrPrintf("%01X.%01X%02X.%04X-%04X.%04X", p[kP0] >> 4, p[kP0] & 0x0F, p[kP0 + 1],
                     p[kP0 + 2] * 256 + p[kP0 + 3], p[kP0 + 4] * 256 + p[kP0 + 5], p[kP0 + 6] * 256 + p[kP0 + 7]);
  }
  switch (CodeTypeOf(s)) {
    case 1:
      // Each pair is printed high byte first from the higher offset, e.g. 0x4C=0x34, 0x4D=0x12,
      // 0x4E=0x78, 0x4F=0x56 give "0x1234-5678".
      return platform::StrPrintf("0x%02X%02X-%02X%02X", s[kS4D], s[kS4C], s[kS4F], s[kS4E]);
    case 2:
      // Same text layout as the page 0x80 form, but the status bytes are taken in descending order
      // from 0x4F down to 0x50.
      return platform::StrPrintf("%01X.%01X%02X.%04X-%04X.%04X", s[kS4F] >> 4, s[kS4F] & 0x0F, s[kS4E],
                       s[kS4D] * 256 + s[kS4C], s[kS53] * 256 + s[kS52],
                       s[kS51] * 256 + s[kS50]);
    default: {
      // CusID and CusVer come from the active bank, while the last two bytes are always status
      // bytes 5 then 4.
      FwVersionRecord r = ActiveRecord(s);
      return platform::StrPrintf("0x%02X-%02X%02X-%02X%02X", r.CusID, r.CusVer[0], r.CusVer[1], s[kSRom5], s[kSRom4]);
    }
  }
}

}  // namespace

// Reads exactly 8 bytes from b; ActiveRecord passes offset 0x40 or 0x48, both ending within the
// 104-byte block (0x48 + 8 = 0x50).
FwVersionRecord FwVersionRecord::FromBytes(const uint8_t* b) {
  FwVersionRecord r;
  r.CodeType = b[0];
  r.PID = b[1];
  r.ProjVer = b[2];
  r.CusID = b[3];
  r.LibVer[0] = b[4];
  r.LibVer[1] = b[5];
  r.CusVer[0] = b[6];
  r.CusVer[1] = b[7];
  return r;
}

uint32_t ActiveBankOffset(const DevStatusBlock& s) {
  uint8_t n0 = s[kBank0Offset] & 0x0F;
  uint8_t n1 = s[kBank1Offset] & 0x0F;
  // Example: bank 0 byte 0x20 (nibble 0) and bank 1 byte 0x21 (nibble 1) select bank 1; bank 1
  // byte 0x2B or 0x20 falls back to bank 0.
  if (n0 == 0 && n1 != 0 && n1 != 0x0B) return kBank1Offset;
  return kBank0Offset;
}

FwVersionRecord ActiveRecord(const DevStatusBlock& s) { return FwVersionRecord::FromBytes(&s[ActiveBankOffset(s)]); }

int CodeTypeOf(const DevStatusBlock& s) {
  // Example: an active byte 0 of 0x31 has high nibble 3, giving code type 2.
  switch (s[ActiveBankOffset(s)] >> 4) {
    case 2:
      return 1;
    case 3:
      return 2;
    default:
      return 0;
  }
}

uint8_t BankStateOf(const DevStatusBlock& s) { return s[ActiveBankOffset(s)] & 0x0F; }

// These are the three mode bytes BootModeText names "ROM&&OTP", "SPI&&OTP" and "ROM&&SPI".
bool ModeUsesVersionPage(uint8_t modeByte) { return modeByte == 0x10 || modeByte == 0x18 || modeByte == 0x20; }

std::string FwVersionText(const DevStatusBlock& s, const uint8_t* page80, uint8_t modeByte, bool withIds,
                          uint16_t vid, uint16_t pid) {
  std::string text = ShortText(s, page80, modeByte);
  // Example: vid 0x1234, pid 0x5678 append "-VID1234&&PID5678".
  if (withIds) text += platform::StrPrintf("-VID%04X&&PID%04X", vid, pid);
  return text;
}

std::string ActiveRecordText(const DevStatusBlock& s, const uint8_t* page80, uint8_t modeByte) {
  // For code type 0 this text shows LibVer, where the short type-0 text shows status bytes 5 and 4
  // instead.
  if (CodeTypeOf(s) == 0) {
    FwVersionRecord r = ActiveRecord(s);
    return platform::StrPrintf("0x%02X-%02X%02X-%02X%02X", r.CusID, r.LibVer[0], r.LibVer[1], r.CusVer[0], r.CusVer[1]);
  }
  return ShortText(s, page80, modeByte);
}

std::string BootModeText(uint8_t modeByte) {
  switch (modeByte) {
    case 0x00:
      return "ROM";
    case 0x08:
      return "SPI";
    case 0x10:
      return "ROM&&OTP";
    case 0x18:
      return "SPI&&OTP";
    case 0x20:
      return "ROM&&SPI";
    default:
      return "Unknown";
  }
}

std::string OtpFwVersionText(const uint8_t* o, uint32_t len) {
  // The version bytes need len of at least 0x11B + 8 = 291 bytes.
  if (o == nullptr || len < kOtpVer + 8) return kEmptyOtpTexts[1];
  const uint8_t* v = o + kOtpVer;
  return platform::StrPrintf("%01X.%01X%02X.%04X-%04X.%04X", v[0] >> 4, v[0] & 0x0F, v[1], v[2] * 256 + v[3],
                   v[4] * 256 + v[5], v[6] * 256 + v[7]);
}

// Exact string match against both empty-OTP texts; any other text, including one with a single
// differing digit, counts as not empty.
bool IsEmptyOtpVersionText(const std::string& text) {
  for (const char* e : kEmptyOtpTexts)
    if (text == e) return true;
  return false;
}

}  // namespace flows
