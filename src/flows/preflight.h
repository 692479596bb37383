// The checks an image passes before a job touches the chip's storage. Every
// download runs DEV_PreflightCheck after the image is loaded, parsed and
// prepared, and before its first command to the storage: a refusal leaves the
// chip exactly as it was. Checks of the image itself belong here too, so that
// there is one place that says whether an image may go to the chip.
#pragma once

#include <cstdint>

#include "flows/image_access.h"

namespace flows {

// "Get Code Size Fail!": the image does not fit the storage.
inline constexpr uint32_t kCodeImageTooLarge = 41702;

// Bytes the storage of `kind` holds as the tool knows it, never as a bench
// or a setting says: for SPI flash the catalogue entry's CodeSize (the length
// of a full image), else its FlashSize; for EEPROM the reach of its
// addressing (8-bit: 2 KiB, 16-bit: 64 KiB). 0 when nothing is known, which
// bounds nothing.
uint32_t StorageCapacity(uint32_t kind);

// 0 when `image` may be written to the storage of `kind`; otherwise the
// status code the caller posts: the image checks of image_check.h (41531,
// 41713), then 41702 for an image that cannot fit.
uint32_t DEV_PreflightCheck(ImageRecord& image, uint32_t kind);

}  // namespace flows
