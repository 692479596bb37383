// The OTP storage driver on the bench's OTP: downloads that cut an image
// into blocks, the reassembled read image, the command-line write, verify
// and dump, and the slots that do nothing on OTP. The OTP is compared byte
// for byte with what the downloads must have left.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/globals.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows_bench.h"
#include "image/desc_area.h"
#include "image/image_record.h"

namespace flows_test {
namespace {

using Bytes = std::vector<uint8_t>;

class OtpDriver : public FlowsBench {
 protected:
  void SetUp() override {
    FlowsBench::SetUp();
    Add(Device("QM840", sim::StorageKind::Otp));
    Install();
    p_ = dynamic_cast<flows::COTPInfo_USB*>(OpenProgrammer(core::StorageKind::OTP));
    ASSERT_NE(p_, nullptr);
    expected_.assign(0x4000, 0);
    box_->answer = platform::IDYES;
  }

  // Loads an image as data set 1 the way the window does before a download.
  std::string Load(const Bytes& image) {
    std::string path = WriteImage("otp.rfw", image);
    p_->m_image.SetImagePath(path);
    EXPECT_TRUE(p_->m_image.LoadFileData());
    EXPECT_TRUE(p_->m_image.Parse());
    return path;
  }
  // The block the builder cuts for an index, as the writer receives it.
  static Bytes Cut(const Bytes& image, int index) {
    image::CDescArea area;
    image::OtpBlock b;
    EXPECT_EQ(area.SplitOTPBlocks(image.data(), image.size(), image::OtpSplitSource::MainImage, index, b), 1);
    return b.bytes;
  }
  void Put(uint32_t at, const Bytes& b) { std::copy(b.begin(), b.end(), expected_.begin() + at); }
  void PutEntry(int k, uint16_t addr, uint16_t len, uint8_t type) {
    Put(0x3F70 + 5 * k, {static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr), static_cast<uint8_t>(len >> 8),
                         static_cast<uint8_t>(len), type});
  }
  void ExpectOtp() {
    const Bytes& otp = Storage(0);
    ASSERT_EQ(otp.size(), expected_.size());
    auto d = std::mismatch(otp.begin(), otp.end(), expected_.begin());
    EXPECT_TRUE(d.first == otp.end()) << "OTP differs first at 0x" << std::hex << (d.first - otp.begin()) << ": 0x"
                                      << int(*d.first) << " instead of 0x" << int(*d.second);
  }
  int WriteBlock(int kind, const Bytes& block) {
    flows::OtpPublishedBlock& pub = p_->PublishedOtpBlock();
    pub.kind = kind;
    pub.bytes = block;
    image::CImageRecord& rec = p_->m_image.record();
    rec.copy = block;
    rec.copyLength = static_cast<uint32_t>(block.size());
    return p_->OTP_UpdateEx(pub.bytes.data(), static_cast<uint16_t>(block.size()));
  }

