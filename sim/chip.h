// One emulated chip: identification and memory registers, the status block,
// its storage (SPI flash, I2C EEPROM or OTP), the boot loader's choice of code
// after a reset, and the firmware side of every command. Transports (the
// extension unit and vendor requests) decode their wire format into a
// ChipCommand and call Check, then Read, Write or Exec.
//
// Time: every operation reports what it cost the chip in microseconds; the
// device sleeps that long on platform::CurrentClock(). Erases run in the
// background: the status register's write-in-progress bit stays set until
// the clock reaches the end of the erase, and commands that touch the flash
// first wait for it (a transfer whose wait exceeds its time-out times out).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/commands.h"
#include "sim/models.h"
#include "sim/storage.h"

namespace sim {

enum class StorageKind { Flash, Eeprom8, Eeprom16, Otp };

const char* StorageKindName(StorageKind kind);

// Operation times of the chip. Durations of erases are in milliseconds
// because the flows poll for them; per-byte work is in microseconds.
struct ChipTiming {
  uint32_t pageProgramUs = 700;    // one 256-byte flash page
  uint32_t sectorEraseMs = 120;    // one erase block (EraseSectorSize)
  uint32_t chipEraseMs = 1200;     // the whole flash
  uint32_t eepromWriteUs = 5000;   // one EEPROM page write cycle
  uint32_t otpProgramUs = 20;      // one OTP byte
};

// Cell and chip faults (see docs/bench.md).
struct ChipFaults {
  std::vector<std::pair<uint32_t, uint8_t>> otpDeadBits;     // OTP bits that never program
  std::vector<std::pair<uint32_t, uint8_t>> flashStuckBits;  // flash bits that never clear
  bool otpLocked = false;     // register 0xFD0C bit 3 set from power-on
  bool wipStuck = false;      // the write-in-progress bit never clears after an erase
  bool wrongMagic = false;    // qualification magic answered wrong
  bool eraseLost = false;     // flash erases answer success and erase nothing
};

struct ChipSetup {
  const ChipModel* model = nullptr;    // required
  std::optional<uint16_t> chipId;      // overrides the model's 0xFE21 pair (little-endian)
  StorageKind storage = StorageKind::Flash;
  uint32_t flashSize = 0x80000;
  uint32_t eepromSize = 0;             // 0: 2 KiB for EEPROM8, 64 KiB for EEPROM16
  uint32_t eepromPageSize = 0;         // 0: 16 for EEPROM8, 64 for EEPROM16
  uint32_t eraseSectorSize = 0x10000;  // size erased by one sector-erase command
  std::optional<uint32_t> codeBase;    // where the booted flash code starts (default by ChipInfo)
  std::array<uint8_t, 8> flashId = {0xEF, 0x40, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00};
  bool dualWriteProtect = false;       // pattern 0x1010: two write-protect pins
  uint8_t signatureResult = 2;         // Request70Read answer once the check is over: 2 pass, 4 fail
  uint32_t signatureCheckMs = 0;       // the check answers 1 (busy) this long
  std::vector<std::pair<uint16_t, uint8_t>> registers;  // initial register values
  ChipTiming timing;
  ChipFaults faults;
};

// What the boot loader found at the last reboot.
enum class BootSource { None, Flash, Eeprom, Otp };

// The marker that makes the boot loader take something from storage, one per
// boot rule the bench models (docs/bench.md, "Boot rules").
enum class BootMarker {
  None,      // nothing: the ROM loader waits for an update
  FlashTag,  // 0x55 0xAA at CodeBase + TagAddress
  AreaHead,  // 0xA5 at CodeBase + ConfigAddress + 1 (code at 0 or at 0x10000 and up)
  AreaOnly,  // no code, a configuration area at flash offset 0: the ROM code runs with it
  EepromTag, // 0xA5 at EEPROM address 1
  OtpEntry,  // a code entry in the OTP directory
};

// The boot loader's decision for the storage as it is now.
struct BootDecision {
  BootMarker marker = BootMarker::None;
  uint32_t codeBase = 0;  // flash: where the code (or the area of AreaOnly) starts
  // Code from storage would run (AreaOnly only configures the ROM code).
  bool BootsCode() const { return marker != BootMarker::None && marker != BootMarker::AreaOnly; }
  // Anything from storage is taken at all.
  bool TakesStorage() const { return marker != BootMarker::None; }
};

struct ResetRequest {
  uint8_t opcode = 0;  // 7 update, 8 new code, 9 ROM
  uint32_t argument = 0;
};

class Chip {
 public:
  static constexpr size_t kStatusSize = 104;
  static constexpr uint32_t kVersionOffset = 0x11B;  // version field inside booted code

  explicit Chip(const ChipSetup& setup);

