// The result banner of the operator window: its colours for each result
// text, chosen to be read from a distance (a contrast ratio of at least
// 4.5:1 between text and background), and the contrast calculation itself.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct BannerColours {
  uint32_t text;        // 0xRRGGBB
  uint32_t background;  // 0xRRGGBB
};

// White on dark green for "PASS", white on dark red for "FAIL", white on
// dark blue for a run in progress (kWorkingBanner), dark grey on light grey
// (neutral) for anything else.
BannerColours BannerColoursFor(const std::string& resultText);

// The banner's word while a run is in progress ("WORKING 42 %").
inline constexpr const char* kWorkingBanner = "WORKING";
std::string WorkingBannerText(int percent);

// The contrast ratio of two sRGB colours, (L1 + 0.05) / (L2 + 0.05) with the
// relative luminances L1 >= L2; from 1 (equal) to 21 (black on white).
double ContrastRatio(uint32_t a, uint32_t b);

// "#RRGGBB".
std::string HexColour(uint32_t rgb);

}  // namespace app