  flows::COTPInfo_USB* p_ = nullptr;
  Bytes expected_;
};

TEST_F(OtpDriver, ImageWithBothBlocksIsWrittenAndReadBackAsTheOriginalArea) {
  const Bytes image = OtpImage(OtpDescription(200));
  const std::string path = Load(image);
  const Bytes code = Cut(image, image::kSplitCodeCache), cfg = Cut(image, image::kSplitSettings);
  ASSERT_EQ(code.size(), 15u + 200u + 8u);

  ASSERT_EQ(p_->DEV_Download(), 1);
  EXPECT_TRUE(Fails().empty());
  EXPECT_EQ(Passes(), std::vector<uint32_t>{41931});
  EXPECT_TRUE(p_->PublishedOtpBlock().bytes.empty());
  const uint16_t lc = static_cast<uint16_t>(code.size()), lf = static_cast<uint16_t>(cfg.size());
  Put(0, code);
  Put(lc, cfg);
  PutEntry(0, 0, lc, 0x55);
  PutEntry(1, lc, lf, 0xAA);
  ExpectOtp();

  // The read image is one header and both payloads: the original area.
  ASSERT_EQ(p_->OTP_Read(), 1);
  const uint32_t areaLen = static_cast<uint32_t>(image[3] | image[4] << 8);
  EXPECT_EQ(p_->m_readBack, Bytes(image.begin(), image.begin() + areaLen));
  EXPECT_EQ(p_->m_readBack[2] & 7, 2);
  EXPECT_EQ(Passes().back(), 41929u);

  core::SetCommandLineMode(true);
  EXPECT_EQ(p_->DEV_SilenceVerifyBin(path), 1);

  // A second download appends both blocks again and retires the first pair.
  core::SetCommandLineMode(false);
  Load(image);
  ASSERT_EQ(p_->DEV_Download(), 1);
  Put(lc + lf, code);
  Put(2 * lc + lf, cfg);
  PutEntry(0, 0, lc, 0xFF);
  PutEntry(1, lc, lf, 0xFF);
  PutEntry(2, lc + lf, lc, 0x55);
  PutEntry(3, 2 * lc + lf, lf, 0xAA);
  ExpectOtp();

  const uint32_t used = 2u * (lc + lf);
  EXPECT_EQ(p_->MP_OTPGetUsage(), used);
  EXPECT_EQ(used, 558u);  // keeps the text below worked out by hand
  // 558 of 16224 bytes used; 15666 / image length 264 = 59, capped at the 12 free entries.
  EXPECT_EQ(image.size(), 264u);
  EXPECT_EQ(p_->m_strOtpUsage, "Used OTP Space: 0.54 KB Free OTP Space: 15.30 KB\nRemaining Programmable Times: 12.");
}

TEST_F(OtpDriver, VerifyReportsADifferenceThroughTheCompareCode) {
  const Bytes image = OtpImage(OtpDescription(64));
  Load(image);
  ASSERT_EQ(p_->DEV_Download(), 1);
  Bytes other = image;
  other[20] ^= 0x01;
  const std::string path = WriteImage("other.rfw", other);
  core::SetCommandLineMode(true);
  sink_->Take();
  EXPECT_EQ(p_->DEV_SilenceVerifyBin(path), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41709});
  // A file shorter than what the OTP holds does not match either.
  const std::string shortPath = WriteImage("short.rfw", Bytes(image.begin(), image.begin() + 40));
  EXPECT_EQ(p_->DEV_SilenceVerifyBin(shortPath), 0);
  EXPECT_EQ(flows::GetLastErrorCode(), 41709);
}

TEST_F(OtpDriver, ImageWithoutCodeIsOneConfigurationBlock) {
  const Bytes image = OtpImage(OtpDescription(0));
  Load(image);
  ASSERT_EQ(p_->DEV_Download(), 1);
  const uint16_t len = static_cast<uint16_t>(image[3] | image[4] << 8);
  Put(0, Bytes(image.begin(), image.begin() + len));  // the area unchanged
  PutEntry(0, 0, len, 0xAA);
  ExpectOtp();
  ASSERT_EQ(p_->OTP_Read(), 1);
  EXPECT_EQ(p_->m_readBack[2] & 7, 1);
  EXPECT_EQ(p_->m_readBack[2] >> 3, 21);
}

TEST_F(OtpDriver, KindBitsOfASingleCodeOrConfigurationBlock) {
  struct Case {
    int kind;
    uint8_t kindBits;
  };
  for (Case c : {Case{flows::kOtpKindCode, 3}, Case{flows::kOtpKindConfig, 1}}) {
    Storage(0).assign(0x4000, 0);
    Bytes block(0x60);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i + 1);
    block[2] = static_cast<uint8_t>((21 << 3) | 2);  // kind bits as cut: rewritten by the read
    block[3] = 0x60;
    block[4] = 0;
    block[5] = 3;
    ASSERT_EQ(WriteBlock(c.kind, block), 1);
    ASSERT_EQ(p_->OTP_Read(), 1);
    Bytes want = block;
    want[2] = static_cast<uint8_t>((21 << 3) | c.kindBits);
    EXPECT_EQ(p_->m_readBack, want) << "kind " << c.kind;
  }
}

TEST_F(OtpDriver, BlankOtpReadFailsAndWritesNoFile) {
  core::SetCommandLineMode(true);
  const std::string path = dir_ + "dump/otp.bin";
  EXPECT_EQ(p_->DEV_SilenceReadBin(path), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41933});
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST_F(OtpDriver, DumpWritesTheReadImage) {
  const Bytes image = OtpImage(OtpDescription(32));
  Load(image);
  ASSERT_EQ(p_->DEV_Download(), 1);
  core::SetCommandLineMode(true);
  const std::string path = dir_ + "dump/otp.bin";
  ASSERT_EQ(p_->DEV_SilenceReadBin(path), 1);
  std::ifstream f(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, p_->m_readBack);
  EXPECT_FALSE(file.empty());
}

