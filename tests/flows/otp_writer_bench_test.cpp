// The OTP block writer on the bench's OTP: where blocks go, how directory
// entries are committed, moved and retired, how stuck bits are repaired
// through ECC records, and what every refusal leaves behind. After each
// scenario the whole OTP is compared byte for byte with what it must hold.
#include <algorithm>
#include <ostream>

#include "core/globals.h"
#include "flows/env.h"
#include "flows/otp_block.h"
#include "flows/otp_flow.h"
#include "flows_bench.h"
#include "image/image_record.h"
#include "platform/message_box.h"

namespace flows_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Answers with each box's default button and keeps what was asked.
class DefaultBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string& text, const std::string&, uint32_t type) override {
    texts.push_back(text);
    types.push_back(type);
    return answer != 0 ? answer : platform::DefaultAnswer(type);
  }
  int answer = 0;  // 0: the default button
  std::vector<std::string> texts;
  std::vector<uint32_t> types;
};

class OtpWriter : public FlowsBench {
 protected:
  void Start(const std::function<void(sim::DeviceConfig&)>& tweak = nullptr) {
    sim::DeviceConfig c = Device("QM840", sim::StorageKind::Otp);
    if (tweak) tweak(c);
    Add(c);
    Install();
    p_ = dynamic_cast<flows::COTPInfo_USB*>(OpenProgrammer(core::StorageKind::OTP));
    ASSERT_NE(p_, nullptr);
    expected_.assign(0x4000, 0);
    box_ = std::make_shared<DefaultBox>();
    scopedDefaultBox_ = std::make_unique<platform::ScopedMessageBox>(box_);
  }
  void TearDown() override {
    scopedDefaultBox_.reset();
    FlowsBench::TearDown();
  }

  // A block of `len` bytes: 15-byte head with the kind bits, then a pattern
  // without zero bytes.
  static Bytes Block(uint32_t len, uint8_t seed, uint8_t kindBits = 3) {
    Bytes b(len);
    for (uint32_t i = 0; i < len; ++i) b[i] = static_cast<uint8_t>(((i * 37u + seed) % 254u) + 1u);
    if (len > 5) {
      b[2] = static_cast<uint8_t>((21 << 3) | kindBits);
      b[3] = static_cast<uint8_t>(len);
      b[4] = static_cast<uint8_t>(len >> 8);
      b[5] = 3;
    }
    return b;
  }

  // Hands one block to the writer as the driver does.
  int Write(int kind, const Bytes& block) {
    flows::OtpPublishedBlock& pub = p_->PublishedOtpBlock();
    pub.kind = kind;
    pub.bytes = block;
    image::CImageRecord& rec = p_->m_image.record();
    rec.copy = block;
    rec.copyLength = static_cast<uint32_t>(block.size());
    return p_->OTP_UpdateEx(pub.bytes.data(), static_cast<uint16_t>(pub.bytes.size()));
  }

  void Put(uint32_t at, const Bytes& b) { std::copy(b.begin(), b.end(), expected_.begin() + at); }
  static void PutIn(Bytes& otp, uint32_t at, const Bytes& b) { std::copy(b.begin(), b.end(), otp.begin() + at); }
  static Bytes Entry(uint16_t addr, uint16_t len, uint8_t type) {
    return {static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr), static_cast<uint8_t>(len >> 8),
            static_cast<uint8_t>(len), type};
  }
  static Bytes Record(uint16_t addr, uint8_t value, uint8_t flag) {
    return {static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr), value, flag};
  }
  void PutEntry(int k, uint16_t addr, uint16_t len, uint8_t type) { Put(0x3F70 + 5 * k, Entry(addr, len, type)); }
  void PutRecord(int n, uint16_t addr, uint8_t value, uint8_t flag) { Put(0x3FBC + 4 * n, Record(addr, value, flag)); }
  // Prepares the chip's OTP and the expectation alike.
  void Preset(uint32_t at, const Bytes& b) {
    PutIn(Storage(0), at, b);
    Put(at, b);
  }

  void ExpectOtp() {
    const Bytes& otp = Storage(0);
    ASSERT_EQ(otp.size(), expected_.size());
    for (size_t i = 0; i < otp.size(); ++i)
      if (otp[i] != expected_[i]) {
        ADD_FAILURE() << "OTP differs first at 0x" << std::hex << i << ": 0x" << int(otp[i]) << " instead of 0x"
                      << int(expected_[i]);
        return;
      }
  }

  flows::COTPInfo_USB* p_ = nullptr;
  Bytes expected_;
  std::shared_ptr<DefaultBox> box_;
  std::unique_ptr<platform::ScopedMessageBox> scopedDefaultBox_;
};

