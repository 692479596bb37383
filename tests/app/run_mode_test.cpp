/*
 * Checks that the window opens for no argument, one empty argument or a lone "/forcerestart" in
 * any letter case, while "-r", an extra argument or a missing slash means command-line mode.
 */
#include <gtest/gtest.h>

#include "app/tarnel_app.h"

namespace app {
namespace {

TEST(RunMode, WindowForNoArgumentsOrForceRestartInAnyCase) {
  const std::string prog = "/opt/station/tarnel";
  EXPECT_TRUE(IsWindowMode({prog}));
  EXPECT_TRUE(IsWindowMode({prog, "/forcerestart"}));
  EXPECT_TRUE(IsWindowMode({prog, "/ForceRestart"}));
  EXPECT_TRUE(IsWindowMode({prog, ""}));
  EXPECT_FALSE(IsWindowMode({prog, "-r"}));
  EXPECT_FALSE(IsWindowMode({prog, "/forcerestart", "-r"}));
  EXPECT_FALSE(IsWindowMode({prog, "forcerestart"}));
}

}  // namespace
}  // namespace app
