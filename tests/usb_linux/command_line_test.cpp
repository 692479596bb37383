// The command line's words on the real Linux backend: a unit whose device
// node the user may not open leaves the console's lines as they are, and the
// run's last line on standard error gives the node and what to do as the
// reason of the device that was not found.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/parse_arg.h"
#include "app/run_codes.h"
#include "app/tarnel_app.h"
#include "core/globals.h"
#include "core/status.h"
#include "programmer_fixture.h"

using namespace usb_linux_test;

namespace {

class LinuxCommandLine : public LinuxProgrammer {};

TEST_F(LinuxCommandLine, AnUnreadableDeviceNodeIsTheReasonTheRunFoundNoDevice) {
  const int id = Add(AudioDevice(3));
  StartWithHook();
  backend_.tree->SetMessageSink(&app::ReportDeviceAccess);
  const std::string node = usbfs_->DevNode(id);
  core::SetCommandLineMode(true);
  ASSERT_NE(flows::DEV_CreateProgrammer(), nullptr);
  app::CParseArg p;
  p.mode = app::kModeWrite;
  p.firmwarePath = "fw.rfw";
  p.programDirectory = "/station";
  p.consoleFlag = 1;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(seteuid(65534), 0);  // an operator without the udev rule
  const int prepared = p.GetICInfo();
  ASSERT_EQ(seteuid(0), 0);
  app::ReportRunFailure(false);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  core::SetCommandLineMode(false);

  EXPECT_EQ(prepared, 0);
  EXPECT_EQ(out, "Get IC Info Fail\nError code:1511\r\n/station>");
  // One line: the notice is not said a second time when it arises.
  EXPECT_EQ(err.rfind("tarnel: error 1511 \"Detect Device Fail!\": Access denied to USB device " + node, 0), 0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("tarnel-udev-rules"), std::string::npos) << err;
  EXPECT_NE(err.find("group \"tarnel\""), std::string::npos) << err;
}

}  // namespace
