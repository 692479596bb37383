// COTPInfo: the OTP storage driver. A download cuts data set 1 into OTP
// blocks and hands each to the block writer; a read reassembles the newest
// block of each kind into one image with a single header.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "core/status.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows/preflight.h"
#include "image/desc_area.h"
#include "image/image_record.h"

namespace flows {

namespace {

inline constexpr uint32_t kBlockHead = 15;   // every block starts with the area's first 15 bytes
inline constexpr uint32_t kKindOffset = 2;   // bits 0..2 kind, bits 3..7 IC type
inline constexpr uint32_t kLengthOffset = 3; // little-endian
inline constexpr uint32_t kCountOffset = 5;
inline constexpr uint8_t kKindBits = 0x07;
inline constexpr uint8_t kKindWhole = 2;
inline constexpr uint8_t kKindCodeOnly = 3;
inline constexpr uint8_t kKindSettingsOnly = 1;
// The SPI flash boot tag cleared before an OTP download.
inline constexpr uint32_t kSpiTagAddr = 0xEFFE;
// The main image knows only the code block and the configuration block.
inline constexpr int kLastMainImageIndex = image::kSplitSettings;

}  // namespace

int COTPInfo::BuildOtpBlock(int index) {
  ClearPublishedOtpBlock();
  if (m_image.data() == nullptr) return 0;
  image::OtpBlock block;
  int answer = 0;
  try {
    auto area = std::make_unique<image::CDescArea>();
    answer = area->SplitOTPBlocks(m_image.data(), m_image.length(), image::OtpSplitSource::MainImage, index, block);
  } catch (const std::bad_alloc&) {
    PostFail(core::status::kMallocDataFail);
    return 0;
  }
  if (answer != 1) return answer;
  OtpPublishedBlock& published = PublishedOtpBlock();
  published.kind = block.writerKind;
  published.bytes = block.bytes;
  // The writer compares the read-back with the copy buffer.
  image::CImageRecord& rec = m_image.record();
  rec.copy = std::move(block.bytes);
  rec.copyLength = static_cast<uint32_t>(rec.copy.size());
  m_sel.otpUsage = rec.copyLength;
  m_bLastBlock = index >= kLastMainImageIndex;
  return 1;
}

int COTPInfo::OTP_CheckImageFits(const std::vector<uint32_t>& lengths) {
  diag::TraceScope trace("COTPInfo::OTP_CheckImageFits");
  uint8_t vd[kVdEntryLen * kVdEntryCount] = {};
  uint8_t ecc[kEccTableLen] = {};
  if (!Cmd_OtpRead(kVdTableAddr, sizeof(vd), vd) || !Cmd_OtpRead(kEccTableAddr, sizeof(ecc), ecc)) return 1;
  const OtpPlacement plan = PlanOtpPlacement(vd, ecc);
  // Without a free entry the writer refuses the first block itself.
  if (plan.slot < 0) return 1;
  uint32_t end = plan.start;
  if (end < kOtpDataLimit) {
    // Data behind the newest block that no entry covers is recorded as
    // consumed before the first block: the blocks go behind it.
    const uint32_t n = std::min<uint32_t>(256, kOtpDataLimit - end);
    uint8_t head[256] = {};
    if (Cmd_OtpRead(end, n, head) && FindHalfWrittenRun(head, n) >= 0) {
      std::vector<uint8_t> rest(kOtpDataLimit - end, 0);
      bool read = true;
      for (uint32_t done = 0; read && done < rest.size(); done += kOtpChunk)
        read = Cmd_OtpRead(end + done, std::min<uint32_t>(static_cast<uint32_t>(rest.size()) - done, kOtpChunk),
                           rest.data() + done);
      if (read) end += ProgrammedLength(rest.data(), static_cast<uint32_t>(rest.size()));
    }
  }
  uint64_t total = 0;
  for (uint32_t len : lengths) total += len;
  // On the command line a block that would end exactly at the data limit is
  // refused by the capacity check of the block writer.
  const bool fits = IsCommandLineMode() ? end + total < kOtpDataLimit : end + total <= kOtpDataLimit;
  diag::TraceLine(trace, "start 0x%x blocks %d bytes %d free entries %d\n", end, static_cast<int>(lengths.size()),
                  static_cast<int>(total), static_cast<int>(plan.freeEntries));
  if (!fits || plan.freeEntries < lengths.size()) {
    diag::TraceLine(trace, "OTP capacity is not enough for the image\n");
    if (!IsCommandLineMode()) ResetAfterRefusal();
    PostFail(core::status::kWriteOtpFail);
    return 0;
  }
  if (lengths.size() < 2) return 1;
  // The questions each block would raise are asked once, for the whole
  // image, before anything is written: an answer of No (the default, and
  // the answer without a terminal) must not leave one block written.
  if (!OTP_AskBeforeWrite(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)),
                          static_cast<uint32_t>(lengths.size())))
    return 0;
  m_bImageAsked = true;
  return 1;
}