TEST_F(OtpWriter, BlocksFollowEachOtherAndSupersedeTheirKind) {
  Start();
  const Bytes code1 = Block(0x300, 1), cfg = Block(0x80, 2, 1), code2 = Block(0x240, 3);

  // A blank OTP takes the first block at 0 in entry 0.
  ASSERT_EQ(Write(flows::kOtpKindCode, code1), 1);
  EXPECT_EQ(p_->m_iSelBlock, 0);
  const std::string log = ReadLog();
  for (const char* line : {"CMpFlow_OTP::OTP_UpdateEx", "VD Flag Initial", "Find Sel Block", "wStartAddr is 0x0",
                           "Compare OTP Code Success", "data 00 00 03 00 55"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  Put(0, code1);
  PutEntry(0, 0, 0x300, 0x55);
  ExpectOtp();

  // A configuration block goes behind it and leaves the code entry in force.
  ASSERT_EQ(Write(flows::kOtpKindConfig, cfg), 1);
  Put(0x300, cfg);
  PutEntry(1, 0x300, 0x80, 0xAA);
  ExpectOtp();

  // A second code block goes behind both in entry 2 and retires entry 0 only.
  ASSERT_EQ(Write(flows::kOtpKindCode, code2), 1);
  Put(0x380, code2);
  PutEntry(2, 0x380, 0x240, 0x55);
  PutEntry(0, 0, 0x300, 0xFF);
  ExpectOtp();
  EXPECT_TRUE(Fails().empty());
  EXPECT_EQ(p_->MP_OTPGetUsage(), 0x380u + 0x240u);
}

TEST_F(OtpWriter, StuckBitsWithinTheBudgetAreRepairedThroughEccRecords) {
  const Bytes code = Block(0x1400, 9);  // two chunks
  Start([&](sim::DeviceConfig& c) {
    c.chip.faults.otpDeadBits = {{0x0020, static_cast<uint8_t>(code[0x20] & 0x81)},
                                 {0x1100, static_cast<uint8_t>(code[0x1100] & 0x42)}};
  });
  ASSERT_NE(code[0x20] & 0x81, 0);
  ASSERT_NE(code[0x1100] & 0x42, 0);
  ASSERT_EQ(Write(flows::kOtpKindCode, code), 1);
  EXPECT_TRUE(Fails().empty());

  Put(0, code);
  expected_[0x20] = static_cast<uint8_t>(code[0x20] & ~0x81);
  expected_[0x1100] = static_cast<uint8_t>(code[0x1100] & ~0x42);
  PutEntry(0, 0, 0x1400, 0x55);
  PutRecord(1, 0x0020, code[0x20], 0x5A);
  PutRecord(2, 0x1100, code[0x1100], 0x5A);
  ExpectOtp();

  // Read back through the records, the block is what was asked for.
  Bytes back(code.size(), 0xFF);
  ASSERT_EQ(p_->OTP_ReadEx_Cmd2(0, static_cast<uint32_t>(back.size()), back.data(), false), 1);
  EXPECT_NE(back, code);
  p_->MP_OTPGetCorrectCodeData(0, static_cast<uint32_t>(back.size()), back.data());
  EXPECT_EQ(back, code);
}

TEST_F(OtpWriter, MoreFailuresThanTheBudgetRecordTheConsumedSpace) {
  const Bytes first = Block(0x200, 5), second = Block(0x100, 6);
  // Nine bytes that never program in full; the chip stops at the ninth,
  // which keeps the bits it could program.
  std::vector<std::pair<uint32_t, uint8_t>> dead;
  for (uint32_t a = 0x10; a < 0x10 + 8 * 0x10; a += 0x10) dead.push_back({a, static_cast<uint8_t>(first[a] & -first[a])});
  const uint16_t stop = 0x0C0;
  dead.push_back({stop, static_cast<uint8_t>(first[stop] & -first[stop])});
  Start([&](sim::DeviceConfig& c) { c.chip.faults.otpDeadBits = dead; });
  ASSERT_NE(first[stop] & ~dead.back().second, 0) << "the stop byte is partly programmed";

  EXPECT_EQ(Write(flows::kOtpKindCode, first), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41919});
  for (uint32_t a = 0; a <= stop; ++a) expected_[a] = first[a];
  for (auto& d : dead) expected_[d.first] = static_cast<uint8_t>(first[d.first] & ~d.second);
  PutEntry(0, 0, stop + 1, 0xFF);  // consumed up to and including the stop byte
  ExpectOtp();

  // The next download starts behind the stop byte and needs no repair.
  sink_->Take();
  ASSERT_EQ(Write(flows::kOtpKindCode, second), 1);
  EXPECT_TRUE(Fails().empty());
  Put(stop + 1, second);
  PutEntry(1, stop + 1, 0x100, 0x55);
  ExpectOtp();
}

TEST_F(OtpWriter, AnEntryThatFailsToProgramMovesOneSlotUp) {
  Start([](sim::DeviceConfig& c) { c.chip.faults.otpDeadBits = {{0x3F74, 0x01}}; });
  const Bytes code = Block(0x100, 7);
  ASSERT_EQ(Write(flows::kOtpKindCode, code), 1);
  EXPECT_EQ(p_->m_iSelBlock, 1);
  Put(0, code);
  Put(0x3F70, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE});  // retired whole; the dead bit stays 0
  PutEntry(1, 0, 0x100, 0x55);
  ExpectOtp();

  // The moved entry is the predecessor of the next block.
  const Bytes cfg = Block(0x40, 8, 1);
  ASSERT_EQ(Write(flows::kOtpKindConfig, cfg), 1);
  Put(0x100, cfg);
  PutEntry(2, 0x100, 0x40, 0xAA);
  ExpectOtp();
}

