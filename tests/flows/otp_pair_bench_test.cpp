// An image of a code block and a settings block on the bench's OTP: the two
// come into force together (a cut anywhere leaves the old pair or the new
// one, never new code with old settings), the questions before a write are
// answered once for the whole image, blocks of equal length are read back
// by their type, and a unit pulled mid-write is reported as a lost device.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>

#include "core/globals.h"
#include "diag/log.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows/otp_layout.h"
#include "flows_bench.h"
#include "image/desc_area.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "protocol/proxy_connection.h"

namespace flows_test {
namespace {

using Bytes = std::vector<uint8_t>;
// The newest block in force of each VD type: what the chip's loader uses.
using Pair = std::map<uint8_t, Bytes>;

// Answers with the default button (No for every OTP question) unless told.
class DefaultBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string& text, const std::string&, uint32_t type) override {
    texts.push_back(text);
    return answer != 0 ? answer : platform::DefaultAnswer(type);
  }
  int answer = 0;
  std::vector<std::string> texts;
};

class OtpPair : public FlowsBench {
 protected:
  void SetUp() override {
    FlowsBench::SetUp();
    // Thousands of jobs: their traces would only fill the disk.
    diag::LogClose();
    Add(Device("QM840", sim::StorageKind::Otp));
    Install();
    protocol::Proxy().SetCommandMutex(
        platform::NamedMutex::CreateOrOpen("tarnel-otp-pair-" + std::to_string(::getpid())));
    box_ = std::make_shared<DefaultBox>();
    scopedDefaultBox_ = std::make_unique<platform::ScopedMessageBox>(box_);
    core::SetCommandLineMode(true);
  }
  void TearDown() override {
    core::SetCommandLineMode(false);
    scopedDefaultBox_.reset();
    FlowsBench::TearDown();
  }

  // An image whose code and settings blocks both differ from the other's.
  Bytes MakeImage(size_t smallCache, const std::string& product) {
    image::RfwDescription d = OtpDescription(smallCache);
    d.product = product;
    return OtpImage(d);
  }
  static Pair Blocks(const Bytes& image) {
    Pair out;
    for (int index : {image::kSplitCodeCache, image::kSplitSettings}) {
      image::CDescArea area;
      image::OtpBlock b;
      EXPECT_EQ(area.SplitOTPBlocks(image.data(), image.size(), image::OtpSplitSource::MainImage, index, b), 1);
      out[b.writerKind == flows::kOtpKindCode ? flows::kVdCode : flows::kVdConfig] = b.bytes;
    }
    return out;
  }
  Pair InForce() {
    const Bytes& otp = Storage(0);
    Bytes fixed = otp;
    std::vector<uint32_t> repaired;
    for (int n = 0; n < flows::kEccRecordCount; ++n) {
      const flows::EccRecord r = flows::EccRecord::Parse(&otp[flows::kEccTableAddr + flows::kEccRecordLen * n]);
      if (r.flag != flows::kEccInForce) continue;
      if (r.addr < fixed.size()) fixed[r.addr] = r.value;
      repaired.push_back(r.addr);
    }
    Pair out;
    for (int k = 0; k < flows::kVdEntryCount; ++k) {
      const uint32_t at = flows::VdEntryAddr(k);
      const flows::VdEntry e = flows::VdEntry::Parse(&otp[at]);
      if (e.type != flows::kVdCode && e.type != flows::kVdConfig) continue;
      if (std::any_of(repaired.begin(), repaired.end(), [&](uint32_t a) { return a >= at && a < at + 5; })) continue;
      out[e.type] = e.addr + e.len <= flows::kOtpDataLimit ? Bytes(fixed.begin() + e.addr, fixed.begin() + e.addr + e.len)
                                                          : Bytes();
    }
    return out;
  }

  flows::CDevFlow* Open() { return OpenProgrammer(core::StorageKind::OTP); }
  // A station's "-write": 1 passed.
  int WriteJob(const std::string& path) {
    flows::CDevFlow* p = Open();
    return p == nullptr ? 0 : p->DEV_SilenceWriteBin(path);
  }

  std::shared_ptr<DefaultBox> box_;
  std::unique_ptr<platform::ScopedMessageBox> scopedDefaultBox_;
};