  // ---- commands (called by the transports) ----
  // Validates a command before its data phase; VCMD_STS_RET_NO_ERR when it
  // can run, else the status code the transfer fails with.
  uint8_t Check(const ChipCommand& cmd) const;
  // Data-in commands: fills `out` with the command's bytes.
  uint8_t Read(const ChipCommand& cmd, std::vector<uint8_t>& out, uint64_t& costUs);
  // Data-out commands: `data` holds cmd.len bytes.
  uint8_t Write(const ChipCommand& cmd, const uint8_t* data, uint32_t len, uint64_t& costUs);
  // Commands without data.
  uint8_t Exec(const ChipCommand& cmd, uint64_t& costUs);
  // Time the firmware waits before a command touching the flash can run;
  // UINT64_MAX when it never will.
  uint64_t FlashWaitUs(const ChipCommand& cmd) const;

  // A reset command leaves its request here for the device to carry out.
  std::optional<ResetRequest> TakeResetRequest();
  // Reboot: update = stay in the ROM loader waiting for an update; otherwise
  // the boot loader looks for code in storage.
  void Reboot(bool update);

  // ---- state for tests and the device tree ----
  const ChipModel& Model() const { return *model_; }
  uint16_t ChipId() const { return static_cast<uint16_t>(id1_ << 8 | id0_); }
  StorageKind Storage() const { return storageKind_; }
  bool RunningCode() const { return running_; }
  BootSource Booted() const { return booted_; }
  // What a reboot now would take from storage, without rebooting.
  BootDecision WouldBoot() const;
  std::array<uint8_t, 8> BootedVersion() const { return version_; }
  uint8_t ModeByte() const;
  uint16_t ModeRegister() const { return ChipId() == 0x7110 ? 0xC2A6 : 0xC2A8; }
  bool WriteProtectAsserted() const;
  bool FlashBusy() const;
  uint8_t StatusRegister() const;
  bool OtpLocked() const { return (ReadRegister(0xFD0C) & 0x08) != 0; }
  uint32_t CodeBase() const { return codeBase_; }

  std::vector<uint8_t> StatusBlock() const;      // the 104 bytes of pages 0..12
  std::vector<uint8_t> StatusPage80() const;     // 32 bytes of pages 0x80..0x83
  std::array<uint8_t, 19> OtpStatusRecord() const { return otpStatus_; }

  uint8_t ReadRegister(uint16_t addr) const;
  void WriteRegister(uint16_t addr, uint8_t value);
  // Raw register cell without the computed registers (tests).
  uint8_t RegisterCell(uint16_t addr) const { return regs_[addr]; }

  SpiFlash* Flash() { return flash_.get(); }
  Eeprom* EepromStore() { return eeprom_.get(); }
  Otp* OtpStore() { return otp_.get(); }
  // The storage's bytes whatever its kind.
  std::vector<uint8_t>& StorageBytes();
  // The span of storage bytes commands changed since the last call; false
  // when none did.
  bool TakeStorageChanges(uint32_t& begin, uint32_t& end);

  // Number of data-control bytes the chip accepts at most.
  uint32_t DataControlSize() const { return dataControlSize_; }
  void SetDataControlSize(uint32_t size) { dataControlSize_ = size; }

 private:
  uint8_t OtpProgram(uint32_t addr, const uint8_t* data, uint32_t len, uint32_t tolerated, uint64_t& costUs);
  void RunFlashCommandRegisters();
  void StartErase(uint32_t durationMs);
  bool FlashWritable() const;
  // An erase command's cells change only when this holds.
  bool FlashErases() const { return FlashWritable() && !setup_.faults.eraseLost; }
  bool HasBootableCode(std::array<uint8_t, 8>& version);
  BootDecision FlashBootDecision() const;
  uint32_t OtpCodeEntry() const;
  std::vector<uint8_t> OtpWithEcc() const;
  uint64_t NowUs() const;

  const ChipModel* model_;
  uint8_t id0_, id1_;
  StorageKind storageKind_;
  ChipSetup setup_;
  uint32_t codeBase_ = 0;
  bool scanCodeBase_ = false;  // ChipInfo 26: the loader finds the code's base itself
  std::array<uint8_t, 0x10000> regs_{};
  std::array<uint8_t, 0x100> imem_{};
  std::array<uint8_t, 0x10000> phy_{};
  std::array<uint8_t, 0x10000> i2cRegs_{};    // sensor registers behind I2CRead/I2CWrite
  std::array<uint8_t, 0x100> i2cBlock_{};     // the block of the generic I2C commands
  std::array<uint8_t, 0x100> reg6A_{};        // answers of the 0x6A register request
  std::unique_ptr<SpiFlash> flash_;
  std::unique_ptr<Eeprom> eeprom_;
  std::unique_ptr<Otp> otp_;
  uint8_t statusRegister_ = 0x00;
  uint64_t busyUntilMs_ = 0;
  bool busyForever_ = false;
  std::array<uint8_t, 19> otpStatus_{};
  bool running_ = false;
  BootSource booted_ = BootSource::None;
  std::array<uint8_t, 8> version_{};
  uint32_t dataControlSize_ = 8;
  std::optional<ResetRequest> reset_;
  uint64_t signatureStartMs_ = 0;
  bool signatureRunning_ = false;
  uint8_t signatureState_ = 0;
};

}  // namespace sim
