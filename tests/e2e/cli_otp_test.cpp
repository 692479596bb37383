// The OTP jobs of the command line as a test station runs them: "-write" of
// an OTP image, "-dumpotp" of what the chip then holds, and the dump of a
// blank OTP that has nothing to give.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/rfw_builder.h"
#include "station.h"

namespace e2e {
namespace {

const char* kQm840Otp = "[Device0]\nModel=QM840\nStorage=OTP\n";

// An OTP image of the QM840 (IC type 21): the configuration area alone.
std::vector<uint8_t> SampleOtpImage() {
  image::RfwDescription d;
  d.storageCode = 0x60;
  d.icType = 21;
  d.areaOnly = true;
  d.imageSize = 0;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::BuildRfwImage(d, bytes));
  return bytes;
}

TEST(CliOtp, DumpOfABlankOtpFailsAndWritesNoFile) {
  Station st;
  st.Config("SaveResultToFile=1\n");
  st.Bench(kQm840Otp);
  const ToolResult r = st.Run({"-f", "-dumpotp", "out/otp.bin"});
  EXPECT_NE(r.out.find("Error code:1933\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(st.work() / "out" / "otp.bin"));
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");
}

TEST(CliOtp, WrittenImageIsDumpedBackAsItsArea) {
  Station st;
  st.Config("SaveResultToFile=1\n");
  st.Bench(kQm840Otp);
  const std::vector<uint8_t> image = SampleOtpImage();
  st.WriteImage("otp.rfw", image);

  const ToolResult w = st.Run({"-f", "-write", "otp.rfw"});
  ASSERT_EQ(w.status, 0) << w.out;
  const std::vector<uint8_t> otp = ReadFile(st.state() / "Device0.otp.bin");
  ASSERT_EQ(otp.size(), 0x4000u);
  EXPECT_NE(otp, std::vector<uint8_t>(0x4000, 0x00));

  const ToolResult d = st.Run({"-f", "-dumpotp", "out/otp.bin"});
  EXPECT_EQ(d.status, 0) << d.out;
  // The dump is the area again, its header byte 2 now telling what the OTP
  // holds: IC type 21, a configuration block only (kind 1).
  const size_t areaLen = image[3] | image[4] << 8;
  std::vector<uint8_t> expected(image.begin(), image.begin() + static_cast<long>(areaLen));
  expected[2] = (21 << 3) | 1;
  EXPECT_EQ(ReadFile(st.work() / "out" / "otp.bin"), expected);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
}

}  // namespace
}  // namespace e2e
