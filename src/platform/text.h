// Text conversions: the ANSI code page (Windows-1252) to and from the
// internal wide form (UTF-8 in std::string), and UTF-16LE for the log file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The conversion buffers of the system hold 260 characters with the
// terminator: a converted text keeps at most this many characters.
inline constexpr size_t kMaxConvertChars = 259;
inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same
// value, as the platform's converter does, so every byte round-trips.
std::string AnsiToWide(std::string_view ansi, size_t maxChars = kNoLimit);
// UTF-8 to Windows-1252; characters the code page lacks become '?'.
std::string WideToAnsi(std::string_view wide, size_t maxChars = kNoLimit);

// UTF-8 to UTF-16 code units and back; malformed UTF-8 becomes U+FFFD.
std::u16string WideToUtf16(std::string_view wide);
std::string Utf16ToWide(std::u16string_view utf16);
// UTF-16 code units as little-endian bytes, without byte-order mark.
std::string Utf16LeBytes(std::u16string_view utf16);

// The first maxChars characters (code points) of a UTF-8 text.
std::string CutChars(std::string_view wide, size_t maxChars);

}  // namespace platform
