// Layout of the 16 KiB OTP: data area, the VD directory of 16 five-byte
// entries and the 16 four-byte ECC repair records, and the usage report.
#pragma once

#include <cstdint>
#include <string>

namespace flows {

inline constexpr uint32_t kOtpSize = 0x4000;
inline constexpr uint32_t kOtpDataLimit = 16224;  // 0x3F60
inline constexpr uint16_t kVdTableAddr = 0x3F70;
inline constexpr uint16_t kVdTopEntryAddr = 0x3FBB;
inline constexpr uint32_t kVdEntryLen = 5;
inline constexpr int kVdEntryCount = 16;
inline constexpr uint16_t kEccTableAddr = 0x3FC0;
inline constexpr uint32_t kEccRecordLen = 4;
inline constexpr int kEccRecordCount = 16;
inline constexpr uint32_t kEccTableLen = kEccRecordLen * kEccRecordCount;

inline constexpr uint8_t kVdCode = 0x55;
inline constexpr uint8_t kVdConfig = 0xAA;
inline constexpr uint8_t kVdThird = 0xCC;
inline constexpr uint8_t kVdRetired = 0xFF;
// The type of an entry written ahead of its commit: start and length are in
// place, the type byte is still blank, so no reader takes the block until
// the type is programmed (a free entry is blank in all five bytes).
inline constexpr uint8_t kVdPending = 0x00;
inline constexpr uint8_t kEccInForce = 0x5A;

inline uint16_t VdEntryAddr(int index) { return static_cast<uint16_t>(kVdTableAddr + kVdEntryLen * index); }

// Byte 0..1 start (big-endian), 2..3 length (big-endian), 4 type.
struct VdEntry {
  uint16_t addr = 0;
  uint16_t len = 0;
  uint8_t type = 0;

  static VdEntry Parse(const uint8_t* b);
  // A type that marks the entry as used: code, configuration, third kind, retired.
  bool used() const { return type == kVdCode || type == kVdConfig || type == kVdThird || type == kVdRetired; }
};

// Byte 0..1 repaired address (big-endian), 2 value, 3 flag.
struct EccRecord {
  uint16_t addr = 0;
  uint8_t value = 0;
  uint8_t flag = 0;

  static EccRecord Parse(const uint8_t* b);
};

// Whether a repair record lies on one of the five bytes of entry `index`:
// `inForceOnly` counts only records in force (the entry choice), otherwise
// any record does (the validity query).
bool RecordTouchesEntry(const uint8_t ecc[kEccTableLen], int index, bool inForceOnly);

// Where the writer will put the next block, worked out from copies of the
// VD table and the ECC table without programming anything: the first free
// entry that no record in force touches, and behind the block of the newest
// lower entry that no record touches. An entry retired whole (all five
// bytes 0xFF) holds no block and is passed over.
struct OtpPlacement {
  int slot = -1;             // -1: no free entry to take
  int predecessor = -1;      // -1: none, the block starts at 0
  uint32_t start = 0;        // may lie beyond the data area
  uint32_t freeEntries = 0;  // free entries (all five bytes 0x00) that no record in force touches
};
OtpPlacement PlanOtpPlacement(const uint8_t vd[kVdEntryLen * kVdEntryCount], const uint8_t ecc[kEccTableLen]);
bool IsRetiredWhole(const uint8_t entry[kVdEntryLen]);
// An entry with start or length programmed and a blank type byte.
bool IsPendingEntry(const uint8_t entry[kVdEntryLen]);

// Data area bytes `bytes` read from `start` on: the offset of the first run
// of eight non-zero bytes (a write that stopped half way), or -1.
int FindHalfWrittenRun(const uint8_t* bytes, uint32_t length);
// One past the last non-zero byte of `bytes`, 0 when all are blank.
uint32_t ProgrammedLength(const uint8_t* bytes, uint32_t length);

// Applies every record in force whose address lies in [start, start +
// length) to `buffer`, as the chip's loader does when it reads the OTP.
void ApplyEccRecords(const uint8_t ecc[kEccTableLen], uint16_t start, uint32_t length, uint8_t* buffer);

// The usage text; with an image loaded it names the remaining programmable
// times as well.
std::string OtpUsageText(uint32_t used, bool imageLoaded, uint32_t times);
// (16224 - used) / image length in unsigned arithmetic, capped at remain.
uint32_t OtpRemainingTimes(uint32_t used, uint32_t imageLen, uint32_t remainVdBlocks);

}  // namespace flows
