/*
 * Models a USB bridge chip as the bench sees it: a 64 KiB register file, one storage object chosen
 * at construction (SPI flash, one of two EEPROM kinds, or OTP), the decision whether stored code
 * boots, and the status pages a host reads. Vendor commands arrive as ChipCommand values: Check
 * validates ranges first, because Read, Write and Exec then index storage without checking again,
 * and each of these adds the modelled device time to costUs. Reboot clears volatile state and
 * decides from storage whether code runs. Flash erases open a busy window measured on the platform
 * clock. The reset commands only record a ResetRequest, which the bench takes through
 * TakeResetRequest and carries out.
 */
#include "sim/chip.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace sim {

namespace {

// The first array is what the status block and Qualify report; the wrongMagic fault swaps in the
// second.
constexpr uint8_t kMagic[8] = {'Q', 'U', 'I', 'N', 'D', 'A', 'R', 0};
constexpr uint8_t kWrongMagic[8] = {'Q', 'U', 'I', 'N', 'D', 'A', 'X', 0};
// A cost or wait of kForever never finishes, and the bench's Transfer treats it as exceeding any
// time-out.
constexpr uint64_t kForever = UINT64_MAX;

// The OTP directory is 16 five-byte entries from 0x3F70 to 0x3FC0 (start and length big-endian,
// then 0x55 when valid). The ECC area is 16 four-byte records from 0x3FC0 (address big-endian,
// replacement byte, then 0x5A when in force). Code blocks must lie below 0x3F60.
constexpr uint32_t kOtpVdFirst = 0x3F70;
constexpr uint32_t kOtpVdEntries = 16;
constexpr uint32_t kOtpEccFirst = 0x3FC0;
constexpr uint32_t kOtpEccRecords = 16;

// Status block offsets (104 bytes, pages 0..12).
constexpr size_t kStsChipId = 0;       // id0, id1
constexpr size_t kStsMode = 2;         // mode byte
constexpr size_t kStsBootWord = 4;     // 16-bit LE, top two bits: where the code came from
constexpr size_t kStsChipWord = 6;     // 16-bit LE
constexpr size_t kStsMagic = 24;       // qualification magic
constexpr size_t kStsBank0 = 0x40;     // version record of bank 0
constexpr size_t kStsBank1 = 0x48;     // version record of bank 1
constexpr size_t kStsVersionLe = 0x4C; // version in the reversed layout of code format 3

// Status page 0x80 (32 bytes).
constexpr size_t kP80Mode = 0;
constexpr size_t kP80ChipId = 2;
constexpr size_t kP80Version = 12;

// A pin's output-enable register (a), its level register (b), and the bit that both registers use
// for that pin.
struct WpPin {
  uint16_t a, b;
  uint8_t mask;
};

// Tests addr <= size first and then compares len with size - addr, so the sum addr + len is never
// formed and cannot overflow. For example, addr 0xFFF0 with len 0x10 fits in 0x10000, while len
// 0x11 does not; a zero length exactly at size passes.
bool Touches(uint32_t addr, uint32_t len, uint32_t size) { return addr <= size && len <= size - addr; }

}  // namespace

const char* StorageKindName(StorageKind kind) {
  switch (kind) {
    case StorageKind::Flash: return "FLASH";
    case StorageKind::Eeprom8: return "EEPROM8";
    case StorageKind::Eeprom16: return "EEPROM16";
    case StorageKind::Otp: return "OTP";
  }
  return "?";
}

// chipId overrides the model's ID bytes, with its low byte going to id0. Exactly one storage
// object is created. The EEPROM defaults (0x800 or 0x10000 bytes; 16- or 64-byte pages) are
// written into the setup_ copy so that Write's page arithmetic sees them. The constructor ends
// with a reboot, so a new chip boots from whatever its initial storage holds.
Chip::Chip(const ChipSetup& setup) : model_(setup.model), storageKind_(setup.storage), setup_(setup) {
  id0_ = model_->id0;
  id1_ = model_->id1;
  if (setup.chipId) {
    id0_ = static_cast<uint8_t>(*setup.chipId & 0xFF);
    id1_ = static_cast<uint8_t>(*setup.chipId >> 8);
  }
  switch (storageKind_) {
    case StorageKind::Flash:
      flash_ = std::make_unique<SpiFlash>(setup.flashSize);
      for (auto& [addr, mask] : setup.faults.flashStuckBits) flash_->SetStuckBits(addr, mask);
      break;
    case StorageKind::Eeprom8:
    case StorageKind::Eeprom16: {
      uint32_t size = setup.eepromSize ? setup.eepromSize : (storageKind_ == StorageKind::Eeprom8 ? 0x800 : 0x10000);
      if (!setup_.eepromPageSize) setup_.eepromPageSize = storageKind_ == StorageKind::Eeprom8 ? 16 : 64;
      eeprom_ = std::make_unique<Eeprom>(size);
      break;
    }
    case StorageKind::Otp:
      otp_ = std::make_unique<Otp>();
      for (auto& [addr, mask] : setup.faults.otpDeadBits) otp_->SetDeadBits(addr, mask);
      break;
  }
  if (setup.codeBase) {
    codeBase_ = *setup.codeBase;
  } else if (model_->chipInfo == 23) {
    codeBase_ = 0x10000;
  }
  scanCodeBase_ = !setup.codeBase && model_->chipInfo == 26;
  // Presets the stop address bytes to 0xFFFF, the "did not stop" value, before any OTP
  // programming.
  otpStatus_[17] = otpStatus_[18] = 0xFF;
  Reboot(false);
}

