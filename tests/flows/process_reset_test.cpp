// The fixtures' one reset: whatever a job left in the process-wide objects is
// gone before the next test starts.
#include "support/process_reset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "core/thread_flag.h"
#include "device/device_context.h"
#include "device/device_trace.h"
#include "diag/trace_observer.h"
#include "driver/proxy_driver.h"
#include "flows/programmer.h"
#include "flows/selection_view.h"
#include "protocol/proxy_connection.h"
#include "settings/ic_catalogue.h"

namespace {

// A window sink that drops every post, so the job can install one and the test can check that the
// reset removes it.
struct NullSink final : core::WindowSink {
  void Post(uint32_t, uintptr_t, intptr_t) override {}
};

TEST(ProcessReset, NothingAJobLeftReachesTheNextTest) {
  // What a command-line OTP job on a device with a companion port leaves.
  core::SetCommandLineMode(true);
  // Each value set here differs from its default checked after the reset, e.g. OTP against FLASH,
  // port 17 against 0 and a false flag against true, so a reset that skipped one would fail.
  core::SetStorageKind(core::StorageKind::OTP);
  core::SetImageSize(0x4000);
  core::SetLastErrorCode(41914);
  core::SetDeviceNotice("no access to the device");
  core::SetWindowSink(std::make_shared<NullSink>());
  core::SetStopRequestSource(std::make_shared<core::CThreadFlag>());
  device::SetCompanionPort(17);
  device::SetPlatformVersionFlag(false);
  protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
  flows::FrontEndPort().portNo = 4;
  flows::CDevFlow* job = flows::DEV_CreateProgrammer();
  ASSERT_NE(job, nullptr);
  // Written into the job's programmer so a programmer created after the reset shows whether the
  // save area was cleared.
  job->m_strOtpUsage = "used 40%";
  settings::ICTypeIni().busTypeCode = 2;
  int observed = 0;
  // Counts traces; after the reset a trace must not reach it.
  diag::SetTraceObserver([&](const std::string&) { ++observed; });

  test_support::ResetProcessState();

  device::DeviceTrace("after the reset\n");
  EXPECT_EQ(observed, 0);
  // Passing null to each setter and seeing an empty result shows the reset had already taken out
  // what the job installed.
  EXPECT_FALSE(diag::SetTraceObserver(nullptr));
  EXPECT_EQ(core::SetWindowSink(nullptr), nullptr);
  EXPECT_EQ(core::SetStopRequestSource(nullptr), nullptr);
  EXPECT_FALSE(core::CommandLineMode());
  EXPECT_EQ(core::GetStorageKind(), core::StorageKind::FLASH);
  EXPECT_EQ(core::ImageSize(), core::kImageSizeInitial);
  EXPECT_EQ(core::LastErrorCode(), 0);
  EXPECT_EQ(core::TakeDeviceNotice(), "");
  EXPECT_EQ(device::CompanionPort(), 0);
  EXPECT_TRUE(device::PlatformVersionFlag());
  EXPECT_FALSE(protocol::Proxy().IsOpen());
  EXPECT_EQ(settings::BusTypeCode(), 0);
  EXPECT_EQ(flows::FrontEndPort().portNo, 0u);
  EXPECT_EQ(flows::CurrentProgrammer(), nullptr);
  // The next job's programmer starts from an empty save area.
  flows::CDevFlow* next = flows::DEV_CreateProgrammer();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->m_strOtpUsage, "");
  // Clears the programmer created just above so that it does not reach the next test either.
  test_support::ResetProcessState();
}

}  // namespace
