// The checks an image passes before a job touches the chip's storage. Every
// download runs DEV_PreflightCheck (a member of the drivers' common layer,
// CEepromConfigInfo) after the image is loaded, parsed and prepared, and
// before its first command to the storage: a refusal leaves the chip exactly
// as it was. Checks of the image itself belong here too, so that there is
// one place that says whether an image may go to the chip.
#pragma once

#include <cstdint>

#include "flows/image_access.h"

namespace flows {

// Bytes the storage of `kind` holds as the tool knows it, never as a bench
// or a setting says: for SPI flash the catalogue entry's CodeSize (the length
// of a full image), else its FlashSize; for EEPROM the reach of its
// addressing (8-bit: 2 KiB, 16-bit: 64 KiB). 0 when nothing is known, which
// bounds nothing.
uint32_t StorageCapacity(uint32_t kind);

// The checks of the image alone: 0 when `image` may be written to the
// storage of `kind`; otherwise the status code the caller posts: the image
// checks of image_check.h (41531, 41713), then 41702 for an image that
// cannot fit.
uint32_t CheckImageForStorage(ImageRecord& image, uint32_t kind);

// What the chip does with a flash image, as far as the catalogue and the
// chip's family tell it.
struct FlashBootFacts {
  uint8_t chipInfo = 0;
  bool familyB = false;  // the register-based families: the area head is the marker
  uint32_t tagAddress = 0;
};

// The flash checks that need the chip: 0, or the code the caller posts:
//  - 41702 for the 16 KiB form on a kind that keeps its code at 0x10000 and
//    up (ChipInfo 23, 26), where no boot rule takes the area it holds;
//  - 41712 for an image that carries no boot tag (0x55 0xAA) on a chip that
//    boots by its tag (the unit would boot nothing); an image whose area is
//    the blank marker is meant to boot nothing and passes.
uint32_t CheckFlashImageForChip(ImageRecord& image, const FlashBootFacts& chip);

}  // namespace flows