int COTPInfo::ForEachOtpBlock(const std::function<int()>& onBlock) {
  m_bLastBlock = false;
  for (int index = 0; index <= image::kSplitPreset; ++index) {
    int answer = BuildOtpBlock(index);
    if (answer == 2) continue;
    if (answer == 0) {
      PostFail(core::status::kGetVdCodeFail);
      return 0;
    }
    if (!onBlock()) return 0;
    if (m_bLastBlock) break;
  }
  return 1;
}

namespace {

// Staging for the blocks of one image, ended on every way out.
class StagingScope {
 public:
  StagingScope(CMpFlow_OTP& writer, bool stage) : writer_(writer) {
    writer_.m_staged.clear();
    writer_.m_bStageEntries = stage;
  }
  ~StagingScope() {
    writer_.m_bStageEntries = false;
    writer_.m_bImageAsked = false;
    writer_.m_staged.clear();
  }
  StagingScope(const StagingScope&) = delete;
  StagingScope& operator=(const StagingScope&) = delete;

 private:
  CMpFlow_OTP& writer_;
};

}  // namespace

int COTPInfo::OTP_ForNormalDownload() {
  diag::TraceScope trace("COTPInfo::OTP_ForNormalDownload");
  // Every block of the image must fit before the first is written: a code
  // block committed without room for its configuration block leaves the
  // chip running new code with old settings and no way to mend it.
  std::vector<uint32_t> lengths;
  if (!ForEachOtpBlock([&] {
        lengths.push_back(static_cast<uint32_t>(PublishedOtpBlock().bytes.size()));
        return 1;
      }))
    return 0;
  // The blocks of an image come into force together: new code never runs
  // with old settings, whatever cuts the write short.
  StagingScope staging(*this, lengths.size() > 1);
  MP_OTPRetirePendingEntries();
  if (!lengths.empty() && !OTP_CheckImageFits(lengths)) return 0;
  int result = 0;
  if (!ForEachOtpBlock([&] {
        PostStep(core::status::kDownload);
        OtpPublishedBlock& block = PublishedOtpBlock();
        result = OTP_UpdateEx(block.bytes.data(), static_cast<uint16_t>(block.bytes.size()));
        if (!result) diag::TraceLine(trace, "OTP_UpdateEx fail \n");
        return result;
      })) {
    MP_OTPRetireStaged();
    return 0;
  }
  if (m_bStageEntries) {
    if (!MP_OTPCommitStaged()) {
      MP_OTPRetireStaged();
      return 0;
    }
    MP_OTPFinishStaged();
  }
  if (GetResetFlags() & kResetAfter) {
    PostStep(core::status::kResetToNewCode);
    if (!MP_ResetDevEx(9, 0)) {
      diag::TraceLine(trace, "Device ResetToRom Fail\n");
      PostFail(core::status::kResetDeviceFail);
      return 0;
    }
  }
  return result;
}

int COTPInfo::ClearSpiTagBeforeOtp() {
  const std::string& boot = m_st.bootModeText;
  if (m_st.familyB == 0 || (boot != "SPI" && boot != "ROM&&SPI")) return 1;
  const uint32_t address = boot == "ROM&&SPI" ? 0 : kSpiTagAddr;
  ChipFamilyCode c = ReadChipFamily();
  int result = 1;
  if (ConfigInt("Erase SPI Tag", 0) != 0) {
    if (IsRegisterBasedFamily(c) && !ClearFlashTag(address, true)) {
      PostFail(core::status::kDisableWriteProtectFail);
      result = 0;
    }
  } else if (c.family() == 0xB010) {
    m_dwAccessFlags |= kAccessExtUnit;
    MP_DisableSPIWriteProtect();
    const uint8_t zeros[4] = {0, 0, 0, 0};
    Cmd_SpiWrite(address, sizeof(zeros), zeros);
    MP_EnableSPIWriteProtect();
  }
  m_dwAccessFlags &= ~kAccessExtUnit;
  return result;
}

int COTPInfo::OTP_Download() {
  diag::TraceScope trace("COTPInfo::OTP_Download");
  uint32_t code = core::status::kDownloadOtpSucceed;
  if (!PreActionForAllInOne(code)) {
    PostFail(code);
    return 0;
  }
  if (const uint32_t refused = DEV_PreflightCheck(m_image, core::StorageKind::OTP)) {
    PostFail(refused);
    return 0;
  }
  // OTP bits never come back: whatever follows spends the serial number.
  MarkStorageTouched();
  if (!ClearSpiTagBeforeOtp()) return 0;
  // The setting "OTP SN" names a configuration-only download that does not
  // exist; every OTP download runs the normal one.
  int result = OTP_ForNormalDownload();
  if (result == 1) {
    PostProgress(100);
    PostPass(core::status::kDownloadOtpSucceed);
  }
  ClearPublishedOtpBlock();
  if (!IsCommandLineMode()) {
    MP_GetDeviceFWVer();
  } else {
    diag::DebugTrace("CDevFlow::DEV_GetDeviceInfoForInternalTool()\n");
    MP_GetDeviceInterInfo();
  }
  return result;
}

