/*
 * Converts between Windows-1252, UTF-8 (the wide form) and UTF-16. Going from ANSI, each byte
 * becomes one code point, with 0x80..0x9F taken from the table and every other byte kept as its
 * own value, and AppendUtf8 encodes it. Going the other way, NextCodePoint decodes the UTF-8 and
 * the table is searched in reverse. The UTF-16 conversions split and join surrogate pairs.
 * Malformed UTF-8 becomes U+FFFD one byte at a time, so decoding always moves forward.
 */
#include "platform/text.h"

#include <array>
#include <cstdint>

namespace platform {

namespace {

// Windows-1252 0x80..0x9F; the undefined bytes keep their own value.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

// Needs c <= 0x10FFFF, which both NextCodePoint and Utf16ToWide ensure. U+00E9 takes the two-byte
// branch: 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at s[i], advancing i; malformed input yields
// U+FFFD and skips one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  // Requires i < s.size(); each caller checks this before calling.
  auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Continuation bytes 0x80..0xBF and the lead bytes 0xC0 and 0xC1 get length 0 and so become
  // U+FFFD.
  int len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return kReplacement;
  }
  // Keeps only the payload bits of the lead byte: 0x1F for length 2, 0x0F for length 3 and 0x07
  // for length 4.
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      // Skips only the lead byte, so the byte that broke the sequence is decoded again as a start
      // of its own.
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Over-long forms, surrogates and values past U+10FFFF are malformed.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, E0 80 80 decodes to 0, which is below kMin[3] = 0x800 and is rejected as
  // over-long.
  if (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(len);
  return c;
}

}  // namespace

std::string AnsiToWide(std::string_view ansi, size_t maxChars) {
  std::string out;
  out.reserve(ansi.size());
  size_t n = 0;
  for (char ch : ansi) {
    // Each input byte is one character, so counting bytes caps the number of characters.
    if (n++ >= maxChars) break;
    auto b = static_cast<uint8_t>(ch);
    // Bytes 0x00..0x7F and 0xA0..0xFF equal their code points.
    char32_t c = (b >= 0x80 && b <= 0x9F) ? kHigh1252[b - 0x80] : b;
    AppendUtf8(out, c);
  }
  return out;
}

std::string WideToAnsi(std::string_view wide, size_t maxChars) {
  std::string out;
  out.reserve(wide.size());
  // Each output byte is one character, so out.size() caps the number of characters.
  for (size_t i = 0; i < wide.size() && out.size() < maxChars;) {
    char32_t c = NextCodePoint(wide, i);
    char b = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      b = static_cast<char>(c);
    } else {
      // A reverse linear search of the table. The undefined bytes are stored as their own values,
      // so they map back to the same byte.
      for (size_t k = 0; k < kHigh1252.size(); ++k) {
        if (kHigh1252[k] == c) {
          b = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    out += b;
  }
  return out;
}

std::u16string WideToUtf16(std::string_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size();) {
    char32_t c = NextCodePoint(wide, i);
    // U+1F600: 0xF600 gives high 0xD800+0x3D = 0xD83D and low 0xDC00+0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToWide(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // Only a high surrogate followed by a low one is joined; a lone surrogate of either kind
    // becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16LeBytes(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 2);
  for (char16_t u : utf16) {
    // Low byte first, as little-endian order requires.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string CutChars(std::string_view wide, size_t maxChars) {
  size_t i = 0;
  // Steps one code point at a time, so the cut never splits a sequence; a malformed byte counts as
  // one character.
  for (size_t n = 0; n < maxChars && i < wide.size(); ++n) NextCodePoint(wide, i);
  return std::string(wide.substr(0, i));
}

}  // namespace platform