enum class Cut { Gone, Timeout };

void PrintTo(Cut c, std::ostream* os) { *os << (c == Cut::Gone ? "gone" : "timeout"); }

class OtpPairCut : public OtpPair, public ::testing::WithParamInterface<Cut> {};

// Over an older pair, every transfer of the write is cut in turn (the unit
// pulled, or one transfer timing out). Whatever the cut, the chip has the
// old pair or the new pair in force, a pulled unit is reported as a lost
// device, and a clean rerun writes the new pair.
TEST_P(OtpPairCut, EveryTransferLeavesTheOldPairOrTheNewPairInForce) {
  const Cut cut = GetParam();
  const Bytes older = MakeImage(180, "Older Codec"), newer = MakeImage(200, "Newer Codec");
  const Pair oldPair = Blocks(older), newPair = Blocks(newer);
  ASSERT_NE(oldPair.at(flows::kVdCode), newPair.at(flows::kVdCode));
  ASSERT_NE(oldPair.at(flows::kVdConfig), newPair.at(flows::kVdConfig));
  const std::string oldPath = WriteImage("older.rfw", older), newPath = WriteImage("newer.rfw", newer);
  ASSERT_EQ(WriteJob(oldPath), 1);
  ASSERT_EQ(InForce(), oldPair);
  const Bytes start = Storage(0);

  // The clean write: how many transfers the job itself makes.
  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  auto total = std::make_shared<uint32_t>(0);
  SetHook([total](const WireCommand&) -> std::optional<usb::TransferOutcome> {
    ++*total;
    return std::nullopt;
  });
  ASSERT_EQ(p->DEV_SilenceWriteBin(newPath), 1);
  SetHook(nullptr);
  ASSERT_EQ(InForce(), newPair);
  ASSERT_GT(*total, 100u);

  uint32_t passed = 0;
  std::map<int32_t, uint32_t> codes;
  for (uint32_t index = 1; index <= *total; ++index) {
    const std::string label = "cut at transfer " + std::to_string(index);
    Storage(0) = start;
    p = Open();
    ASSERT_NE(p, nullptr) << label;
    flows::SetLastErrorCode(0);
    auto seen = std::make_shared<uint32_t>(0);
    SetHook([&, seen](const WireCommand&) -> std::optional<usb::TransferOutcome> {
      if (++*seen != index) return std::nullopt;
      if (cut == Cut::Timeout) return usb::TransferOutcome::Timeout;
      bench_->Unplug(0);
      return usb::TransferOutcome::DeviceGone;
    });
    const int result = p->DEV_SilenceWriteBin(newPath);
    SetHook(nullptr);
    const int32_t code = flows::GetLastErrorCode();
    if (!bench_->IsPresent(0)) bench_->Plug(0);
    const Pair now = InForce();
    EXPECT_TRUE(now == oldPair || now == newPair) << label << ": a block of each image in force";
    if (result == 1) {
      ++passed;
      EXPECT_EQ(now, newPair) << label << ": a pass without the new pair";
    } else {
      ++codes[code];
      // The unit pulled during the final reset: the image is in force and
      // the reset failed. Anywhere else it is a lost device.
      if (cut == Cut::Gone && !(code == 41512 && now == newPair)) {
        EXPECT_EQ(code, 41511) << label << ": a pulled unit not reported as a lost device";
      }
      // A lost transfer is no full or locked OTP.
      EXPECT_TRUE(code != 0 && code != 41916 && code != 41918 && code != 41715) << label << ": " << code;
    }
    ASSERT_EQ(WriteJob(newPath), 1) << label << ": the rerun fails with " << flows::GetLastErrorCode();
    ASSERT_EQ(InForce(), newPair) << label << ", rerun";
    if (HasFailure()) break;
  }
  std::string summary;
  for (const auto& [code, n] : codes) summary += " " + std::to_string(n) + "x" + std::to_string(code);
  std::printf("[otp pair] %u transfers cut, %u passed, failures:%s\n", *total, passed, summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cuts, OtpPairCut, ::testing::Values(Cut::Gone, Cut::Timeout),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                           return info.param == Cut::Gone ? std::string("Gone") : std::string("Timeout");
                         });

