// Sample .rfw images built from a short description with the project's own
// area writer: code bytes, the image header at 0x1000, the boot tag, and a
// configuration area with identity strings, VID/PID and optional code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image {

struct RfwDescription {
  // Area identity.
  // Header byte 0: 0x55 flash, 0x11/0x12 EEPROM, 0x40 MTP, 0x60 OTP. Flash
  // areas may also say 0x30 or 0x61, but the command line's catalogue match
  // accepts only 0x55 for flash.
  uint8_t storageCode = 0x55;
  uint8_t icType = 21;
  uint8_t partKind = 2;
  int chipId = -1;             // HW/AP chip identifier; -1: the one of the IC type
  uint16_t secondWord = 0x105C;
  int eepInfo = 0xD2;          // -1: no EEPInfo record
  int bankCopyInfo = -1;       // IC types 25 and 26 only; -1: none
  int forceUpdateInfo = -1;
  std::string manufacturer = "Tarnel Sample";
  std::string product = "Sample Codec";
  std::string serial;          // empty: no serial-number record
  std::string iad;             // empty: no IAD string
  uint16_t vid = 0x1234, pid = 0x5678, rev = 0x0100;
  size_t smallCacheCode = 0;   // bytes of small-cache code (0: none)
  size_t codeBlock = 0;        // bytes of a code block behind the list (0: none)
  // Image layout.
  uint32_t imageSize = 0x10000;
  uint32_t configAddress = 0xF000;
  uint32_t tagAddress = 0xEFFE;
  bool areaOnly = false;       // the image is the area at offset 0 (OTP, 16 KiB forms)
  bool tagged = true;
  uint8_t version[5] = {0x01, 0x00, 0x00, 0x00, 0x01};  // in the order of the version text
};

// The configuration area; false when the writer refuses the description.
bool BuildRfwArea(const RfwDescription& d, std::vector<uint8_t>& area);
// The whole image.
bool BuildRfwImage(const RfwDescription& d, std::vector<uint8_t>& image);

}  // namespace image
