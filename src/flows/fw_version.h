// The chip's firmware version as the programmer reads it: the 8-byte version
// record, the 104-byte device status block with its two banks, and the
// version texts shown to the operator and printed by the command line.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace flows {

// Byte 0 CodeType (high nibble code format, low nibble bank state), 1 PID,
// 2 ProjVer, 3 CusID, 4..5 LibVer, 6..7 CusVer.
struct FwVersionRecord {
  uint8_t CodeType = 0;
  uint8_t PID = 0;
  uint8_t ProjVer = 0;
  uint8_t CusID = 0;
  uint8_t LibVer[2] = {0, 0};
  uint8_t CusVer[2] = {0, 0};

  static FwVersionRecord FromBytes(const uint8_t* b);
};

inline constexpr uint32_t kDevStatusLen = 104;  // 13 pages of 8 bytes
inline constexpr uint32_t kBank0Offset = 0x40;
inline constexpr uint32_t kBank1Offset = 0x48;
inline constexpr uint32_t kVersionPageLen = 32;  // status page 0x80 (OTP and mixed boot modes)
inline constexpr uint32_t kVersionPage = 0x80;

using DevStatusBlock = std::array<uint8_t, kDevStatusLen>;

// Offset of the active version record: bank 1 when bank 0's state nibble is 0
// and bank 1's is neither 0 nor 0x0B, otherwise bank 0.
uint32_t ActiveBankOffset(const DevStatusBlock& s);
FwVersionRecord ActiveRecord(const DevStatusBlock& s);
// High nibble of the active record's byte 0: 2 -> 1, 3 -> 2, anything else 0.
int CodeTypeOf(const DevStatusBlock& s);
// Low nibble of the active record's byte 0 (1 = ROM code for the status-based families).
uint8_t BankStateOf(const DevStatusBlock& s);

// True for the mode bytes whose version lives on status page 0x80.
bool ModeUsesVersionPage(uint8_t modeByte);

// The firmware version text. With withIds the "-VID%04X&&PID%04X" suffix is
// appended (device-information query, version job); without it the short
// forms of the device information. page80 is read only for the mode bytes of
// ModeUsesVersionPage and may be null otherwise.
std::string FwVersionText(const DevStatusBlock& s, const uint8_t* page80, uint8_t modeByte, bool withIds,
                          uint16_t vid, uint16_t pid);

// The active-record text: the short version text, or for code type 0 the
// record's CusID, LibVer and CusVer.
std::string ActiveRecordText(const DevStatusBlock& s, const uint8_t* page80, uint8_t modeByte);

// "ROM", "SPI", "ROM&&OTP", "SPI&&OTP", "ROM&&SPI" or "Unknown".
std::string BootModeText(uint8_t modeByte);

// Version text of the code held in OTP (first 2048 bytes of the code read
// back from the chip); empty OTP reads "B.BBB.BBBB-BBBB.BBBB" or
// "0.000.0000-0000.0000".
std::string OtpFwVersionText(const uint8_t* code, uint32_t len);
bool IsEmptyOtpVersionText(const std::string& text);

}  // namespace flows
