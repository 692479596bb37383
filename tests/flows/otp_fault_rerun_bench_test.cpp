// One fault at every transfer of a two-block OTP download, each followed by
// the same download without the fault on the same chip: the rerun passes and
// verifies, until the OTP is genuinely full. The faulted run itself never
// leaves a directory entry in force over data that is not the image's, and
// never reports a failure without a code.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>

#include "core/globals.h"
#include "core/status.h"
#include "diag/log.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows_bench.h"
#include "image/desc_area.h"
#include "platform/named_mutex.h"
#include "protocol/proxy_connection.h"

namespace flows_test {
namespace {

using Bytes = std::vector<uint8_t>;

enum class Fault { Stall, Timeout, Gone };

void PrintTo(Fault f, std::ostream* os) {
  *os << (f == Fault::Stall ? "stall" : f == Fault::Timeout ? "timeout" : "gone");
}

constexpr uint32_t kDataLimit = 0x3F60;
constexpr uint32_t kVdTable = 0x3F70;

class OtpFaultRerun : public FlowsBench, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    FlowsBench::SetUp();
    // Thousands of jobs: the trace of each would only fill the disk.
    diag::LogClose();
    Add(Device("QM840", sim::StorageKind::Otp));
    Install();
    // Thousands of jobs take the command mutex: one of this process's own,
    // so that tools and tests running beside it neither wait for it nor
    // make it wait.
    protocol::Proxy().SetCommandMutex(
        platform::NamedMutex::CreateOrOpen("tarnel-otp-sweep-" + std::to_string(::getpid())));
    image_ = OtpImage(OtpDescription(200));
    path_ = WriteImage("otp.rfw", image_);
    for (int index : {image::kSplitCodeCache, image::kSplitSettings}) {
      image::CDescArea area;
      image::OtpBlock b;
      ASSERT_EQ(area.SplitOTPBlocks(image_.data(), image_.size(), image::OtpSplitSource::MainImage, index, b), 1);
      blocks_[b.writerKind == flows::kOtpKindCode ? 0x55 : 0xAA] = b.bytes;
    }
    ASSERT_EQ(blocks_.size(), 2u);
    core::SetCommandLineMode(true);
  }
  void TearDown() override {
    core::SetCommandLineMode(false);
    FlowsBench::TearDown();
  }

  // A station's "-write": open, identify, write. 1 passed.
  int WriteJob() {
    flows::CDevFlow* p = OpenProgrammer(core::StorageKind::OTP);
    return p == nullptr ? 0 : p->DEV_SilenceWriteBin(path_);
  }
  int VerifyJob() {
    flows::CDevFlow* p = OpenProgrammer(core::StorageKind::OTP);
    return p == nullptr ? 0 : p->DEV_SilenceVerifyBin(path_);
  }

  // Fails the `index`-th transfer (1-based) of the next write job; true when
  // the job reached that transfer.
  bool FaultedWrite(uint32_t index, Fault fault, int& result) {
    uint32_t seen = 0;
    bool fired = false;
    SetHook([&](const WireCommand&) -> std::optional<usb::TransferOutcome> {
      if (++seen != index) return std::nullopt;
      fired = true;
      if (fault == Fault::Stall) return usb::TransferOutcome::Stall;
      if (fault == Fault::Timeout) return usb::TransferOutcome::Timeout;
      bench_->Unplug(0);
      return usb::TransferOutcome::DeviceGone;
    });
    result = WriteJob();
    SetHook(nullptr);
    if (!bench_->IsPresent(0)) bench_->Plug(0);
    return fired;
  }

  // Every code or configuration entry of the directory that no record in
  // force touches must stand over the image's block of its kind.
  void ExpectEntriesOverTheImageOnly(const std::string& label) {
    const Bytes& otp = Storage(0);
    for (int k = 0; k < 16; ++k) {
      const uint32_t e = kVdTable + 5 * k;
      const uint8_t type = otp[e + 4];
      if (type != 0x55 && type != 0xAA) continue;
      bool touched = false;
      for (int n = 0; n < 16; ++n) {
        const uint32_t r = 0x3FC0 + 4 * n;
        const uint32_t a = otp[r] << 8 | otp[r + 1];
        if (otp[r + 3] == 0x5A && a >= e && a < e + 5) touched = true;
      }
      if (touched) continue;
      const uint32_t start = otp[e] << 8 | otp[e + 1], len = otp[e + 2] << 8 | otp[e + 3];
      const Bytes& want = blocks_[type];
      const bool same = start + len <= kDataLimit && len == want.size() &&
                        std::equal(want.begin(), want.end(), otp.begin() + start);
      EXPECT_TRUE(same) << label << ": entry " << k << " of type 0x" << std::hex << int(type)
                        << " in force over data that is not the image's";
    }
  }