uint64_t Chip::NowUs() const { return platform::CurrentClock().NowMs() * 1000; }

// Falls through to otp_ because exactly one of the three storage objects exists.
std::vector<uint8_t>& Chip::StorageBytes() {
  if (flash_) return flash_->Bytes();
  if (eeprom_) return eeprom_->Bytes();
  return otp_->Bytes();
}

bool Chip::TakeStorageChanges(uint32_t& begin, uint32_t& end) {
  if (flash_) return flash_->Changed().Take(begin, end);
  if (eeprom_) return eeprom_->Changed().Take(begin, end);
  return otp_->Changed().Take(begin, end);
}

// ------------------------------------------------------------------ registers

uint8_t Chip::ModeByte() const {
  // Reads 0x00 in the ROM loader, 0x10 when running code that booted from OTP, and 0x08 when
  // running code from flash or EEPROM.
  if (!running_) return 0x00;
  return booted_ == BootSource::Otp ? 0x10 : 0x08;
}

// The ID, sub-ID and code-base registers are computed, not stored; the code base reads big-endian
// over 0xC3F3..0xC3F6, so 0x10000 reads 00 01 00 00. The otpLocked fault makes bit 3 of 0xFD0C
// read as set.
uint8_t Chip::ReadRegister(uint16_t addr) const {
  switch (addr) {
    case 0xFE21: return id0_;
    case 0xFE22: return id1_;
    case 0x00FE: return model_->fe0;
    case 0x00FF: return model_->fe1;
    case 0xC600: return static_cast<uint8_t>(model_->subId & 0xFF);
    case 0xC601: return static_cast<uint8_t>(model_->subId >> 8);
    case 0xC3F3: return static_cast<uint8_t>(codeBase_ >> 24);
    case 0xC3F4: return static_cast<uint8_t>(codeBase_ >> 16);
    case 0xC3F5: return static_cast<uint8_t>(codeBase_ >> 8);
    case 0xC3F6: return static_cast<uint8_t>(codeBase_);
    case 0xFD0C: return static_cast<uint8_t>(regs_[addr] | (setup_.faults.otpLocked ? 0x08 : 0x00));
    case 0x050F:
      // Dual write-protect probe: after 0x29 in 0x051B, bits 6..5 = 1 on a two-pin chip.
      if (regs_[0x051B] == 0x29) return setup_.dualWriteProtect ? 0x20 : 0x00;
      return regs_[addr];
    default: break;
  }
  // Checked after the switch, so the fixed addresses above take precedence if ModeRegister ever
  // returns one of them.
  if (addr == ModeRegister()) return ModeByte();
  return regs_[addr];
}

// Writes to the identification registers and to the mode register are dropped. A write to 0xFCE0
// is stored first and then runs the flash command registers.
void Chip::WriteRegister(uint16_t addr, uint8_t value) {
  switch (addr) {
    case 0xFE21: case 0xFE22: case 0xC600: case 0xC601:
    case 0xC3F3: case 0xC3F4: case 0xC3F5: case 0xC3F6:
      return;  // read-only identification and layout registers
    case 0xFD0C:
      // The lock bit is itself one-time programmable: it can be set, never cleared.
      regs_[addr] = static_cast<uint8_t>(value | (regs_[addr] & 0x08));
      return;
    default: break;
  }
  if (addr == ModeRegister()) return;
  regs_[addr] = value;
  if (addr == 0xFCE0) RunFlashCommandRegisters();
}

// The flash command registers: opcode in 0xFCE8, address in 0xFCE9..0xFCEB,
// 0x82 in 0xFCE0 starts it; 0xFCE0 then reads 0x40 (done).
void Chip::RunFlashCommandRegisters() {
  // The value 0x04 clears the register; any value other than 0x04 or 0x82 stays as written and
  // runs nothing.
  uint8_t go = regs_[0xFCE0];
  if (go == 0x04) {
    regs_[0xFCE0] = 0x00;
    return;
  }
  if (go != 0x82) return;
  uint8_t opcode = regs_[0xFCE8];
  // Builds a 24-bit little-endian address from three registers; for example, 45 23 01 gives
  // 0x012345, and opcode 0x20 then erases 0x012000..0x012FFF.
  uint32_t addr = static_cast<uint32_t>(regs_[0xFCE9] | regs_[0xFCEA] << 8 | regs_[0xFCEB] << 16);
  if (flash_ && FlashErases()) {
    if (opcode == 0x20) {
      flash_->Erase(addr & ~0xFFFu, 0x1000);
      StartErase(setup_.timing.sectorEraseMs);
    } else if (opcode == 0xD8) {
      flash_->Erase(addr & ~0xFFFFu, 0x10000);
      StartErase(setup_.timing.sectorEraseMs);
    } else if (opcode == 0xC7 || opcode == 0x60) {
      flash_->Erase(0, flash_->Size());
      StartErase(setup_.timing.chipEraseMs);
    }
  }
  // Reports done even for an opcode it does not model, and even when no erase happened.
  regs_[0xFCE0] = 0x40;
}