TEST_F(OtpWriter, AnEntryThatCannotStickUpToSlot15FailsTheBlock) {
  Start([](sim::DeviceConfig& c) { c.chip.faults.otpDeadBits = {{0x3F74 + 5 * 14, 0x01}, {0x3F74 + 5 * 15, 0x01}}; });
  for (int k = 0; k < 14; ++k) Preset(0x3F70 + 5 * k, Entry(static_cast<uint16_t>(0x10 * k), 0x10, 0xAA));
  box_->answer = platform::IDYES;  // past the question about few free entries
  const Bytes code = Block(0x20, 4);
  ASSERT_EQ(Write(flows::kOtpKindCode, code), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41927});
  Put(0xE0, code);
  Put(0x3F70 + 5 * 14, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
  Put(0x3F70 + 5 * 15, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
  ExpectOtp();
}

// An entry retired whole (the device left after retiring it, before the
// entry moved up) holds no block: the next block goes behind the one below.
TEST_F(OtpWriter, AnEntryRetiredWholeIsNoPredecessor) {
  Start();
  Preset(0x3F70, Entry(0, 0x40, 0x55));
  Preset(0x3F75, Bytes(5, 0xFF));
  Preset(0, Block(0x40, 1));
  const Bytes cfg = Block(0x20, 2, 1);
  ASSERT_EQ(Write(flows::kOtpKindConfig, cfg), 1);
  EXPECT_TRUE(Fails().empty());
  Put(0x40, cfg);
  PutEntry(2, 0x40, 0x20, 0xAA);
  ExpectOtp();
}

// A used entry above the first free one (a damaged directory) makes it the
// newest entry. Retiring the superseded entries of the block's kind stops
// below the block just committed: the new block stays in force.
TEST_F(OtpWriter, AUsedEntryAboveTheFreeOneDoesNotRetireTheNewBlock) {
  Start();
  Preset(0x3F70, Entry(0, 0x40, 0x55));
  Preset(0, Block(0x40, 1));
  Preset(0x3F70 + 5 * 6, Entry(0x2000, 0x10, 0x16));  // unknown type, above the free entries
  const Bytes code = Block(0x20, 2);
  ASSERT_EQ(Write(flows::kOtpKindCode, code), 1);
  EXPECT_TRUE(Fails().empty());
  EXPECT_EQ(p_->m_iSelBlock, 1);
  Put(0x40, code);
  PutEntry(1, 0x40, 0x20, 0x55);
  PutEntry(0, 0, 0x40, 0xFF);  // the older code block is retired
  ExpectOtp();
}

TEST_F(OtpWriter, LockedOtpRefusesBeforeAnyDataIsWritten) {
  Start([](sim::DeviceConfig& c) { c.chip.faults.otpLocked = true; });
  EXPECT_EQ(Write(flows::kOtpKindCode, Block(0x100, 1)), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41918});
  EXPECT_FALSE(p_->m_bWriteStarted);
  ExpectOtp();
}