int COTPInfo::OTP_Read() {
  diag::TraceScope trace("COTPInfo::OTP_Read");
  // Blocks in the order their payloads are joined.
  struct Found {
    uint8_t type;
    std::vector<uint8_t> bytes;
  };
  Found blocks[3] = {{kVdCode, {}}, {kVdThird, {}}, {kVdConfig, {}}};
  const uint8_t lookup[3] = {kVdCode, kVdConfig, kVdThird};
  for (uint8_t type : lookup) {
    const uint32_t size = MP_OTPGetCodeSize(type);
    const uint32_t address = MP_OTPGetCodeAddrOfType(type);
    // A block shorter than its header cannot hold one; it is not joined.
    if (size < kBlockHead) continue;
    Found* f = nullptr;
    for (Found& b : blocks)
      if (b.type == type) f = &b;
    try {
      f->bytes.assign(size, 0xFF);
    } catch (const std::bad_alloc&) {
      PostFail(core::status::kMallocDataFail);
      return 0;
    }
    if (!OTP_ReadEx_Cmd2(static_cast<uint16_t>(address), size, f->bytes.data(), type == kVdCode)) {
      PostFail(core::status::kReadOtpFail);
      return 0;
    }
    MP_OTPGetCorrectCodeData(static_cast<uint16_t>(address), size, f->bytes.data());
  }
  uint32_t total = 0;
  bool any = false;
  for (const Found& b : blocks) {
    if (b.bytes.empty()) continue;
    total += static_cast<uint32_t>(b.bytes.size()) - kBlockHead;
    any = true;
  }
  if (any) total += kBlockHead;
  if (total == 0) {
    diag::TraceLine(trace, "OTP data dwTotalLen=0\n");
    PostFail(core::status::kOtpCodeNotExist);
    return 0;
  }
  if (!AllocReadBack(total)) return 0;

  uint8_t* out = m_readBack.data();
  uint32_t at = kBlockHead;
  const std::vector<uint8_t>* header = nullptr;
  uint32_t count = 2;
  for (const Found& b : blocks) {
    if (b.bytes.empty()) continue;
    std::memcpy(out + at, b.bytes.data() + kBlockHead, b.bytes.size() - kBlockHead);
    at += static_cast<uint32_t>(b.bytes.size()) - kBlockHead;
    header = &b.bytes;
    count += static_cast<uint32_t>(b.bytes[kCountOffset]) - 2;
  }
  std::memcpy(out, header->data(), kBlockHead);
  const bool code = !blocks[0].bytes.empty();
  const bool other = !blocks[1].bytes.empty() || !blocks[2].bytes.empty();
  const uint8_t kind = code && other ? kKindWhole : code ? kKindCodeOnly : kKindSettingsOnly;
  out[kKindOffset] = static_cast<uint8_t>((out[kKindOffset] & ~kKindBits) | kind);
  out[kLengthOffset] = static_cast<uint8_t>(total);
  out[kLengthOffset + 1] = static_cast<uint8_t>(total >> 8);
  out[kCountOffset] = static_cast<uint8_t>(count);
  PostProgress(100);
  PostPass(core::status::kReadOtpSucceed);
  return 1;
}

int COTPInfo::Silence_OTPWriteBin(const std::string& path) {
  diag::TraceScope trace("COTPInfo::Silence_OTPWriteBin");
  if (!SilencePrologue(trace, path, FwCheck::Strict)) return 0;
  return OTP_Download();
}

int COTPInfo::Silence_OTPVerifyBin(const std::string& path) {
  diag::TraceScope trace("COTPInfo::Silence_OTPVerifyBin");
  m_image.SetImagePath(path);
  if (!m_image.LoadFileData()) {
    PostFail(core::status::kLoadFileDataFail);
    LogFail(trace, "Load File Data Fail!\n");
    return 0;
  }
  if (!PatchSerialForVerify()) return 0;
  if (!OTP_Read()) return 0;
  const uint8_t* copy = m_image.copyData();
  const size_t n = m_readBack.size();
  // A copy shorter than what the OTP holds cannot match it.
  if (copy == nullptr || m_image.copyLength() < n || std::memcmp(copy, m_readBack.data(), n) != 0) {
    LogFail(trace, "Compare Data Fail!\n");
    PostFail(core::status::kCompareDataFail);
    return 0;
  }
  diag::TraceLine(trace, "Compare Data Success!\n");
  return 1;
}

int COTPInfo::Silence_OTPReadBin(const std::string& path) {
  diag::TraceScope trace("COTPInfo::Silence_OTPReadBin");
  if (!OTP_Read()) return 0;
  return WriteReadBackToFile(path);
}

}  // namespace flows
