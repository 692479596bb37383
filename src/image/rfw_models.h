// The sample image of a catalogue model and storage kind: layout and
// identity taken from the model's built-in catalogue text, shaped so that the
// tool takes the image for that model and storage. Shared by the image
// generator and the tests that program its images.
#pragma once

#include <string>

#include "image/rfw_builder.h"

namespace image {

struct RfwStorage {
  const char* name;  // FLASH, EEPROM8, EEPROM16, MTP, OTP
  uint8_t code;      // header byte 0 of the area
  bool areaOnly;     // the image is the area alone, at offset 0
};

inline constexpr RfwStorage kRfwStorages[] = {
    // The flash code is 0x55: of the three codes that mean flash it is the
    // only one the command line's catalogue match accepts.
    {"FLASH", 0x55, false},
    // EEPROM code runs from address 0 and boots on the 0xA5 at address 1:
    // the area's signature, so an EEPROM image is the area at offset 0.
    {"EEPROM8", 0x11, true},
    {"EEPROM16", 0x12, true},
    {"MTP", 0x40, false},
    {"OTP", 0x60, true},
};

// Describes the image of the built-in catalogue entry `model` for the
// storage kind named `storage` in the form "full" or "16k" (the area alone
// in 16 KiB); false for an unknown model, kind or form, or a catalogue text
// without the layout.
bool DescribeModelImage(const std::string& model, const std::string& storage, const std::string& form,
                        RfwDescription& d);

// Header byte 2's kind bits of an OTP image (header byte 0 0x60): 1 for
// the configuration alone, which is how the OTP reports such an image back;
// 2 when code comes with it (small-cache code or a code block), which the
// OTP keeps in blocks of their own. Other storages keep their kind bits.
void SetOtpPartKind(RfwDescription& d);

}  // namespace image