// Selects the write-protect pins by the high nibbles of the ID bytes: the pattern puts id1's
// nibble in bits 15..12 and id0's in bits 7..4. For example, id0 0x15 with id1 0x10 gives 0x1010,
// which selects 0x050C/0x0512 bit 4, plus 0x050A/0x0510 bit 7 on a two-pin chip. A single
// asserting pin is enough.
bool Chip::WriteProtectAsserted() const {
  uint16_t pattern = static_cast<uint16_t>((id1_ & 0xF0) << 8 | (id0_ & 0xF0));
  uint16_t raw = static_cast<uint16_t>(id0_ << 8 | id1_);
  std::vector<WpPin> pins;
  if (raw == 0x56FF || pattern == 0x8050) {
    pins = {{0x0404, 0x0406, 0x01}};
  } else if (pattern == 0x7010 && id0_ != 0x11) {
    pins = {{0x0650, 0x0652, 0x01}};
  } else if (pattern == 0xE010) {
    pins = {{0x0505, 0x0507, 0x01}};
  } else if (pattern == 0x1010) {
    pins = {{0x050C, 0x0512, 0x10}};
    if (setup_.dualWriteProtect) pins.push_back({0x050A, 0x0510, 0x80});
  } else if (pattern == 0xB010 || pattern == 0xC010 || pattern == 0xD010 || pattern == 0xF010) {
    pins = {{0xFEC0, 0xFEC6, 0x01}};
  } else {
    pins = {{0xFEA0, 0xFEA6, 0x01}};
  }
  // A pin drives the flash's active-low WP# when its output is enabled (A)
  // and its level (B) is low.
  for (const WpPin& p : pins) {
    if ((regs_[p.a] & p.mask) && !(regs_[p.b] & p.mask)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- flash state

bool Chip::FlashBusy() const { return busyForever_ || NowUs() < busyUntilMs_ * 1000; }

// Bit 0 always shows the live busy state, whatever bit 0 holds in the stored value.
uint8_t Chip::StatusRegister() const {
  return static_cast<uint8_t>((statusRegister_ & 0xFE) | (FlashBusy() ? 0x01 : 0x00));
}

// Block protection (BP bits) holds only while the WP# pin is asserted.
bool Chip::FlashWritable() const { return !((statusRegister_ & 0x1C) && WriteProtectAsserted()); }

// With the wipStuck fault the busy state never ends; Reboot does not clear busyForever_ or
// busyUntilMs_. The deadline is kept in milliseconds, so busy time has millisecond resolution.
void Chip::StartErase(uint32_t durationMs) {
  if (setup_.faults.wipStuck) {
    busyForever_ = true;
    return;
  }
  busyUntilMs_ = platform::CurrentClock().NowMs() + durationMs;
}

// Only flash operations wait for a running erase. The result is the remaining busy time in
// microseconds: for example, a deadline at 1050 ms with the clock at 1000 ms gives 50000.
uint64_t Chip::FlashWaitUs(const ChipCommand& cmd) const {
  switch (cmd.op) {
    case Op::NorErase: case Op::NorRead: case Op::NorWrite: case Op::NorWriteTag:
    case Op::SfReadId: case Op::SfRead: case Op::SfWrite: case Op::SfWriteSr:
    case Op::SfEraseChip: case Op::SfEraseSector: case Op::SfWriteTag:
      break;
    default:
      return 0;
  }
  if (!flash_) return 0;
  if (busyForever_) return kForever;
  uint64_t now = NowUs();
  uint64_t until = busyUntilMs_ * 1000;
  return until > now ? until - now : 0;
}

// -------------------------------------------------------------------- boot

std::vector<uint8_t> Chip::OtpWithEcc() const {
  // Returns a copy of the OTP in which each record marked 0x5A replaces the byte at its address; a
  // later record wins for the same address, and out-of-range addresses are ignored. The raw
  // storage is left unchanged.
  std::vector<uint8_t> bytes = otp_->Bytes();
  for (uint32_t n = 0; n < kOtpEccRecords; ++n) {
    const uint8_t* r = &otp_->Bytes()[kOtpEccFirst + 4 * n];
    if (r[3] != 0x5A) continue;
    uint32_t addr = static_cast<uint32_t>(r[0] << 8 | r[1]);
    if (addr < Otp::kSize) bytes[addr] = r[2];
  }
  return bytes;
}

namespace {

// Storage-type codes of a flash configuration area (header byte 0).
bool IsFlashAreaCode(uint8_t b) { return b == 0x30 || b == 0x55 || b == 0x61; }

}  // namespace

BootDecision Chip::FlashBootDecision() const {
  const auto& f = flash_->Bytes();
  // A configuration area head is the byte 0xA5 at base + configAddress + 1.
  auto areaHeadAt = [&](uint32_t base) {
    uint32_t c = base + model_->configAddress + 1;
    return c < f.size() && f[c] == 0xA5;
  };
  uint32_t base = codeBase_;
  if (scanCodeBase_) {
    // This kind writes an image of length n at n: the loader looks for the
    // code at every power of two from 64 KiB up to half the flash.
    base = 0;
    // For example, a 1 MiB flash is tried at 0x10000, 0x20000, 0x40000 and 0x80000; when none
    // matches, the base is 0.
    for (uint32_t b = 0x10000; b <= f.size() / 2; b *= 2) {
      if (areaHeadAt(b)) {
        base = b;
        break;
      }
    }
  }
  if (model_->flashBoot == BootRule::Tag) {
    uint32_t t = base + model_->tagAddress;
    // Under the tag rule, code boots when 0x55 0xAA sits at base + tagAddress, which is the pair
    // SfWriteTag programs.
    if (t + 1 < f.size() && f[t] == 0x55 && f[t + 1] == 0xAA) return {BootMarker::FlashTag, base};
  } else if (areaHeadAt(base)) {
    return {BootMarker::AreaHead, base};
  }
  // A chip of family flag B without code runs its ROM code with the
  // configuration area it finds at flash offset 0 (the 16 KiB area-only image).
  if (IsFamilyB({id0_, id1_}) && f.size() > 1 && IsFlashAreaCode(f[0]) && f[1] == 0xA5)
    return {BootMarker::AreaOnly, 0};
  return {BootMarker::None, base};
}

// The newest code entry of the OTP directory that no ECC record in force
// touches; 0 when there is none or its block lies outside the data area.
uint32_t Chip::OtpCodeEntry() const {
  // Scans from the last entry (k = 15, at 0x3FBB) back toward the first. The first valid entry
  // that no ECC record touches decides the result: a zero length, or a block that ends past
  // 0x3F60, gives 0 without falling back to an older entry. A real entry is never 0 because
  // entries start at 0x3F70, so 0 can mean "none".
  const auto& raw = otp_->Bytes();
  for (int k = static_cast<int>(kOtpVdEntries) - 1; k >= 0; --k) {
    uint32_t e = kOtpVdFirst + 5 * static_cast<uint32_t>(k);
    if (raw[e + 4] != 0x55) continue;
    bool touched = false;
    for (uint32_t n = 0; n < kOtpEccRecords; ++n) {
      const uint8_t* r = &raw[kOtpEccFirst + 4 * n];
      uint32_t a = static_cast<uint32_t>(r[0] << 8 | r[1]);
      if (r[3] == 0x5A && a >= e && a < e + 5) touched = true;
    }
    if (touched) continue;
    uint32_t start = static_cast<uint32_t>(raw[e] << 8 | raw[e + 1]);
    uint32_t len = static_cast<uint32_t>(raw[e + 2] << 8 | raw[e + 3]);
    if (len == 0 || start + len > 0x3F60) return 0;
    return e;
  }
  return 0;
}

BootDecision Chip::WouldBoot() const {
  switch (storageKind_) {
    case StorageKind::Flash:
      return FlashBootDecision();
    case StorageKind::Eeprom8:
    case StorageKind::Eeprom16: {
      const auto& e = eeprom_->Bytes();
      // An EEPROM boots when byte 1 holds 0xA5, with code at offset 0.
      return e.size() > 1 && e[1] == 0xA5 ? BootDecision{BootMarker::EepromTag, 0} : BootDecision{};
    }
    case StorageKind::Otp:
      return OtpCodeEntry() != 0 ? BootDecision{BootMarker::OtpEntry, 0} : BootDecision{};
  }
  return {};
}

// Fills version with the eight bytes at kVersionOffset of the code, using 0xFF past the end. On a
// scanning chip it also rewrites codeBase_ to the base it found (or to 0), which then shows in
// registers 0xC3F3..0xC3F6 and in ReadCode.
bool Chip::HasBootableCode(std::array<uint8_t, 8>& version) {
  auto versionAt = [&](const std::vector<uint8_t>& bytes, uint32_t offset) {
    for (size_t i = 0; i < 8; ++i) version[i] = offset + i < bytes.size() ? bytes[offset + i] : 0xFF;
  };
  const BootDecision d = WouldBoot();
  if (storageKind_ == StorageKind::Flash && scanCodeBase_) codeBase_ = d.BootsCode() ? d.codeBase : 0;
  if (!d.BootsCode()) return false;
  switch (storageKind_) {
    case StorageKind::Flash:
      versionAt(flash_->Bytes(), codeBase_ + kVersionOffset);
      return true;
    case StorageKind::Eeprom8:
    case StorageKind::Eeprom16:
      versionAt(eeprom_->Bytes(), kVersionOffset);
      return true;
    case StorageKind::Otp: {
      const auto& raw = otp_->Bytes();
      uint32_t e = OtpCodeEntry();
      // The entry is read from the raw OTP, while the version comes from the ECC-corrected copy of
      // its block.
      uint32_t start = static_cast<uint32_t>(raw[e] << 8 | raw[e + 1]);
      uint32_t len = static_cast<uint32_t>(raw[e + 2] << 8 | raw[e + 3]);
      std::vector<uint8_t> o = OtpWithEcc();
      std::vector<uint8_t> block(o.begin() + start, o.begin() + start + len);
      versionAt(block, kVersionOffset);
      return true;
    }
  }
  return false;
}

// Resets the registers to the configured power-on values, along with the signature state, mode and
// version. Storage, the flash busy state, statusRegister_, the IMEM, PHY, I2C and reg6A areas and
// otpStatus_ are all kept. With update set the chip stays in its loader.
void Chip::Reboot(bool update) {
  // Registers are volatile: a reboot brings back their power-on values.
  regs_.fill(0);
  for (auto& [addr, value] : setup_.registers) regs_[addr] = value;
  dataControlSize_ = 8;
  signatureRunning_ = false;
  signatureState_ = 0;
  running_ = false;
  booted_ = BootSource::None;
  version_.fill(0);
  if (update) return;
  std::array<uint8_t, 8> v{};
  if (HasBootableCode(v)) {
    running_ = true;
    version_ = v;
    booted_ = storageKind_ == StorageKind::Flash ? BootSource::Flash
              : storageKind_ == StorageKind::Otp ? BootSource::Otp
                                                 : BootSource::Eeprom;
  }
}

std::optional<ResetRequest> Chip::TakeResetRequest() {
  // A one-shot: the request is cleared as it is handed out, so the bench's Transfer, which calls
  // this after every dispatch, acts on each reset request once.
  auto r = reset_;
  reset_.reset();
  return r;
}

// ------------------------------------------------------------- status block

std::vector<uint8_t> Chip::StatusBlock() const {
  std::vector<uint8_t> s(kStatusSize, 0);
  s[kStsChipId] = id0_;
  s[kStsChipId + 1] = id1_;
  s[kStsMode] = ModeByte();
  uint16_t bootWord = 0;
  // For example, code booted from flash gives 0x4000, stored as bytes 00 40.
  if (running_) bootWord = booted_ == BootSource::Flash ? 0x4000 : booted_ == BootSource::Eeprom ? 0x8000 : 0xC000;
  s[kStsBootWord] = static_cast<uint8_t>(bootWord);
  s[kStsBootWord + 1] = static_cast<uint8_t>(bootWord >> 8);
  s[kStsChipWord] = id0_;
  s[kStsChipWord + 1] = id1_;
  const uint8_t* magic = setup_.faults.wrongMagic ? kWrongMagic : kMagic;
  std::memcpy(&s[kStsMagic], magic, 8);
  if (running_) {
    // Bank 0 holds the running code: CodeType = format << 4 | 1 (running from cache).
    s[kStsBank0] = static_cast<uint8_t>(model_->codeFormat << 4 | 0x01);
    // Byte 0 of bank 0 holds the CodeType, so version_[0] does not appear in bank 0.
    for (size_t i = 1; i < 8; ++i) s[kStsBank0 + i] = version_[i];
    if (model_->codeFormat == 3) {
      // Format 3 reports the version in its reversed layout behind bank 1's header.
      s[kStsVersionLe + 3] = version_[0];
      s[kStsVersionLe + 2] = version_[1];
      s[kStsVersionLe + 1] = version_[2];
      s[kStsVersionLe + 0] = version_[3];
      s[kStsVersionLe + 7] = version_[4];
      s[kStsVersionLe + 6] = version_[5];
      s[kStsVersionLe + 5] = version_[6];
      s[kStsVersionLe + 4] = version_[7];
    }
  }
  (void)kStsBank1;
  return s;
}

// A 32-byte page: mode at byte 0, ID at bytes 2..3, and the running version at bytes 12..19 (all
// zero in the loader).
std::vector<uint8_t> Chip::StatusPage80() const {
  std::vector<uint8_t> p(32, 0);
  p[kP80Mode] = ModeByte();
  p[kP80ChipId] = id0_;
  p[kP80ChipId + 1] = id1_;
  if (running_) std::memcpy(&p[kP80Version], version_.data(), 8);
  return p;
}

// ---------------------------------------------------------------- commands

uint8_t Chip::Check(const ChipCommand& cmd) const {
  // Ops that are not listed pass. The flash range test also requires a < size, so a zero-length
  // access exactly at the end is rejected. Address-based I2C ops use only the low 16 bits of the
  // address, and the OTP all-blank check validates only its start address.
  const uint32_t a = cmd.addr, n = cmd.len;
  switch (cmd.op) {
    case Op::ReadMem: case Op::WriteMem: case Op::ReadCode: case Op::ReadPhy: case Op::WritePhy:
      return Touches(a, n, 0x10000) ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::ReadIMem:
      return Touches(a, n, 0x100) ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::NorErase: case Op::NorWriteTag: case Op::SfReadId: case Op::SfReadSr: case Op::SfWriteSr:
    case Op::SfEraseChip: case Op::SfEraseDone: case Op::SfWriteTag:
      return flash_ ? VCMD_STS_RET_NO_ERR : VCMD_STS_HW_ERR;
    case Op::NorRead: case Op::NorWrite: case Op::SfRead: case Op::SfWrite: case Op::SfEraseSector:
      if (!flash_) return VCMD_STS_HW_ERR;
      return Touches(a, n, flash_->Size()) && a < flash_->Size() ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::Eep8Read: case Op::Eep8Write:
      if (storageKind_ != StorageKind::Eeprom8) return VCMD_STS_HW_ERR;
      return Touches(a, n, eeprom_->Size()) ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::Eep16Read: case Op::Eep16Write:
      if (storageKind_ != StorageKind::Eeprom16) return VCMD_STS_HW_ERR;
      return Touches(a, n, eeprom_->Size()) ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::EepxRead: case Op::EepxWrite:
      if (!eeprom_) return VCMD_STS_HW_ERR;
      return Touches(a, n, eeprom_->Size()) ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::OtpWrite: case Op::OtpRead: case Op::OtpBlankCheck: case Op::OtpTestDec: case Op::OtpWriteTest:
      if (!otp_) return VCMD_STS_HW_ERR;
      return Touches(a, n, Otp::kSize) ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::OtpAllBlankCheck: case Op::OtpReadFailAdr:
      if (!otp_) return VCMD_STS_HW_ERR;
      return a < Otp::kSize ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    case Op::I2CReadBlock: case Op::I2CWriteBlock: case Op::I2CRandomRead: case Op::I2CRandomWrite:
    case Op::I2CSuperRead: case Op::I2CSuperWrite:
      return n <= 0x100 ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_LEN;
    case Op::I2CLongRead: case Op::I2CLongWrite: case Op::I2CReadReg: case Op::I2CWriteReg:
      return Touches(a & 0xFFFF, n, 0x10000) ? VCMD_STS_RET_NO_ERR : VCMD_STS_ERR_OUTRANGE;
    default:
      return VCMD_STS_RET_NO_ERR;
  }
}

// Relies on Check having validated the range: the copies index storage directly. out is always
// sized to cmd.len and zero-filled first.
uint8_t Chip::Read(const ChipCommand& cmd, std::vector<uint8_t>& out, uint64_t& costUs) {
  const uint32_t a = cmd.addr, n = cmd.len;
  out.assign(n, 0);
  auto copyFrom = [&](const uint8_t* src) {
    if (n) std::memcpy(out.data(), src, n);
  };
  switch (cmd.op) {
    case Op::GetDevStatus: {
      // Pages 0..12: the status block; 0x80..0x83: the boot version page; others read 0.
      std::vector<uint8_t> space(0x84 * 8, 0);
      std::vector<uint8_t> s = StatusBlock();
      std::copy(s.begin(), s.end(), space.begin());
      std::vector<uint8_t> p = StatusPage80();
      std::copy(p.begin(), p.end(), space.begin() + 0x80 * 8);
      for (uint32_t i = 0; i < n; ++i) {
        // The address counts 8-byte pages: a = 0x80 starts at byte 0x400, the boot version page,
        // and pages past 0x83 read 0.
        size_t at = static_cast<size_t>(a) * 8 + i;
        out[i] = at < space.size() ? space[at] : 0;
      }
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::Qualify: {
      const uint8_t* magic = setup_.faults.wrongMagic ? kWrongMagic : kMagic;
      for (uint32_t i = 0; i < n && i < 8; ++i) out[i] = magic[i];
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::ReadIMem: copyFrom(&imem_[a]); return VCMD_STS_RET_NO_ERR;
    case Op::ReadMem:
      for (uint32_t i = 0; i < n; ++i) out[i] = ReadRegister(static_cast<uint16_t>(a + i));
      return VCMD_STS_RET_NO_ERR;
    case Op::ReadCode: {
      // The code space shows the running code; the ROM loader shows no code (0xFF).
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = a + i;
        uint8_t v = 0xFF;
        // Flash code is read relative to codeBase_ and EEPROM code from offset 0; OTP-booted code
        // and the loader both show 0xFF.
        if (running_ && booted_ == BootSource::Flash && codeBase_ + at < flash_->Size()) v = flash_->Bytes()[codeBase_ + at];
        if (running_ && booted_ == BootSource::Eeprom && at < eeprom_->Size()) v = eeprom_->Bytes()[at];
        out[i] = v;
      }
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::ReadPhy: copyFrom(&phy_[a]); return VCMD_STS_RET_NO_ERR;
    case Op::NorRead:
    case Op::SfRead: copyFrom(&flash_->Bytes()[a]); return VCMD_STS_RET_NO_ERR;
    case Op::SfReadId:
      for (uint32_t i = 0; i < n && i < 8; ++i) out[i] = setup_.flashId[i];
      return VCMD_STS_RET_NO_ERR;
    case Op::SfReadSr:
      if (n) out[0] = StatusRegister();
      return VCMD_STS_RET_NO_ERR;
    case Op::SfEraseDone:
      if (n) out[0] = FlashBusy() ? 0x00 : 0x01;
      return VCMD_STS_RET_NO_ERR;
    case Op::Eep8Read: case Op::Eep16Read: case Op::EepxRead:
      copyFrom(&eeprom_->Bytes()[a]);
      return VCMD_STS_RET_NO_ERR;
    case Op::I2CReadBlock: case Op::I2CRandomRead: case Op::I2CSuperRead:
      copyFrom(&i2cBlock_[0]);
      return VCMD_STS_RET_NO_ERR;
    case Op::I2CReadReg: case Op::I2CLongRead:
      copyFrom(&i2cRegs_[a & 0xFFFF]);
      return VCMD_STS_RET_NO_ERR;
    case Op::OtpRead: case Op::OtpTestDec:
      copyFrom(&otp_->Bytes()[a]);
      // Charges n/8 microseconds: for example, 256 bytes cost 32.
      costUs += n / 8;
      return VCMD_STS_RET_NO_ERR;
    case Op::OtpBlankCheck:
      // Each blank byte reads 0x00 and each programmed byte reads 0xFF.
      for (uint32_t i = 0; i < n; ++i) out[i] = otp_->Bytes()[a + i] == 0 ? 0x00 : 0xFF;
      return VCMD_STS_RET_NO_ERR;
    case Op::OtpAllBlankCheck: {
      // Byte 0: 1 when the data area from addr on is blank; bytes 1..2: the
      // first programmed address (big-endian), 0xFFFF when none.
      uint32_t first = 0xFFFF;
      // The scan stops at 0x3F60, leaving out the directory and ECC area; a start at or past it
      // finds nothing, so byte 0 reads 1.
      for (uint32_t i = a; i < 0x3F60; ++i) {
        if (otp_->Bytes()[i]) {
          first = i;
          break;
        }
      }
      if (n > 0) out[0] = first == 0xFFFF ? 1 : 0;
      if (n > 1) out[1] = static_cast<uint8_t>(first >> 8);
      if (n > 2) out[2] = static_cast<uint8_t>(first);
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::OtpReadFailAdr:
      for (uint32_t i = 0; i < n && i < otpStatus_.size(); ++i) out[i] = otpStatus_[i];
      return VCMD_STS_RET_NO_ERR;
    case Op::Reg6ARead:
      for (uint32_t i = 0; i < n && i < reg6A_.size(); ++i) out[i] = reg6A_[i];
      return VCMD_STS_RET_NO_ERR;
    case Op::Req70Read: {
      // The check is part of the chip's code: the ROM loader answers 0 to it.
      uint8_t state = 0;
      if (!running_) {
        state = 0;
      } else if (signatureRunning_) {
        uint64_t now = platform::CurrentClock().NowMs();
        // Reads 0x01 until signatureCheckMs has passed since the start, then the configured
        // signatureResult.
        state = now < signatureStartMs_ + setup_.signatureCheckMs ? 0x01 : setup_.signatureResult;
      } else {
        state = signatureState_;
      }
      if (n) out[0] = state;
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::Req06Read:
      if (n) out[0] = ModeByte();
      return VCMD_STS_RET_NO_ERR;
    default:
      return VCMD_STS_UNKNOWN_CMD;
  }
}

uint8_t Chip::Write(const ChipCommand& cmd, const uint8_t* data, uint32_t len, uint64_t& costUs) {
  const uint32_t a = cmd.addr;
  // Writes only as many bytes as both the command and the data stage provide.
  const uint32_t n = std::min(cmd.len, len);
  switch (cmd.op) {
    case Op::WriteMem:
      for (uint32_t i = 0; i < n; ++i) WriteRegister(static_cast<uint16_t>(a + i), data[i]);
      return VCMD_STS_RET_NO_ERR;
    case Op::WritePhy:
      std::memcpy(&phy_[a], data, n);
      return VCMD_STS_RET_NO_ERR;
    case Op::NorWrite:
    case Op::SfWrite: {
      // Programming is page by page; a protected array ignores it, as the part does.
      uint32_t pages = n ? ((a + n - 1) / 256 - a / 256 + 1) : 0;
      costUs += static_cast<uint64_t>(pages) * setup_.timing.pageProgramUs;
      // A protected array still costs the programming time and still reports success.
      if (FlashWritable()) flash_->Program(a, data, n);
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::SfWriteSr:
      // SRWD with WP# asserted freezes the status register.
      if ((statusRegister_ & 0x80) && WriteProtectAsserted()) return VCMD_STS_RET_NO_ERR;
      // Only bits 7 and 4..2 are kept: for example, writing 0xFF stores 0x9C.
      if (n) statusRegister_ = static_cast<uint8_t>(data[0] & 0x9C);
      return VCMD_STS_RET_NO_ERR;
    case Op::Eep8Write: case Op::Eep16Write: case Op::EepxWrite: {
      uint32_t page = setup_.eepromPageSize;
      // Uses the page size filled in by the constructor; the page count follows the same rule as
      // flash pages.
      uint32_t pages = n ? ((a + n - 1) / page - a / page + 1) : 0;
      costUs += static_cast<uint64_t>(pages) * setup_.timing.eepromWriteUs;
      eeprom_->Write(a, data, n);
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::I2CWriteBlock: case Op::I2CRandomWrite: case Op::I2CSuperWrite:
      // Block data always lands at offset 0, whatever the command address, and at most 0x100 bytes
      // are kept.
      if (n) std::memcpy(&i2cBlock_[0], data, std::min<uint32_t>(n, 0x100));
      return VCMD_STS_RET_NO_ERR;
    case Op::I2CWriteReg: case Op::I2CLongWrite:
      if (n) std::memcpy(&i2cRegs_[a & 0xFFFF], data, n);
      return VCMD_STS_RET_NO_ERR;
    case Op::OtpWrite:
    case Op::OtpWriteTest:
      return OtpProgram(a, data, n, cmd.word, costUs);
    case Op::Reg6AWrite:
      // A register request may come without a data stage (no bytes to keep).
      if (n) std::memcpy(&reg6A_[0], data, std::min<uint32_t>(n, 0x100));
      return VCMD_STS_RET_NO_ERR;
    case Op::LegacyProbe:
      return VCMD_STS_RET_NO_ERR;
    default:
      return VCMD_STS_UNKNOWN_CMD;
  }
}

// Programs byte by byte; a byte fails when a bit it asks for stays 0. After
// more failures than `tolerated` the chip stops at the failing address. The
// 19-byte status record tells the count, the first eight failed addresses and
// the stop address (0xFFFF when it did not stop).
uint8_t Chip::OtpProgram(uint32_t addr, const uint8_t* data, uint32_t len, uint32_t tolerated, uint64_t& costUs) {
  otpStatus_.fill(0);
  uint32_t failures = 0;
  uint32_t stop = 0xFFFF;
  if (OtpLocked()) {
    stop = addr;
    otpStatus_[17] = static_cast<uint8_t>(stop >> 8);
    otpStatus_[18] = static_cast<uint8_t>(stop);
    return VCMD_STS_HW_ERR;
  }
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t at = addr + i;
    costUs += setup_.timing.otpProgramUs;
    if (otp_->ProgramByte(at, data[i])) continue;
    if (failures < 8) {
      otpStatus_[1 + 2 * failures] = static_cast<uint8_t>(at >> 8);
      otpStatus_[2 + 2 * failures] = static_cast<uint8_t>(at);
    }
    ++failures;
    if (failures > tolerated) {
      stop = at;
      break;
    }
  }
  otpStatus_[0] = static_cast<uint8_t>(std::min<uint32_t>(failures, 0xFF));
  otpStatus_[17] = static_cast<uint8_t>(stop >> 8);
  otpStatus_[18] = static_cast<uint8_t>(stop);
  return failures ? VCMD_STS_HW_ERR : VCMD_STS_RET_NO_ERR;
}

uint8_t Chip::Exec(const ChipCommand& cmd, uint64_t& costUs) {
  switch (cmd.op) {
    // Only records the request (7, 8 or 9, plus cmd.word). The bench detaches the device and
    // schedules its re-appearance, and opcode 7 then reboots the chip into its loader.
    case Op::ResetToUpdateFW: reset_ = ResetRequest{7, cmd.word}; return VCMD_STS_RET_NO_ERR;
    case Op::ResetToNewCode: reset_ = ResetRequest{8, cmd.word}; return VCMD_STS_RET_NO_ERR;
    case Op::ResetToRom: reset_ = ResetRequest{9, cmd.word}; return VCMD_STS_RET_NO_ERR;
    case Op::NorErase:
    case Op::SfEraseChip:
      // The firmware waits for a chip erase to finish before it answers.
      if (FlashErases()) flash_->Erase(0, flash_->Size());
      StartErase(setup_.timing.chipEraseMs);
      costUs += busyForever_ ? kForever : static_cast<uint64_t>(setup_.timing.chipEraseMs) * 1000;
      return VCMD_STS_RET_NO_ERR;
    case Op::SfEraseSector: {
      // A sector erase is started and left running; the status register tells when it is done.
      uint32_t size = setup_.eraseSectorSize;
      // Aligns down to the sector size: for example, with 0x1000 the address 0x12345 erases from
      // 0x12000.
      uint32_t start = cmd.addr / size * size;
      if (FlashErases()) flash_->Erase(start, size);
      StartErase(setup_.timing.sectorEraseMs);
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::NorWriteTag:
    case Op::SfWriteTag: {
      const uint8_t tag[2] = {0x55, 0xAA};
      uint32_t at = codeBase_ + model_->tagAddress;
      // Programs the tag only when the array is writable and the tag fits, but always charges one
      // page-programming time.
      if (FlashWritable() && at + 2 <= flash_->Size()) flash_->Program(at, tag, 2);
      costUs += setup_.timing.pageProgramUs;
      return VCMD_STS_RET_NO_ERR;
    }
    case Op::Req70Set:
      // A cmd.word of 1 starts the check; any other value ends it, latching 0x01 if it ended
      // before signatureCheckMs had passed and signatureResult otherwise.
      if (!running_) return VCMD_STS_RET_NO_ERR;  // the loader has no signature check
      if (cmd.word == 1) {
        signatureRunning_ = true;
        signatureStartMs_ = platform::CurrentClock().NowMs();
      } else {
        if (signatureRunning_) {
          uint64_t now = platform::CurrentClock().NowMs();
          signatureState_ = now < signatureStartMs_ + setup_.signatureCheckMs ? 0x01 : setup_.signatureResult;
        }
        signatureRunning_ = false;
      }
      return VCMD_STS_RET_NO_ERR;
    case Op::Req10Set:
    case Op::Reg6AWrite:
    case Op::LegacyProbe:
      return VCMD_STS_RET_NO_ERR;
    default:
      return VCMD_STS_UNKNOWN_CMD;
  }
}

}  // namespace sim
