// Process-wide values shared across the layers. Each has one owner that
// writes it (named below); everyone else only reads.
#pragma once

#include <cstdint>

namespace core {

// The storage kinds of the chips (the image header's storage-type code and
// the factory's key). Other values may occur and are kept as they are, so
// the layers that carry a kind as a plain number compare it with these
// names directly (unscoped for that reason); write them qualified,
// core::StorageKind::OTP.
enum StorageKind : int32_t { FLASH = 0, EEPROM8 = 2, EEPROM16 = 3, MTP = 4, OTP = 6 };

// Reset flags: rebuilt before every job by PrepareResetFlags.
inline constexpr uint32_t kResetFlagsInitial = 0x13;
inline constexpr uint32_t kResetToCache = 0x01;         // bit 0: back to cache code after an update
inline constexpr uint32_t kResetEmptyCheck = 0x02;      // bit 1: empty check
inline constexpr uint32_t kResetNoNormalReset = 0x04;   // bit 2: Normal Reset is 0
inline constexpr uint32_t kResetDataSize40 = 0x08;      // bit 3: data-control size 0x40 instead of 8
inline constexpr uint32_t kResetOnePass = 0x10;         // bit 4: write, verify and tag in one pass

inline constexpr uint32_t kImageSizeInitial = 0x200000;

// 1 while the command-line front end runs, 0 in window mode. Owner: start-up.
bool CommandLineMode();
void SetCommandLineMode(bool on);

// Owner: the firmware-file layer and the storage-driver factory.
StorageKind GetStorageKind();
void SetStorageKind(StorageKind kind);

// Byte count the read jobs use (0x200000 at start). Owner: the image layer
// and the command-line verify and dump operations.
uint32_t ImageSize();
void SetImageSize(uint32_t size);

// Owner: PrepareResetFlags.
uint32_t ResetFlags();
void SetResetFlags(uint32_t flags);

// Settings copied once at start-up (Ini Type, Lib Type) and the
// customisation code. Owner: start-up.
int32_t IniType();
void SetIniType(int32_t value);
int32_t LibType();
void SetLibType(int32_t value);
int32_t CustomizeCode();
void SetCustomizeCode(int32_t value);

// Puts every value back to its start-up state (tests).
void ResetGlobals();

}  // namespace core