// Data that no entry covers behind the newest block (a run that lost the
// device between a block's data and its entry) is recorded as consumed, up to
// its last programmed byte, and the block goes behind it.
TEST_F(OtpWriter, DataBehindTheNewestBlockIsRecordedAndPassedOver) {
  Start();
  Preset(0x3F70, Entry(0, 0x40, 0x55));
  Preset(0, Block(0x40, 1));
  Preset(0x80, Bytes(8, 0x11));  // eight non-zero bytes within the next 256
  Preset(0x200, {0x01});         // a lone byte further on belongs to it too
  const Bytes cfg = Block(0x20, 2, 1);
  ASSERT_EQ(Write(flows::kOtpKindConfig, cfg), 1);
  EXPECT_TRUE(Fails().empty());
  PutEntry(1, 0x40, 0x1C1, 0xFF);
  Put(0x201, cfg);
  PutEntry(2, 0x201, 0x20, 0xAA);
  ExpectOtp();
}

// Where the orphaned data ends cannot be read: the write is refused and the
// OTP stays as it was.
TEST_F(OtpWriter, OrphanedDataWhoseEndCannotBeReadRefusesTheWrite) {
  Start();
  Preset(0x3F70, Entry(0, 0x40, 0x55));
  Preset(0, Block(0x40, 1));
  Preset(0x80, Bytes(8, 0x11));
  SetHook([](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    // The scan of the next 256 bytes reads; the longer read behind it fails.
    if (c.isCommand && !c.vendor && c.cls == 0x02 && c.op == 0xD7 && (c.addr & 0xFFFF) == 0x40 && c.len > 256)
      return usb::TransferOutcome::Stall;
    return std::nullopt;
  });
  EXPECT_EQ(Write(flows::kOtpKindConfig, Block(0x20, 2, 1)), 0);
  SetHook(nullptr);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41937});
  ExpectOtp();
}

TEST_F(OtpWriter, SevenNonZeroBytesAreNoHalfWrittenBlock) {
  Start();
  Preset(0x3F70, Entry(0, 0x40, 0x55));
  Preset(0, Block(0x40, 1));
  Preset(0x80, Bytes(7, 0x11));
  const Bytes cfg = Block(0x20, 2, 1);
  ASSERT_EQ(Write(flows::kOtpKindConfig, cfg), 1);
  Put(0x40, cfg);
  PutEntry(1, 0x40, 0x20, 0xAA);
  ExpectOtp();
}

TEST_F(OtpWriter, AllZeroBlockIsRefused) {
  Start();
  Bytes zero(0x1200, 0);
  zero[0x1100] = 0x12;  // only the first 4096 bytes count
  EXPECT_EQ(Write(flows::kOtpKindCode, zero), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{42043});
  ExpectOtp();
}

TEST_F(OtpWriter, CapacityQuestionDefaultsToNoAndIsRefusedOnTheCommandLine) {
  Start();
  Preset(0x3F70, Entry(0, 0x3F00, 0x55));
  const Bytes cfg = Block(0x60, 3, 1);  // exactly the room left: still asked

  EXPECT_EQ(Write(flows::kOtpKindConfig, cfg), 0);
  ASSERT_EQ(box_->texts.size(), 1u);
  EXPECT_EQ(box_->texts[0], "OTP capacity is not enough,\nContinue to Update?");
  EXPECT_EQ(box_->types[0], platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41914});
  ExpectOtp();

  core::SetCommandLineMode(true);
  sink_->Take();
  EXPECT_EQ(Write(flows::kOtpKindConfig, cfg), 0);
  EXPECT_EQ(box_->texts.size(), 1u);  // not asked
  EXPECT_EQ(flows::GetLastErrorCode(), 41914);
  core::SetCommandLineMode(false);
  ExpectOtp();

  // Yes: the entry choice accepts a block that ends exactly at the data limit.
  box_->answer = platform::IDYES;
  ASSERT_EQ(Write(flows::kOtpKindConfig, cfg), 1);
  Put(0x3F00, cfg);
  PutEntry(1, 0x3F00, 0x60, 0xAA);
  ExpectOtp();
}

