// The chip models the bench can emulate, as data: identification registers,
// catalogue kind, configuration area and how the boot loader picks its code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// How the boot loader decides, after a reboot, whether storage holds code.
enum class BootRule {
  Tag,         // flash: 0x55 0xAA at TagAddress; EEPROM: 0xA5 at address 1; OTP: a code entry
  ConfigArea,  // flash: the configuration area at ConfigAddress carries its 0xA5 signature
};

struct ChipModel {
  const char* name;       // catalogue model name, e.g. "QM840"
  uint8_t id0;            // register 0xFE21
  uint8_t id1;            // register 0xFE22
  uint8_t fe0;            // register 0x00FE (asked only by the swapped-ID chips)
  uint8_t fe1;            // register 0x00FF
  uint16_t subId;         // registers 0xC600/0xC601, little-endian
  uint8_t pair0, pair1;   // identification pair the tool derives (catalogue ICRegister1/2)
  uint8_t chipInfo;       // catalogue ChipInfo of that pair
  uint32_t configAddress; // catalogue ConfigAddress
  uint32_t tagAddress;    // catalogue TagAddress
  BootRule flashBoot;     // rule for flash storage (EEPROM and OTP have fixed rules)
  uint8_t codeFormat;     // high nibble of the version record's CodeType when code runs
};

// The built-in table, in catalogue order.
const std::vector<ChipModel>& ChipModels();
// Case-insensitive lookup; null when unknown.
const ChipModel* FindChipModel(const std::string& name);

// Derived facts the boot loader and the flows share.
inline uint16_t ChipIdOf(uint8_t id0, uint8_t id1) { return static_cast<uint16_t>(id1 << 8 | id0); }
// Chips whose running state shows in the version record rather than in the mode byte.
bool IsStatusBased(uint16_t chipId);
// The register-based families, which never write a boot tag.
bool IsRegisterFamily(uint8_t id0, uint8_t id1);

}  // namespace sim
