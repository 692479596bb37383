// The session's own watch for its device leaving the bus: which removals
// name the open device, and the reset wait that ends at the removal instead
// of running the whole Wait Time, with the bound kept when no removal comes.
#include <gtest/gtest.h>

#include <atomic>

#include "bench_fixture.h"
#include "device/removal_watch.h"
#include "device/reopen.h"
#include "device/session.h"
#include "usb/sim/sim_backend.h"

using namespace device;
using namespace device_test;

namespace {

constexpr uint32_t kWaitMs = 5000;

TEST(RemovalNames, MatchTheInstanceIdAsAWholePathComponent) {
  const std::string device = "USB\\VID_1234&PID_5678\\5&1A2B3C&0&3";
  const std::string function = "USB\\VID_1234&PID_5678&MI_00\\6&1A2B3C&0&0000";
  const std::string guid = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  struct Case {
    std::string name;
    std::string id;
    bool match;
  } cases[] = {
      {"\\\\?\\usb#vid_1234&pid_5678#5&1a2b3c&0&3" + guid, device, true},
      {"\\\\?\\USB#VID_1234&PID_5678#5&1A2B3C&0&3" + guid, device, true},  // any case
      {"\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1a2b3c&0&0000#{6994ad04}\\global", function, true},
      {"\\\\?\\usb#vid_1234&pid_5678#5&1a2b3c&0&31" + guid, device, false},  // port 31, not 3
      {"\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1a2b3c&0&0000#{6994ad04}\\global", device, false},
      {"\\\\?\\usb#vid_1234&pid_5678#5&1a2b3c&0&3" + guid, "", false},
      {"usb#vid_1234&pid_5678#5&1a2b3c&0&3", device, true},  // the ID at the end of the name
      {"\\\\?\\xusb#vid_1234&pid_5678#5&1a2b3c&0&3" + guid, device, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RemovalNamesInstance(c.name, c.id), c.match) << c.name << " / " << c.id;
}

class RemovalWatchTest : public BenchTest {
 protected:
  // The bench behind the seam without a hot-plug source: nothing reports
  // removals, as for a backend that cannot see them.
  void InstallWithoutHotplug() {
    Install();
    usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
    usb::SetBackend(std::make_shared<TapTree>(backend.tree, tap_), nullptr);
  }
  uint64_t TimedReset(uint32_t& handle) {
    uint64_t start = Now();
    EXPECT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 1);
    return Now() - start;
  }
};

TEST_F(RemovalWatchTest, TheSessionWatchesItsDeviceAndFunctionNodes) {
  int other = Add(AudioDevice(4));
  int own = Add(AudioDevice(3));
  Install();
  ASSERT_NE(OpenSessionByIndex(1), 0u);
  CMoxCam* cam = CurrentMoxCam();
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(cam->Context().deviceInstance, UsbDeviceNode(own));
  std::vector<std::string> ids = cam->Watch().WatchedIds();
  std::string deviceId, functionId;
  usb::CurrentDeviceTree()->GetInstanceId(UsbDeviceNode(own), deviceId);
  usb::CurrentDeviceTree()->GetInstanceId(FunctionNode(own), functionId);
  EXPECT_EQ(ids, (std::vector<std::string>{deviceId, functionId}));

  // Another device leaving and arriving is not ours.
  bench_->Unplug(other);
  bench_->Plug(other);
  EXPECT_FALSE(cam->RemovalEventObject().IsSet());
  bench_->Unplug(own);
  EXPECT_TRUE(cam->RemovalEventObject().IsSet());

  // Once the session is gone its watch reports nothing more.
  bench_->Plug(own);
  DeleteSession();
  bench_->Unplug(own);
}

TEST_F(RemovalWatchTest, TheResetWaitEndsWhenTheDeviceLeaves) {
  int ia = Add(AudioDevice(3));
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  const sim::ResetTiming timing = bench_->Config(ia).timing;
  // The removal comes while the reset is being answered; the re-open loop
  // takes over at once and finds the device soon after it re-appears.
  uint64_t took = TimedReset(handle);
  EXPECT_GE(took, timing.reappearMs + timing.notReadyMs);
  EXPECT_LE(took, timing.reappearMs + timing.notReadyMs + 800u);
  EXPECT_EQ(handle, UsbDeviceNode(ia));
  EXPECT_TRUE(TraceHas("Device reset ok\n"));

  // The watch follows the re-opened device: the next reset is as quick.
  took = TimedReset(handle);
  EXPECT_LE(took, timing.reappearMs + timing.notReadyMs + 800u);
  EXPECT_NE(GetCommandObject(), nullptr);
}

TEST_F(RemovalWatchTest, TheWatchFollowsADeviceThatComesBackOnItsCompanionPort) {
  auto dual = AudioDevice(3);
  dual.chipId = 0x1012;  // family 0x1010
  dual.companionPort = 17;
  dual.reappearOnCompanion = true;
  int id = Add(dual);
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  for (uint32_t port : {17u, 3u}) {
    EXPECT_LT(TimedReset(handle), kWaitMs);
    uint32_t address = 0;
    usb::CurrentDeviceTree()->GetAddress(UsbDeviceNode(id), address);
    EXPECT_EQ(address, port);
    std::string nowId;
    usb::CurrentDeviceTree()->GetInstanceId(UsbDeviceNode(id), nowId);
    EXPECT_EQ(CurrentMoxCam()->Watch().WatchedIds().front(), nowId);
  }
}

TEST_F(RemovalWatchTest, WithoutRemovalReportsTheWaitRunsItsBound) {
  Add(AudioDevice(3));
  InstallWithoutHotplug();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  CMoxCam* cam = CurrentMoxCam();
  EXPECT_TRUE(cam->Watch().WatchedIds().empty());
  // A removal reported before the reset is stale: it must not cut the wait.
  cam->DeviceRemoved();
  EXPECT_GE(TimedReset(handle), kWaitMs);
}

TEST_F(RemovalWatchTest, TheWindowReportingTheSameRemovalIsHarmless) {
  Add(AudioDevice(3));
  Install();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  // A second subscriber calls slot 7 for every removal, as the window does.
  std::atomic<int> calls{0};
  int token = usb::CurrentHotplugSource()->Subscribe([&calls](const usb::HotplugEvent& e) {
    if (e.arrival) return;
    if (CMoxCam* cam = CurrentMoxCam()) {
      cam->DeviceRemoved();
      ++calls;
    }
  });
  EXPECT_LT(TimedReset(handle), kWaitMs);
  EXPECT_LT(TimedReset(handle), kWaitMs);
  usb::CurrentHotplugSource()->Unsubscribe(token);
  EXPECT_GE(calls.load(), 2);
  uint8_t id[2] = {};
  EXPECT_EQ(GetCommandObject()->ReadMem(0xFE21, 2, id, nullptr, nullptr), 0);
}

TEST_F(RemovalWatchTest, ARemovalDuringTheResetAnswerIsNotLost) {
  // The lost-signal case on its own, with the event handed in directly: the
  // tap sets it while the reset request is on the wire.
  Add(AudioDevice(3));
  InstallWithoutHotplug();
  ASSERT_NE(OpenSessionByIndex(0), 0u);
  platform::Event removed(true);
  usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
  int token = backend.hotplug->Subscribe([&removed](const usb::HotplugEvent& e) {
    if (!e.arrival) removed.Set();
  });
  uint64_t start = Now();
  EXPECT_EQ(ReopenMoxCam(CurrentMoxCam()->Context(), 0, kOpResetToUpdate, false, &removed, kWaitMs, CachedPaths{}),
            0u);
  EXPECT_LT(Now() - start, kWaitMs);
  backend.hotplug->Unsubscribe(token);
}

}  // namespace