TEST_F(OtpWriter, FewFreeEntriesAreAskedAboutEvenOnTheCommandLine) {
  Start();
  for (int k = 0; k < 12; ++k) Preset(0x3F70 + 5 * k, Entry(static_cast<uint16_t>(0x10 * k), 0x10, 0xFF));
  core::SetCommandLineMode(true);
  EXPECT_EQ(Write(flows::kOtpKindCode, Block(0x20, 1)), 0);
  core::SetCommandLineMode(false);
  ASSERT_EQ(box_->texts.size(), 1u);
  EXPECT_EQ(box_->texts[0], "OTP VD Block Less than 4,\nContinue to Update!");
  EXPECT_EQ(box_->types[0], platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
  EXPECT_EQ(flows::GetLastErrorCode(), 41914);
  ExpectOtp();

  box_->answer = platform::IDYES;
  const Bytes code = Block(0x20, 1);
  ASSERT_EQ(Write(flows::kOtpKindCode, code), 1);
  Put(0xC0, code);
  PutEntry(12, 0xC0, 0x20, 0x55);
  ExpectOtp();
}

TEST_F(OtpWriter, NoFreeEntryIsReportedWithoutWriting) {
  Start();
  for (int k = 0; k < 16; ++k) Preset(0x3F70 + 5 * k, Entry(static_cast<uint16_t>(0x10 * k), 0x10, 0xFF));
  EXPECT_EQ(Write(flows::kOtpKindCode, Block(0x20, 1)), 0);
  ASSERT_EQ(box_->texts.size(), 1u);
  EXPECT_EQ(box_->texts[0], "No Available VD Block!");
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41914});
  ExpectOtp();
}

TEST_F(OtpWriter, EntryTouchedByARecordIsRetiredAndPassedOver) {
  Start();
  // A record in force on entry 0's length byte: entry 0 cannot be trusted.
  Preset(0x3FC0, Record(0x3F72, 0x00, 0x5A));
  const Bytes code = Block(0x40, 2);
  ASSERT_EQ(Write(flows::kOtpKindCode, code), 1);
  Put(0, code);
  PutEntry(0, 0, 0, 0xFF);        // retired type byte
  PutRecord(1, 0x3F72, 0, 0xFF);  // withdrawn record
  PutEntry(1, 0, 0x40, 0x55);
  ExpectOtp();
}

TEST_F(OtpWriter, ReservedRecordsPreMaskTheDataAndAreFilledIn) {
  const Bytes code = Block(0x40, 4);
  Start();
  // Byte 0x10 is known faulty: a reserved record waits for its value and the
  // cell already carries one bit.
  Preset(0x3FC0, Record(0x0010, 0x00, 0x5A));
  Preset(0x10, {static_cast<uint8_t>(0x80 | code[0x10])});
  ASSERT_EQ(Write(flows::kOtpKindCode, code), 1);
  Put(0, code);
  expected_[0x10] = static_cast<uint8_t>(0x80 | code[0x10]);
  PutRecord(1, 0x0010, code[0x10], 0x5A);  // Condition 1: the value written into the reserved record
  PutEntry(0, 0, 0x40, 0x55);
  ExpectOtp();
}