TEST_F(OtpDriver, CommandLineWriteLoadsChecksAndDownloads) {
  const Bytes image = OtpImage(OtpDescription(48));
  const std::string path = WriteImage("cli.rfw", image);
  core::SetCommandLineMode(true);
  ASSERT_EQ(p_->DEV_SilenceWriteBin(path), 1);
  EXPECT_EQ(flows::GetLastErrorCode(), 0);
  const Bytes code = Cut(image, image::kSplitCodeCache), cfg = Cut(image, image::kSplitSettings);
  Put(0, code);
  Put(static_cast<uint32_t>(code.size()), cfg);
  PutEntry(0, 0, static_cast<uint16_t>(code.size()), 0x55);
  PutEntry(1, static_cast<uint16_t>(code.size()), static_cast<uint16_t>(cfg.size()), 0xAA);
  ExpectOtp();

  // A missing file is refused before the device is touched.
  sink_->Take();
  EXPECT_EQ(p_->DEV_SilenceWriteBin(dir_ + "missing.rfw"), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41530});
  ExpectOtp();
}

TEST_F(OtpDriver, EraseSlotsFailWithoutTouchingTheDevice) {
  int commands = 0;
  SetHook([&](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (c.isCommand) ++commands;
    return std::nullopt;
  });
  flows::SetLastErrorCode(0);
  // The command line's erase job: refused as not supported, so that the run
  // cannot end as a pass.
  EXPECT_EQ(p_->DEV_EraseEx(1), 0);
  EXPECT_EQ(flows::GetLastErrorCode(), 41500);
  flows::SetLastErrorCode(0);
  EXPECT_EQ(p_->DEV_Erase(), 0);
  EXPECT_EQ(p_->DEV_SilenceReadHex(dir_ + "x.txt"), 0);
  SetHook(nullptr);
  EXPECT_EQ(commands, 0);
  EXPECT_EQ(flows::GetLastErrorCode(), 0);
  ExpectOtp();
}

TEST_F(OtpDriver, FailedBlockEndsTheDownloadWithItsCode) {
  // The configuration block's data never reaches the chip: the code block
  // written before it never comes into force (its pending entry becomes a
  // failure entry), and both blocks' space is recorded as consumed.
  const Bytes image = OtpImage(OtpDescription(64));
  Load(image);
  const Bytes code = Cut(image, image::kSplitCodeCache), cfg = Cut(image, image::kSplitSettings);
  const uint32_t cfgAt = static_cast<uint32_t>(code.size());
  SetHook([&](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (c.isCommand && !c.vendor && c.cls == 0x02 && c.op == 0x97 && (c.addr & 0xFFFF) == cfgAt)
      return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  ASSERT_EQ(p_->DEV_Download(), 0);
  SetHook(nullptr);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41915});
  EXPECT_TRUE(Passes().empty());
  Put(0, code);
  PutEntry(0, 0, static_cast<uint16_t>(code.size()), 0xFF);
  PutEntry(1, static_cast<uint16_t>(cfgAt), static_cast<uint16_t>(cfg.size()), 0xFF);
  ExpectOtp();
}

// An image is refused before its first block when all its blocks do not fit:
// a code block must never be committed without room for its configuration.
TEST_F(OtpDriver, ImageThatDoesNotFitWhollyIsRefusedBeforeAnyBlock) {
  const Bytes image = OtpImage(OtpDescription(64));
  Load(image);
  const Bytes code = Cut(image, image::kSplitCodeCache), cfg = Cut(image, image::kSplitSettings);
  // Room behind the newest block for the code block but not for both.
  const uint16_t used = static_cast<uint16_t>(0x3F60 - code.size() - cfg.size() / 2);
  Put(0x3F70, {static_cast<uint8_t>(0), 0, static_cast<uint8_t>(used >> 8), static_cast<uint8_t>(used), 0xFF});
  std::copy(expected_.begin() + 0x3F70, expected_.begin() + 0x3F75, Storage(0).begin() + 0x3F70);
  for (bool commandLine : {false, true}) {
    SCOPED_TRACE(commandLine ? "command line" : "window");
    core::SetCommandLineMode(commandLine);
    sink_->Take();
    EXPECT_EQ(p_->DEV_Download(), 0);
    core::SetCommandLineMode(false);
    EXPECT_EQ(Fails(), std::vector<uint32_t>{41914});
    ExpectOtp();
  }
  // Too few free entries for both blocks: refused the same way.
  for (int k = 0; k < 15; ++k) PutEntry(k, static_cast<uint16_t>(0x10 * k), 0x10, 0xFF);
  std::copy(expected_.begin() + 0x3F70, expected_.begin() + 0x3FC0, Storage(0).begin() + 0x3F70);
  sink_->Take();
  EXPECT_EQ(p_->DEV_Download(), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41914});
  ExpectOtp();
}

}  // namespace
}  // namespace flows_test
