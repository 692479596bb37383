// Serial numbers: the configuration area of an in-memory image rebuilt with
// a string descriptor carrying the unit's serial number, and the image
// tagged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image {

// Longest serial number, in bytes after conversion (a 0x07 prefix counted).
inline constexpr size_t kMaxSerialBytes = 48;
// The character the serial-number mode puts in front of the text.
inline constexpr char kSNFunctionPrefix = 0x07;

// Whether a serial number can be stored and handed around safely.
enum class SerialProblem {
  None,
  Empty,         // nothing to write
  TooLong,       // more than kMaxSerialBytes (the 0x07 prefix counted)
  BadCharacter,  // outside the serial alphabet below
};

// The serial alphabet: ASCII letters, digits and "-_.:/+". A serial also
// never holds "-f" or "-r" in any case: the command line finds those
// anywhere in its text and would read a different job. `ansi` is the text
// after conversion; `snFunction` counts the 0x07 prefix in.
SerialProblem CheckSerialNumber(const std::string& ansi, bool snFunction);
// The operator's wording of a problem ("" for None).
const char* SerialProblemText(SerialProblem p);

struct SNTarget {
  uint32_t configAddress = 0;  // ConfigAddress of the catalogue
  uint32_t configSize = 0;     // ConfigSize
  uint32_t tagAddress = 0;     // TagAddress
  bool snFunction = false;     // setting "SN Function": prefix 0x07 (target type 3 only)
};

// Rewrites the area at configAddress with `serial` (single-byte characters)
// in the string descriptor of `targetType` (3 serial number, 1 manufacturer),
// appending one when the area has none. The image changes only on success;
// writtenAreaLength then holds the rewritten area's length with its code
// blocks. An image not longer than configAddress has no area there and is
// refused.
int WriteSNDescriptor(std::vector<uint8_t>& image, const std::string& serial, uint8_t targetType,
                      const SNTarget& target, uint32_t& writtenAreaLength);

}  // namespace image