TEST_F(OtpWriter, BudgetDoesNotWrapBelowZeroWhenPreMaskingUsesItUp) {
  const Bytes code = Block(0x40, 6);
  const uint32_t deadAt = 0x30;
  Start([&](sim::DeviceConfig& c) { c.chip.faults.otpDeadBits = {{deadAt, static_cast<uint8_t>(code[deadAt] & -code[deadAt])}}; });
  // Nine reserved records inside the block: more than the budget of eight.
  for (int n = 1; n <= 9; ++n) Preset(0x3FBC + 4 * n, Record(static_cast<uint16_t>(0x10 + n), 0x00, 0x5A));
  EXPECT_EQ(Write(flows::kOtpKindCode, code), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41919});
  EXPECT_EQ(p_->m_uExecECCNum, 0u);
  // With no budget left the chip stops at the first failure: the failed
  // entry ends with it, and no record was filled in for the abandoned block.
  for (uint32_t a = 0; a < deadAt; ++a) expected_[a] = code[a];
  expected_[deadAt] = static_cast<uint8_t>(code[deadAt] & ~(code[deadAt] & -code[deadAt]));
  PutEntry(0, 0, static_cast<uint16_t>(deadAt + 1), 0xFF);
  // The records of the abandoned range are withdrawn, eight at most.
  for (int n = 1; n <= 8; ++n) PutRecord(n, static_cast<uint16_t>(0x10 + n), 0x00, 0xFF);
  ExpectOtp();
}

TEST_F(OtpWriter, FreshOtpGivesSixteenUsableRecordsAndABudgetOfEight) {
  Start();
  ASSERT_EQ(p_->MP_OTPGetTotalErrorNum(0x100, 0x100), 1);
  EXPECT_EQ(p_->m_uVirtualECCNum, 16u);
  EXPECT_EQ(p_->m_uActualECCNum, 8u);
  EXPECT_EQ(p_->m_uSubECCNum, 0u);

  // Nine reserved records above the block leave the budget at the usable records.
  for (int n = 1; n <= 9; ++n) Preset(0x3FBC + 4 * n, Record(static_cast<uint16_t>(0x1000 + n), 0x00, 0x5A));
  Preset(0x3FBC + 4 * 10, Record(0x0010, 0x33, 0x5A));  // in force below the block
  ASSERT_EQ(p_->MP_OTPGetTotalErrorNum(0x100, 0x100), 1);
  EXPECT_EQ(p_->m_uSubECCNum, 9u);
  EXPECT_EQ(p_->m_uVirtualECCNum, 6u);
  EXPECT_EQ(p_->m_uActualECCNum, 7u);
  EXPECT_EQ(p_->m_byECCNo[0], 10);
}

TEST_F(OtpWriter, ChunkWrittenWithoutErrorIsNotAnalysed) {
  Start();
  // The cells already carry more bits than asked for: the command succeeds
  // and no status record is read.
  Preset(0x100, Bytes(0x20, 0xFF));
  int statusReads = 0;
  SetHook([&](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (c.isCommand && !c.vendor && c.cls == 0x02 && c.op == 0xDC) ++statusReads;
    return std::nullopt;
  });
  const Bytes data = Block(0x20, 1);
  p_->MP_OTPInit();
  p_->m_uExecECCNum = 8;
  ASSERT_EQ(p_->MP_OTPWriteWithRetry(0x100, 0x20, 8, data.data()), 1);
  SetHook(nullptr);
  EXPECT_EQ(statusReads, 0);
  EXPECT_EQ(p_->m_uExecECCNum, 8u);
  EXPECT_FALSE(p_->m_bFailFlag[0]);
  ExpectOtp();
}

TEST_F(OtpWriter, RepeatedFailureIsNotCountedAgain) {
  Start([](sim::DeviceConfig& c) { c.chip.faults.otpDeadBits = {{0x0105, 0x01}, {0x0106, 0x01}}; });
  p_->MP_OTPInit();
  p_->m_uExecECCNum = 8;
  p_->m_uTotalErrorNum = 0;
  const uint8_t one[2] = {0x01, 0x01};
  ASSERT_EQ(p_->MP_OTPWriteWithRetry(0x105, 1, 8, one), 1);
  EXPECT_EQ(p_->m_uExecECCNum, 7u);
  // 0x105 again together with a new failure at 0x106: only the new one counts
  // and only it takes a slot.
  ASSERT_EQ(p_->MP_OTPWriteWithRetry(0x105, 2, 8, one), 1);
  EXPECT_EQ(p_->m_uExecECCNum, 6u);
  EXPECT_EQ(p_->m_uTotalErrorNum, 2u);
  EXPECT_EQ(p_->m_wFailAddr[0], 0x105);
  EXPECT_EQ(p_->m_wFailAddr[1], 0x106);
  EXPECT_FALSE(p_->m_bFailFlag[2]);
}

