#include "app/result_banner.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ResultBanner, EveryStateReadsAtAContrastOfAtLeast4Point5) {
  for (const char* text : {"PASS", "FAIL", "N/A", ""}) {
    const BannerColours c = BannerColoursFor(text);
    EXPECT_GE(ContrastRatio(c.text, c.background), 4.5) << text;
  }
  // Idle is neither of the result colours.
  EXPECT_NE(BannerColoursFor("N/A").background, BannerColoursFor("PASS").background);
  EXPECT_NE(BannerColoursFor("N/A").background, BannerColoursFor("FAIL").background);
}

TEST(ResultBanner, ContrastRatioOfKnownPairs) {
  EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0x777777, 0x777777), 1.0, 1e-9);
  // The old result text: pure green on the window's light grey.
  EXPECT_LT(ContrastRatio(0x00FF00, 0xEFEFEF), 1.5);
  EXPECT_EQ(HexColour(0x1B5E20), "#1B5E20");
}

}  // namespace
}  // namespace app
