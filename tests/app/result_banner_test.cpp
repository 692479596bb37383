/*
 * Checks that each banner state's colours are readable and apart from one another, that the
 * working text clamps its progress, and that the contrast and hex helpers give known values.
 */
#include "app/result_banner.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace app {
namespace {

TEST(ResultBanner, EveryStateReadsAtAContrastOfAtLeast4Point5OnABackgroundOfItsOwn) {
  // The four states give six background pairs for the distinctness loop below.
  const std::string states[] = {"N/A", WorkingBannerText(42), "PASS", "FAIL"};
  for (const std::string& text : states) {
    const BannerColours c = BannerColoursFor(text);
    EXPECT_GE(ContrastRatio(c.text, c.background), 4.5) << text;
  }
  // The empty text must still be readable, but it stays out of the distinctness loop, so it may
  // share a background.
  EXPECT_GE(ContrastRatio(BannerColoursFor("").text, BannerColoursFor("").background), 4.5);
  // Idle, working, pass and fail each have their own background.
  for (size_t i = 0; i < std::size(states); ++i)
    for (size_t j = i + 1; j < std::size(states); ++j)
      EXPECT_NE(BannerColoursFor(states[i]).background, BannerColoursFor(states[j]).background)
          << states[i] << " / " << states[j];
}

TEST(ResultBanner, WorkingTextCarriesTheProgressWithinItsRange) {
  EXPECT_EQ(WorkingBannerText(42), "WORKING 42 %");
  // Progress is clamped to 0..100: -3 reads 0 and 250 reads 100.
  EXPECT_EQ(WorkingBannerText(-3), "WORKING 0 %");
  EXPECT_EQ(WorkingBannerText(250), "WORKING 100 %");
}

TEST(ResultBanner, ContrastRatioOfKnownPairs) {
  // Black on white gives the largest ratio, 21, and a colour on itself gives the smallest, 1.
  EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0x777777, 0x777777), 1.0, 1e-9);
  // The old result text: pure green on the window's light grey.
  EXPECT_LT(ContrastRatio(0x00FF00, 0xEFEFEF), 1.5);
  EXPECT_EQ(HexColour(0x1B5E20), "#1B5E20");
}

}  // namespace
}  // namespace app
