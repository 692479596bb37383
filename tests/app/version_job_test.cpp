// "-version" reports pass only when the version was read.
#include <gtest/gtest.h>

#include "app/parse_arg.h"
#include "core/globals.h"
#include "core/status.h"
#include "flows/programmer.h"

namespace app {
namespace {

TEST(VersionJob, PassesExactlyWhenTheVersionWasRead) {
  for (const bool read : {true, false}) {
    core::ResetGlobals();
    core::SetLastErrorCode(0);
    flows::CDevFlow* prog = flows::DEV_CreateProgrammer();
    ASSERT_NE(prog, nullptr);
    prog->m_st.fwVersionRead = read;
    CParseArg p;
    p.mode = kModeVersion;
    p.consoleFlag = 1;
    testing::internal::CaptureStdout();
    const int result = p.Excute_Arg_Normal();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, read ? 1 : 0);
    // "FW Version Error!" when it could not be read.
    EXPECT_EQ(core::LastErrorCode(), read ? 0 : 41716);
    EXPECT_EQ(out.find("Error code:1716\r\n") != std::string::npos, !read) << out;
    flows::ResetProgrammer();
  }
}

}  // namespace
}  // namespace app