TEST_F(OtpWriter, FailureOutsideTheChunkIsAFailAddress) {
  Start([](sim::DeviceConfig& c) { c.chip.faults.otpDeadBits = {{0x0200, 0x01}}; });
  p_->MP_OTPInit();
  p_->m_uExecECCNum = 8;
  const uint8_t one = 0x01;
  ASSERT_EQ(p_->MP_OTPWriteWithRetry(0x200, 1, 8, &one), 1);  // leaves a status record naming 0x200
  // The same record analysed for a chunk at 0x100..0x103: 0x200 is within
  // 0x4000 of it but has no data byte there.
  p_->MP_OTPInit();
  const uint8_t v[4] = {1, 2, 3, 4};
  EXPECT_EQ(p_->MP_OTPAnalyzeECC(0x100, sizeof(v), v), 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{41926});
  EXPECT_FALSE(p_->m_bFailFlag[0]);
}

// One transfer of a block's write fails: the space it consumed is recorded
// at once with a failure entry, the failure is reported with the code that
// names it, and the next block goes behind it. A commit whose status answer
// is lost but whose entry is in place is no failure.
struct TransferFault {
  const char* name;
  uint8_t op;     // 0x97 OTP write, 0xDC status read
  uint16_t addr;  // of the OTP write (status reads: any)
  int after;      // fail the first matching command once this many entry writes were seen
  usb::TransferOutcome outcome;
  uint32_t code;  // 0: the block passes
};

void PrintTo(const TransferFault& f, std::ostream* os) { *os << f.name; }

class OtpWriterTransferFault : public OtpWriter, public ::testing::WithParamInterface<TransferFault> {};

TEST_P(OtpWriterTransferFault, NeverLeavesDataWithoutAnEntry) {
  const TransferFault& k = GetParam();
  Start();
  const Bytes code = Block(0x100, 4), cfg = Block(0x40, 5, 1);
  int entryWrites = 0;
  bool failed = false;
  SetHook([&](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (!c.isCommand || c.vendor || c.cls != 0x02) return std::nullopt;
    if (c.op == 0x97 && (c.addr & 0xFFFF) == 0x3F70) ++entryWrites;
    const bool match = c.op == k.op && (k.op != 0x97 || (c.addr & 0xFFFF) == k.addr);
    if (failed || !match || entryWrites < k.after) return std::nullopt;
    failed = true;
    return k.outcome;
  });
  const int result = Write(flows::kOtpKindCode, code);
  SetHook(nullptr);
  EXPECT_TRUE(failed);
  if (k.code == 0) {
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Fails().empty());
    Put(0, code);
    PutEntry(0, 0, 0x100, 0x55);
    ExpectOtp();
    return;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Fails(), std::vector<uint32_t>{k.code});
  // Whatever the chip programmed, the whole block counts as consumed and no
  // entry in force stands over it.
  const Bytes& otp = Storage(0);
  EXPECT_EQ(Bytes(otp.begin() + 0x3F70, otp.begin() + 0x3F75), Entry(0, 0x100, 0xFF));
  // The next block goes behind it.
  sink_->Take();
  ASSERT_EQ(Write(flows::kOtpKindConfig, cfg), 1);
  EXPECT_TRUE(Fails().empty());
  EXPECT_EQ(Bytes(otp.begin() + 0x3F75, otp.begin() + 0x3F7A), Entry(0x100, 0x40, 0xAA));
  EXPECT_EQ(Bytes(otp.begin() + 0x100, otp.begin() + 0x140), cfg);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtpWriterTransferFault,
    ::testing::Values(TransferFault{"DataWriteStalls", 0x97, 0x0000, 0, usb::TransferOutcome::Stall, 41915},
                      TransferFault{"DataWriteTimesOut", 0x97, 0x0000, 0, usb::TransferOutcome::Timeout, 41915},
                      TransferFault{"EntryWriteStalls", 0x97, 0x3F70, 0, usb::TransferOutcome::Stall, 41927},
                      TransferFault{"StatusAfterTheEntryTimesOut", 0xDC, 0, 1, usb::TransferOutcome::Timeout, 0}),
    [](const ::testing::TestParamInfo<TransferFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flows_test
