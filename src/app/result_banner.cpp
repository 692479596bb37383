/*
 * Picks the result banner's text and background colours from the result word, and measures
 * contrast between two 0xRRGGBB colours from their relative luminances. The progress text and hex
 * strings are built from the same plain integer values.
 */
#include "app/result_banner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace app {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kPassGreen = 0x1B5E20;
constexpr uint32_t kFailRed = 0xB71C1C;
constexpr uint32_t kWorkingBlue = 0x0D47A1;
constexpr uint32_t kIdleText = 0x212121;
constexpr uint32_t kIdleGrey = 0xE0E0E0;

double Channel(uint32_t rgb, int shift) {
  const double c = static_cast<double>((rgb >> shift) & 0xFF) / 255.0;
  // Linearizes one 8-bit channel to the 0..1 range: values up to 0.03928 are scaled straight down,
  // and brighter ones follow the power curve, so 0xFF gives 1.0.
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(uint32_t rgb) {
  return 0.2126 * Channel(rgb, 16) + 0.7152 * Channel(rgb, 8) + 0.0722 * Channel(rgb, 0);
}

}  // namespace

BannerColours BannerColoursFor(const std::string& resultText) {
  if (resultText == "PASS") return {kWhite, kPassGreen};
  if (resultText == "FAIL") return {kWhite, kFailRed};
  // A prefix test: both the bare word and "WORKING 42 %" from WorkingBannerText get the blue
  // banner.
  if (resultText.rfind(kWorkingBanner, 0) == 0) return {kWhite, kWorkingBlue};
  return {kIdleText, kIdleGrey};
}

double ContrastRatio(uint32_t a, uint32_t b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // Order of the arguments does not matter. White on black gives (1 + 0.05) / (0 + 0.05) = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string WorkingBannerText(int percent) {
  // Out-of-range input is clamped: 150 gives "WORKING 100 %", -5 gives "WORKING 0 %".
  return std::string(kWorkingBanner) + " " + std::to_string(std::clamp(percent, 0, 100)) + " %";
}

std::string HexColour(uint32_t rgb) {
  char text[8];
  // The mask leaves at most six hex digits, which together with "#" and the terminator exactly
  // fill the 8 bytes.
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFu);
  return text;
}

}  // namespace app
