// The audio wake-keeper against ALSA configurations the test writes: which
// capture device it takes and how quickly it stops.
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "window/wake_keeper.h"
#include "platform/clock.h"

namespace {

// Points ALSA at a configuration of null PCMs (they capture silence).
class AlsaConfig {
 public:
  explicit AlsaConfig(const std::string& text) {
    char cwd[4096];
    // One file per process: ctest may run the cases side by side.
    path_ = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/wake_keeper_alsa." + std::to_string(getpid()) + ".conf";
    std::ofstream(path_) << text;
    setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    snd_config_update_free_global();
  }
  ~AlsaConfig() {
    snd_config_update_free_global();
    unsetenv("ALSA_CONFIG_PATH");
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
};

std::string NullPcm(const std::string& name, const std::string& description) {
  return "pcm." + name + " {\n type null\n hint { show on description \"" + description + "\" }\n}\n";
}

TEST(WakeKeeper, TakesTheFirstCaptureDeviceNamingUsbInAnyCase) {
  const std::vector<app::CaptureEndpoint> none = {{"default", "Default"}, {"mic", "Internal Microphone"}};
  EXPECT_EQ(app::PickUsbEndpoint(none), -1);
  const std::vector<app::CaptureEndpoint> some = {
      {"mic", "Internal Microphone"}, {"cam", "Camera usb Audio"}, {"codec", "USB Codec"}};
  EXPECT_EQ(app::PickUsbEndpoint(some), 1);
  // The endpoint ID counts as part of the text.
  const std::vector<app::CaptureEndpoint> byId = {{"mic", "Internal"}, {"hw:Usb2", "Headset"}};
  EXPECT_EQ(app::PickUsbEndpoint(byId), 1);
}

TEST(WakeKeeper, CapturesFromTheUsbPcmAndStopsWithinOneCycle) {
  AlsaConfig alsa(NullPcm("internal", "Internal Microphone") + NullPcm("benchcap", "Bench Usb Audio Capture") +
                  NullPcm("second", "Second USB Codec"));
  app::CWakeUpThread keeper;
  keeper.Start();
  for (int i = 0; i < 4000 && keeper.Cycles() < 3 && !keeper.DoneEvent().IsSet(); ++i) usleep(1000);
  ASSERT_GE(keeper.Cycles(), 3u);
  EXPECT_EQ(keeper.PickedEndpoint(), "benchcap");
  keeper.SetStopFlag();
  const uint32_t atStop = keeper.Cycles();
  ASSERT_TRUE(keeper.DoneEvent().Wait(platform::kInfinite));
  EXPECT_LE(keeper.Cycles(), atStop + 1);
  keeper.Quit();
}

TEST(WakeKeeper, WithoutAUsbCaptureDeviceTheLoopEndsAtOnce) {
  AlsaConfig alsa(NullPcm("internal", "Internal Microphone"));
  app::CWakeUpThread keeper;
  keeper.Start();
  ASSERT_TRUE(keeper.DoneEvent().Wait(platform::kInfinite));
  EXPECT_EQ(keeper.Cycles(), 0u);
  EXPECT_EQ(keeper.PickedEndpoint(), "");
}

}  // namespace
