// A signed image (ForceUpdateInfo bit 6) on the chip that checks signatures
// (ChipInfo 26, QM880) is checked on every unit. The check runs in the
// chip's code: a unit that runs its loader when the check is due (a blank
// one) is checked after the reset into the new code, from the command line
// and the window alike, and an image that fails is invalidated as on a
// unit that ran its code.
#include "core/globals.h"
#include "flows/env.h"
#include "flows_bench.h"
#include "image/rfw_models.h"

namespace flows_test {
namespace {

class SignedImage : public FlowsBench {
 protected:
  std::vector<uint8_t> SignedModelImage() {
    image::RfwDescription d;
    EXPECT_TRUE(image::DescribeModelImage("QM880", "FLASH", "full", d));
    d.forceUpdateInfo = 0x40;
    return Image(d);
  }
};

TEST_F(SignedImage, ABlankUnitIsCheckedAfterTheResetIntoTheNewCode) {
  struct Case {
    bool commandLine;
    uint8_t result;  // the chip's answer: 2 pass, 4 fail
  };
  for (Case c : {Case{true, 4}, Case{false, 4}, Case{true, 2}, Case{false, 2}}) {
    SCOPED_TRACE(std::string(c.commandLine ? "command line" : "window") + (c.result == 2 ? ", passes" : ", fails"));
    TearDown();
    SetUp();
    sim::DeviceConfig config = Device("QM880", sim::StorageKind::Flash);
    config.chip.signatureResult = c.result;
    Add(config);
    Install();
    flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
    ASSERT_NE(p, nullptr);
    ASSERT_FALSE(bench_->GetChip(0).RunningCode());  // blank: the loader runs
    const std::string path = WriteImage("fw.rfw", SignedModelImage());
    core::SetCommandLineMode(c.commandLine);
    const int result = p->DEV_SilenceWriteBin(path);
    core::SetCommandLineMode(false);
    // The reset into the new code is what lets the check run: it is not a
    // question to the operator.
    EXPECT_TRUE(box_->texts.empty()) << box_->texts.front();
    if (c.result == 2) {
      EXPECT_EQ(result, 1) << ::testing::PrintToString(Fails());
      EXPECT_TRUE(Fails().empty());
      EXPECT_TRUE(bench_->GetChip(0).RunningCode());
      EXPECT_TRUE(bench_->GetChip(0).WouldBoot().BootsCode());
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Fails(), std::vector<uint32_t>{42042});
      EXPECT_FALSE(bench_->GetChip(0).WouldBoot().TakesStorage());
    }
  }
}

// Without the chip's code the check cannot run: the loader answers nothing,
// so a unit that does not come back in its new code fails the check.
TEST_F(SignedImage, TheLoaderDoesNotAnswerTheCheck) {
  sim::DeviceConfig config = Device("QM880", sim::StorageKind::Flash);
  Add(config);
  Install();
  sim::Chip& chip = bench_->GetChip(0);
  ASSERT_FALSE(chip.RunningCode());
  flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
  ASSERT_NE(p, nullptr);
  uint8_t state[8] = {0xEE};
  uint8_t len = 1;
  ASSERT_TRUE(p->Cmd_Request70Set(1));
  ASSERT_TRUE(p->Cmd_Request70Read(6, state, len));
  EXPECT_EQ(state[0], 0);
}

}  // namespace
}  // namespace flows_test
