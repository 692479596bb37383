// What the programmer derives from the chip's identification registers: the
// chip value and its family, the reset group, the write-protect pin registers,
// the catalogue identification pair, and where an image offset lies in flash.
#pragma once

#include <cstdint>

#include "settings/chip_family_code.h"

namespace flows {

inline constexpr uint16_t kRegChipId = 0xFE21;      // 2 bytes r0, r1
inline constexpr uint16_t kRegModeEx = 0xC2A8;      // boot-mode byte
inline constexpr uint16_t kRegModeEx7110 = 0xC2A6;  // boot-mode byte of chip 0x7110
inline constexpr uint16_t kRegSubType = 0xC600;     // 0x0104: sub-type of the 0x10/0xE0 chips
inline constexpr uint16_t kRegIdText = 0x00FE;      // 'f' '1' or 'P' on the 0x56FF/0x0683/0x0687 chips
inline constexpr uint16_t kRegOtpBoot = 0xFFC6;     // 0x2A before a ROM reset of a ROM-booting OTP chip
inline constexpr uint8_t kOtpBootValue = 0x2A;
inline constexpr uint16_t kRegFlashBase = 0xC3F3;   // 4 bytes, big-endian: flash base of ChipInfo 30
inline constexpr uint16_t kRegEraseMode = 0x0409;   // bit 7: single-block erase (ChipInfo 30)

// The family code and family flag B are the catalogue layer's, so that the
// bench decides by the same predicate.
using settings::ChipFamilyCode;
using settings::IsFamilyB;

// Chips whose status block tells ROM code from the bank state nibble.
bool UsesStatusBlockRomTest(ChipFamilyCode c);
// The families whose write-protect pin and flash tag are handled through
// registers: those of family flag B (IsFamilyB), but 0x7010 without the
// exception for b0 0x11.
bool IsRegisterBasedFamily(ChipFamilyCode c);
// Family flag A: family 0x0010.
inline bool IsFamilyA(ChipFamilyCode c) { return c.family() == 0x0010; }

// One write-protect pin: two one-byte registers and the bit that drives it.
struct WpPin {
  uint16_t regA = 0;
  uint16_t regB = 0;
  uint8_t mask = 0;
};

inline constexpr WpPin kDualWpPin1 = {0x050A, 0x0510, 0x80};
inline constexpr WpPin kDualWpPin2 = {0x050C, 0x0512, 0x10};
inline constexpr uint16_t kRegWpProbe = 0x051B;
inline constexpr uint16_t kRegWpProbeRead = 0x050F;
inline constexpr uint8_t kWpProbeOn = 0x29;
inline constexpr uint8_t kWpProbeOff = 0x15;

// True for the family (pattern 0x1010) that must be probed for a second pin.
bool NeedsDualWpProbe(ChipFamilyCode c);
// The single pin of every other family (first matching row of the table).
WpPin WpPinFor(ChipFamilyCode c);
// Bits 6..5 of the probed register, as a two-bit number, equal to 1.
inline bool IsDualWpProbeValue(uint8_t v) { return ((v >> 5) & 0x03) == 1; }

// The identification pair compared with the catalogue's register sections.
struct IdentPair {
  uint8_t id1 = 0;
  uint8_t id2 = 0;
};
// Chips whose pair comes from the two text bytes at 0x00FE.
bool PairFromIdText(ChipFamilyCode c);
IdentPair IdentPairFromIdText(uint8_t t0, uint8_t t1);
inline IdentPair IdentPairFromChip(ChipFamilyCode c) {
  return {static_cast<uint8_t>(c.b0 & 0xF0), static_cast<uint8_t>(c.b1 & 0xF0)};
}
// The pair whose chips carry the sub-type register.
inline bool HasSubType(IdentPair p) { return p.id1 == 0x10 && p.id2 == 0xE0; }

// Flash address of image offset o for an image of length len; base is the
// value read at 0xC3F3 (ChipInfo 30 only).
uint32_t MapFlashAddress(uint8_t chipInfo, uint32_t len, uint32_t base, uint32_t o);
// ChipInfo values whose image does not start at flash offset 0.
inline bool IsMappedChip(uint8_t chipInfo) { return chipInfo == 23 || chipInfo == 26 || chipInfo == 30; }

// Cache-mode decision from the status block nibbles (status-based chips);
// other chips answer with their mode register.
bool CacheModeByStatus(ChipFamilyCode c);

}  // namespace flows