  // The OTP cannot take both blocks any more: fewer than two free entries,
  // or no room for both behind everything written so far (the command line
  // refuses a block that would end exactly at the data limit).
  bool GenuinelyFull() {
    const Bytes& otp = Storage(0);
    uint32_t free = 0, end = 0;
    for (int k = 0; k < 16; ++k) {
      const uint32_t e = kVdTable + 5 * k;
      if (std::all_of(otp.begin() + e, otp.begin() + e + 5, [](uint8_t b) { return b == 0; })) ++free;
    }
    for (uint32_t a = 0; a < kDataLimit; ++a)
      if (otp[a] != 0) end = a + 1;
    return free < 2 || end + blocks_[0x55].size() + blocks_[0xAA].size() >= kDataLimit;
  }

  Bytes image_;
  std::string path_;
  std::map<uint8_t, Bytes> blocks_;
};

TEST_P(OtpFaultRerun, EveryTransferIndexThenACleanRerunPassesUntilTheOtpIsFull) {
  const Fault fault = GetParam();
  uint32_t fulls = 0, faultedPasses = 0;
  uint32_t index = 1;
  for (;; ++index) {
    const std::string label = "fault at transfer " + std::to_string(index);
    if (GenuinelyFull()) {
      // A new chip: on a full one the job ends early.
      ++fulls;
      Storage(0).assign(Storage(0).size(), 0);
    }
    int result = 0;
    flows::SetLastErrorCode(0);
    if (!FaultedWrite(index, fault, result)) {
      // The job ended before this transfer: every index has been faulted.
      EXPECT_EQ(result, 1) << label;
      break;
    }
    const int32_t code = flows::GetLastErrorCode();
    if (result == 1) {
      ++faultedPasses;
      EXPECT_EQ(VerifyJob(), 1) << label << ": passed over data that does not verify";
    } else {
      EXPECT_NE(code, 0) << label << ": a failure without a code";
      EXPECT_NE(code, static_cast<int32_t>(core::status::kDownloadOtpSucceed)) << label;
    }
    ExpectEntriesOverTheImageOnly(label);

    flows::SetLastErrorCode(0);
    if (WriteJob() != 1) {
      // Only a genuinely full OTP refuses the rerun; the sweep then goes on
      // with a new chip, on which this index is faulted again.
      const int32_t refused = flows::GetLastErrorCode();
      ASSERT_TRUE(GenuinelyFull()) << label << ": the rerun failed with " << refused
                                   << " although the OTP has room for the image";
      EXPECT_TRUE(refused == 41914 || refused == 41916 || refused == 41917 || refused == 41924)
          << label << ": a full OTP refused with " << refused;
      ExpectEntriesOverTheImageOnly(label + ", full");
      ++fulls;
      ASSERT_LT(fulls, 1000u);
      Storage(0).assign(Storage(0).size(), 0);
      --index;  // again on the new chip
      continue;
    }
    ASSERT_EQ(VerifyJob(), 1) << label << ": the rerun passed but does not verify";
    ExpectEntriesOverTheImageOnly(label + ", rerun");
    if (HasFailure()) break;
  }
  // The sweep went through the whole job and filled chips on the way.
  EXPECT_GT(index, 100u);
  EXPECT_GT(fulls, 0u);
  std::printf("[otp sweep] %u transfer indices, %u faulted runs passed, %u chips filled\n", index - 1, faultedPasses,
              fulls);
}

INSTANTIATE_TEST_SUITE_P(Faults, OtpFaultRerun, ::testing::Values(Fault::Stall, Fault::Timeout, Fault::Gone),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return info.param == Fault::Stall     ? std::string("Stall")
                                  : info.param == Fault::Timeout ? std::string("Timeout")
                                                                 : std::string("Gone");
                         });

}  // namespace
}  // namespace flows_test