// With five entries left the settings block would be the one asked about
// ("Less than 4" counts the entries left before it): the question comes
// before the first block, and No (the answer without a terminal) writes
// nothing at all. Yes writes both blocks and is asked once.
TEST_F(OtpPair, FewEntriesLeftAreAskedAboutOnceBeforeTheFirstBlock) {
  Bytes& otp = Storage(0);
  for (int k = 0; k < 11; ++k) {
    const uint32_t at = flows::VdEntryAddr(k);
    const uint16_t addr = static_cast<uint16_t>(0x10 * k);
    otp[at] = static_cast<uint8_t>(addr >> 8);
    otp[at + 1] = static_cast<uint8_t>(addr);
    otp[at + 3] = 0x10;
    otp[at + 4] = flows::kVdRetired;
  }
  const Bytes before = otp;
  const Bytes image = MakeImage(64, "Sample Codec");
  const std::string path = WriteImage("fw.rfw", image);

  EXPECT_EQ(WriteJob(path), 0);
  EXPECT_EQ(flows::GetLastErrorCode(), 41914);
  EXPECT_EQ(box_->texts, std::vector<std::string>{"OTP VD Block Less than 4,\nContinue to Update!"});
  EXPECT_EQ(Storage(0), before) << "a refused image wrote something";

  box_->texts.clear();
  box_->answer = platform::IDYES;
  ASSERT_EQ(WriteJob(path), 1);
  EXPECT_EQ(box_->texts, std::vector<std::string>{"OTP VD Block Less than 4,\nContinue to Update!"});
  EXPECT_EQ(InForce(), Blocks(image));
}

// Code and settings blocks of the same length: each is found by its type,
// so the verify passes and the dump is the image's area.
TEST_F(OtpPair, BlocksOfEqualLengthAreReadBackByType) {
  Bytes image;
  for (size_t smallCache = 1; smallCache < 120 && image.empty(); ++smallCache) {
    const Bytes candidate = MakeImage(smallCache, "Sample Codec");
    const Pair b = Blocks(candidate);
    if (b.at(flows::kVdCode).size() == b.at(flows::kVdConfig).size()) image = candidate;
  }
  ASSERT_FALSE(image.empty()) << "no image with blocks of equal length";
  const std::string path = WriteImage("fw.rfw", image);
  ASSERT_EQ(WriteJob(path), 1);

  flows::CDevFlow* p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DEV_SilenceVerifyBin(path), 1) << flows::GetLastErrorCode();
  p = Open();
  ASSERT_NE(p, nullptr);
  const std::string dump = dir_ + "otp.bin";
  ASSERT_EQ(p->DEV_SilenceReadBin(dump), 1);
  std::ifstream f(dump, std::ios::binary);
  const Bytes read((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t areaLen = static_cast<size_t>(image[3] | image[4] << 8);
  EXPECT_EQ(read, Bytes(image.begin(), image.begin() + static_cast<long>(areaLen)));
}

// A pending entry left by a run cut between the blocks and their commit is
// retired by the next download: its space stays consumed, nothing of it is
// ever taken.
TEST_F(OtpPair, AnEntryLeftPendingIsRetiredByTheNextDownload) {
  const Bytes image = MakeImage(64, "Sample Codec");
  const Pair pair = Blocks(image);
  Bytes& otp = Storage(0);
  const Bytes& code = pair.at(flows::kVdCode);
  std::copy(code.begin(), code.end(), otp.begin());
  const uint32_t e0 = flows::VdEntryAddr(0);
  otp[e0 + 3] = static_cast<uint8_t>(code.size());  // start 0, length, type still blank
  ASSERT_TRUE(InForce().empty());

  ASSERT_EQ(WriteJob(WriteImage("fw.rfw", image)), 1);
  const flows::VdEntry first = flows::VdEntry::Parse(&Storage(0)[e0]);
  EXPECT_EQ(first.type, flows::kVdRetired);
  EXPECT_EQ(first.len, code.size());
  EXPECT_EQ(flows::VdEntry::Parse(&Storage(0)[flows::VdEntryAddr(1)]).addr, code.size());
  EXPECT_EQ(InForce(), pair);
}

}  // namespace
}  // namespace flows_test
