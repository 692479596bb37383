// Checks that refuse an image before anything touches the chip, and the
// catalogue test that decides whether an image fits a catalogue entry. The
// tool and rfwinfo share both, so they give the same answer for a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

class CImageRecord;

// Largest image each EEPROM addressing reaches: eight address bits with
// three block-select bits, and sixteen address bits.
inline constexpr size_t kEeprom8Capacity = 0x800;
inline constexpr size_t kEeprom16Capacity = 0x10000;

// The download's checks of a loaded image, with the settings and storage kind
// of the moment; 0 when the image may go to the chip:
//  - 41531 when the signed area's header length runs past the file's end;
//  - with SaveSN set, 41713 when the serial number is missing, too long or
//    holds a character a serial may not hold, when the area cannot take it,
//    or when the EEPROM image it gives no longer fits the EEPROM.
uint32_t CheckImageForDownload(const CImageRecord& record);

// Does an image carry an area that fits a catalogue entry whose area lies at
// `configAddress`? Signature 0xA5 (or 0x5A, the blank marker) and a storage
// code the tool programs; an image not longer than the address is looked at
// from its start.
bool AreaFitsCatalogueEntry(const uint8_t* data, size_t length, uint32_t configAddress);

// The command line's test of one catalogue entry, with that entry selected:
// the area fits it and the record's parse under it finds the area. The
// parse sets the record's identity (icType, chipId) and, in command-line
// mode, the storage kind.
bool EntryTakesImage(CImageRecord& record, uint32_t configAddress);

}  // namespace image
