// Extension-unit commands through the whole live path: CExtUnit -> proxy
// transfer -> user-space proxy driver -> emulated chip.
#include "protocol/ext_unit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <regex>
#include <thread>

#include "live_bench.h"
#include "platform/named_mutex.h"
#include "protocol/ext_unit_proc.h"

namespace {

using prototest::P;
using protocol::CExtUnit;

class ExtUnitLive : public prototest::LiveBench {
 protected:
  void SetUp() override {
    LiveBench::SetUp();
    // The unit can only be built after LiveBench::SetUp, because that is where target is created;
    // the unit is handed the raw target pointer.
    unit = std::make_unique<CExtUnit>(unitId, target.get());
  }
  void TearDown() override {
    // Releases the unit first, while the target it was given still exists, and only then lets the
    // bench tear down.
    unit.reset();
    LiveBench::TearDown();
  }
  std::unique_ptr<CExtUnit> unit;
};

// Pieces are cut by what remains. For 0x18000 bytes: 0x18000 and then 0x10000 remain, so two
// 0x8000 pieces go out. The last 0x8000 goes out as one piece, which makes three blocks. A 0xFFFF
// read is below 0x10000, so it goes out whole as one block.
TEST_F(ExtUnitLive, LongReadsAreCutInto0x8000BytePiecesWhile0x10000OrMoreRemain) {
  auto& flash = bench->GetChip(device).Flash()->Bytes();
  // Mixing in i>>8 makes the bytes at 0x0000, 0x8000 and 0x10000 differ, so a piece read from the
  // wrong offset fails the final comparison.
  for (size_t i = 0; i < 0x20000; ++i) flash[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

  std::vector<uint8_t> buf(0x18000);
  ASSERT_EQ(unit->SPI_SF_Read(0x0000, 0x18000, buf.data(), 0, nullptr, nullptr), 0);
  auto blocks = CommandBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  const uint32_t starts[] = {0x0000, 0x8000, 0x10000};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i][0], 0x02);
    EXPECT_EQ(blocks[i][1], 0xC2);
    // The expected values put the low half of the piece's address at offset 2, the piece length at
    // offset 4 and the address bits above 16 at offset 6.
    EXPECT_EQ(P(blocks[i], 2), starts[i] & 0xFFFF);
    EXPECT_EQ(P(blocks[i], 4), 0x8000);
    EXPECT_EQ(P(blocks[i], 6), starts[i] >> 16);
  }
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), flash.begin()));

  // Clearing the log lets CommandBlocks see only the blocks of the second read.
  tap->log->clear();
  std::vector<uint8_t> one(0xFFFF);
  ASSERT_EQ(unit->SPI_SF_Read(0x10001, 0xFFFF, one.data(), 0, nullptr, nullptr), 0);
  blocks = CommandBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  // 0x10001 splits into a low half of 0x0001 at offset 2 and a high half of 0x0001 at offset 6.
  EXPECT_EQ(P(blocks[0], 2), 0x0001);
  EXPECT_EQ(P(blocks[0], 4), 0xFFFF);
  EXPECT_EQ(P(blocks[0], 6), 0x0001);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), flash.begin() + 0x10001));
}

// With the default data-control size of 8, 13 bytes need two 8-byte data transfers (wValue
// 0x0B00). Only 13 bytes are copied out, so buf[13] keeps its 0x5A fill. The progress callback
// sums to exactly 13.
TEST_F(ExtUnitLive, ThirteenBytesWithDataControlSize8MoveTwoWholeBlocks) {
  auto& chip = bench->GetChip(device);
  for (uint16_t a = 0; a < 16; ++a) chip.WriteRegister(static_cast<uint16_t>(0x1000 + a), static_cast<uint8_t>(0xA0 + a));
  std::vector<uint8_t> buf(16, 0x5A);
  uint32_t progress = 0;
  // A lambda without captures converts to a plain function pointer, and the running total travels
  // through the user-data pointer.
  auto cb = [](void* ud, uint32_t bytes) { *static_cast<uint32_t*>(ud) += bytes; };
  ASSERT_EQ(unit->ReadMem(0x1000, 13, buf.data(), cb, &progress), 0);

  ASSERT_EQ(DataTransfers(), 2u);
  for (const auto& t : *tap->log) {
    if (t.setup.wValue == 0x0B00) {
      EXPECT_EQ(t.setup.wLength, 8);
    }
  }
  for (int i = 0; i < 13; ++i) EXPECT_EQ(buf[i], 0xA0 + i) << i;
  EXPECT_EQ(buf[13], 0x5A);
  EXPECT_EQ(progress, 13u);

  // A write of 13 bytes pads the second block with zeros.
  tap->log->clear();
  const uint8_t data[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  ASSERT_EQ(unit->WriteMem(0x1100, 13, data, nullptr, nullptr), 0);
  std::vector<std::vector<uint8_t>> sent;
  for (const auto& t : *tap->log) {
    if (t.setup.wValue == 0x0B00) sent.push_back(t.out);
  }
  ASSERT_EQ(sent.size(), 2u);
  // The first block carries bytes 1..8. The second carries 9..13 followed by three zero bytes of
  // padding.
  EXPECT_EQ(sent[1], (std::vector<uint8_t>{9, 10, 11, 12, 13, 0, 0, 0}));
  // 0x110C is 0x1100 + 12, so the thirteenth byte landed there and the padding did not spill into
  // the chip.
  EXPECT_EQ(chip.ReadRegister(0x110C), 13);
}

TEST_F(ExtUnitLive, AMisalignedSectorEraseSendsNothing) {
  // A sector address that is not aligned to the size, or a size of zero, is rejected with this
  // code before any transfer. The empty log below confirms that nothing was sent.
  EXPECT_EQ(static_cast<uint32_t>(unit->SPI_SF_EraseSector(0x1001, 0x1000)), 0x80070057u);
  EXPECT_EQ(static_cast<uint32_t>(unit->SPI_SF_EraseSector(0x1000, 0)), 0x80070057u);
  EXPECT_TRUE(tap->log->empty());
  ASSERT_EQ(unit->SPI_SF_EraseSector(0x30000, 0x10000), 0);
  auto blocks = CommandBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  // For 0x30000 the low half at offsets 2..3 is zero and the high half 0x03 sits at offset 6.
  EXPECT_EQ(blocks[0], (protocol::CommandBlock{0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00}));
}

TEST_F(ExtUnitLive, ChangingToTheCurrentDataControlSizeSendsNothing) {
  uint32_t size = 8;
  // 8 is already in force, so the call answers 1 without touching the device.
  EXPECT_EQ(unit->ChangeDataControlSize(&size), 1);
  EXPECT_TRUE(tap->log->empty());

  size = 0x40;
  ASSERT_EQ(unit->ChangeDataControlSize(&size), 1);
  EXPECT_EQ(unit->DataControlSize(), 0x40u);
  auto blocks = CommandBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  // The new size 0x40 travels at offset 4 of a 0x16 command block.
  EXPECT_EQ(blocks[0], (protocol::CommandBlock{0x00, 0x16, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}));
  // The data phase now moves 64-byte blocks.
  tap->log->clear();
  std::vector<uint8_t> buf(100);
  ASSERT_EQ(unit->ReadMem(0x2000, 100, buf.data(), nullptr, nullptr), 0);
  // 100 bytes at 64 per block take ceil(100/64) = 2 data transfers, where size 8 would have taken
  // 13.
  EXPECT_EQ(DataTransfers(), 2u);
}

class ExtUnitOtherLength : public ExtUnitLive {
  // The emulated device answers 32 to the length query, whatever size was asked for.
  void Configure(sim::DeviceConfig& c) override { c.faults.getLenAnswer = 32; }
};

TEST_F(ExtUnitOtherLength, ADeviceAnsweringAnotherLengthLeavesThatLengthInForce) {
  uint32_t size = 0x40;
  // The mismatch makes the call answer 0, write the device's 32 back into size, and keep 32 as the
  // size in force.
  EXPECT_EQ(unit->ChangeDataControlSize(&size), 0);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(unit->DataControlSize(), 32u);
}

class ExtUnitWrongMagic : public ExtUnitLive {
  void Configure(sim::DeviceConfig& c) override { c.chip.faults.wrongMagic = true; }
};

TEST_F(ExtUnitWrongMagic, DevQualifyIsZeroAndTracesNotQuindarDevice) {
  EXPECT_EQ(unit->DevQualify(), 0);
  EXPECT_TRUE(Traced("Not quindar device"));
  auto blocks = CommandBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  // Qualifying sends exactly one 0xD0 block asking for 8 bytes. The procedural entry point then
  // reaches the same answer of 0.
  EXPECT_EQ(blocks[0], (protocol::CommandBlock{0x00, 0xD0, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}));
  EXPECT_EQ(protocol::ExtUnit_DevQualify(token1, token2, unitId, interfaceNumber), 0);
}

TEST_F(ExtUnitLive, DevQualifyAnswersOneForTheMagic) {
  EXPECT_EQ(unit->DevQualify(), 1);
  EXPECT_EQ(protocol::ExtUnit_DevQualify(token1, token2, unitId, interfaceNumber), 1);
  // A successful qualify leaves no trace lines.
  EXPECT_TRUE(Traces().empty());
}

class ExtUnitFailingTransfer : public ExtUnitLive {
  // Transfers of the attach are none; the 3rd is the second data block.
  void Configure(sim::DeviceConfig& c) override {
    c.faults.failTransfer = 3;
    c.faults.failOutcome = sim::Outcome::Stall;
  }
};

// A 24-byte read is three 8-byte blocks, and the second one stalls. Its address is 0x1000 + 8 =
// 0x1008. 31 is 0x1F, the low bits of the returned code.
TEST_F(ExtUnitFailingTransfer, ReportErrorTracesTheStatusNameAndSendsTheAbortBlock) {
  std::vector<uint8_t> buf(24);
  int32_t r = unit->ReadMem(0x1000, 24, buf.data(), nullptr, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(r), 0x8007001Fu);  // ERROR_GEN_FAILURE of a stalled transfer
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], "GetData failed 31\n");
  std::smatch m;
  // The status name is matched by pattern because it comes from what the chip reports.
  ASSERT_TRUE(std::regex_match(traces[1], m, std::regex("ReadMem GetData 0x1008 error 8007001f, (VCMD_STS_[A-Z_]+)\n")))
      << traces[1];
  // The status read comes before the abort block, which is the last transfer.
  const auto& log = *tap->log;
  ASSERT_GE(log.size(), 2u);
  // The second-to-last transfer is a class-specific IN request (0xA1) with wValue 0x0A00, which is
  // the status read.
  EXPECT_EQ(log[log.size() - 2].setup.bmRequestType, 0xA1);
  EXPECT_EQ(log[log.size() - 2].setup.wValue, 0x0A00);
  // The abort block is 0xFF followed by seven zero bytes.
  EXPECT_EQ(log.back().out, (std::vector<uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0}));
  // The device is ready for the next command.
  EXPECT_EQ(unit->ReadMem(0x1000, 8, buf.data(), nullptr, nullptr), 0);
}

TEST_F(ExtUnitLive, ARemovedDeviceReportsDeviceNotConnectedWithoutStatusOrAbort) {
  bench->Unplug(device);
  std::vector<uint8_t> buf(8);
  int32_t r = unit->ReadMem(0x1000, 8, buf.data(), nullptr, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(r), 0x8007048Fu);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  // 1167 is 0x48F, the low bits of the returned code. This failure skips both the status read and
  // the abort.
  EXPECT_EQ(traces[0], "SetCmd failed 1167\n");
  EXPECT_EQ(traces[1], "ReadMem SetCmdDevice not connected\n");
  ASSERT_EQ(tap->log->size(), 1u);  // the command block only: no status read, no abort
}

// A holder that died mid-command (on another device, as far as this command
// knows) does not fail this one: the command takes the mutex over and runs.
TEST_F(ExtUnitLive, ACommandFindingTheLockAbandonedTakesItOverAndRuns) {
  // The child exits without releasing the mutex. Its exit code is 0 only if it obtained the mutex,
  // so the parent knows the lock was left owned by a dead process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto m = platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName);
    // _exit skips the child's atexit handlers and the test framework's teardown.
    _exit(m && m->Wait(1000) == platform::WaitResult::Obtained ? 0 : 1);  // dies owning it
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<uint8_t> buf(8);
  // The command sees WAIT_ABANDONED, traces it and still carries out its transfers.
  EXPECT_EQ(unit->ReadMem(0x1000, 8, buf.data(), nullptr, nullptr), 0);
  EXPECT_TRUE(Traced("CExtUnitBase::ReadMem : WAIT_ABANDONED\n"));
  EXPECT_FALSE(tap->log->empty());
  // It was owned, made consistent and released: another thread takes it at once.
  auto other = platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName);
  ASSERT_TRUE(other);
  // The check runs from a separate thread, so it does not rest on the test thread already owning
  // the mutex.
  std::thread t([&] {
    EXPECT_EQ(other->Wait(0), platform::WaitResult::Obtained);
    other->Release();
  });
  t.join();
}

TEST_F(ExtUnitLive, TheCommandLockTimesOutWhileAnotherThreadHoldsIt) {
  auto other = platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName);
  ASSERT_TRUE(other);
  std::atomic<int> phase{0};
  // The holder keeps the mutex from phase 1 until the main thread sets phase 2, so the lock is
  // held for the whole of the command.
  std::thread holder([&] {
    other->Wait(1000);
    phase = 1;
    while (phase != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    other->Release();
  });
  while (phase != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint8_t sr = 0;
  // While the lock is held elsewhere, the call answers 1, traces the timeout and sends nothing.
  EXPECT_EQ(unit->SPI_SF_ReadSr(&sr), 1);
  phase = 2;
  holder.join();
  EXPECT_TRUE(Traced("CExtUnitBase::SPI_SF_ReadSr wait time out\n"));
  EXPECT_TRUE(tap->log->empty());
}

TEST_F(ExtUnitLive, I2CRegisterReadOfWidthOneReturnsOnlyTheLowByte) {
  // A width-2 write and read round-trip 0xBEEF. A width-1 read of the same register yields only
  // 0xEF.
  ASSERT_EQ(unit->I2CWrite(2u, 0x3010u, uint16_t{0xBEEF}), 0);
  uint16_t v = 0;
  ASSERT_EQ(unit->I2CRead(2u, 0x3010u, &v), 0);
  EXPECT_EQ(v, 0xBEEF);
  ASSERT_EQ(unit->I2CRead(1u, 0x3010u, &v), 0);
  EXPECT_EQ(v, 0xEF);
  auto blocks = CommandBlocks();
  // The register 0x3010 travels little-endian at offsets 2..3 and the width 2 at offset 4. The
  // write uses 0x8A and the read uses 0xCA.
  EXPECT_EQ(blocks[0], (protocol::CommandBlock{0x00, 0x8A, 0x10, 0x30, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(blocks[1], (protocol::CommandBlock{0x00, 0xCA, 0x10, 0x30, 0x02, 0x00, 0x00, 0x00}));
}

TEST_F(ExtUnitLive, I2CLongWriteMasksTheAddressOfTheClosingPiece) {
  std::vector<uint8_t> data(130);
  std::iota(data.begin(), data.end(), 0);
  // 130 bytes from 0x8000 go out in 64-byte pieces: 0x8000 and 0x8040 with 64 bytes each, then 2
  // bytes at 0x8080. That last address is sent as 0x0080, with its top bit cleared. The return
  // value is not checked.
  unit->I2CLongWrite(0x50, 0x8000, 0, 130, data.data(), nullptr, nullptr);
  auto blocks = CommandBlocks();
  ASSERT_GE(blocks.size(), 3u);
  const uint16_t addrs[] = {0x8000, 0x8040, 0x0080};
  const uint16_t lens[] = {64, 64, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i][1], 0xB0);
    EXPECT_EQ(P(blocks[i], 2), addrs[i]) << i;
    EXPECT_EQ(P(blocks[i], 4), lens[i]) << i;
    EXPECT_EQ(P(blocks[i], 6), 0x50);
  }
}

TEST_F(ExtUnitLive, SlotsThisTransportDoesNotCarryAnswerNotImplemented) {
  // Calling through the base-class reference reaches this transport's overrides of the common
  // slots.
  protocol::CVendorCmdCommon& cmd = *unit;
  uint8_t b[8] = {};
  const int32_t notImpl = static_cast<int32_t>(0x80004001u);
  EXPECT_EQ(cmd.SPI_SF_EraseSectorWait(0, 0x1000, 1), notImpl);
  EXPECT_EQ(cmd.I2C_EEPX_Read(0, 8, b, 3, nullptr, nullptr), notImpl);
  EXPECT_EQ(cmd.Reserved39(), notImpl);
  EXPECT_EQ(cmd.Reserved48(), notImpl);
  EXPECT_EQ(cmd.Request70Set(1), notImpl);
  EXPECT_EQ(unit->Reserved69(), notImpl);
  // None of the unsupported slots sends anything.
  EXPECT_TRUE(tap->log->empty());
}

TEST_F(ExtUnitLive, StatusPagesAndProceduralCommandsReadWhatTheChipHolds) {
  auto expected = bench->GetChip(device).StatusBlock();
  std::vector<uint8_t> status(96);
  ASSERT_EQ(unit->GetDevStatus(0, status.data(), 96), 0);
  EXPECT_TRUE(std::equal(status.begin(), status.end(), expected.begin()));
  std::vector<uint8_t> partial(13, 0xEE);
  // The procedural wrapper answers 1 on success where the method answers 0. It also serves a
  // partial 13-byte status read.
  ASSERT_EQ(protocol::ExtUnit_GetDevStatus(token1, token2, unitId, interfaceNumber, 0, 13, partial.data()), 1);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), expected.begin()));

  auto& chip = bench->GetChip(device);
  uint8_t id[2] = {0xFF, 0xFF};
  ASSERT_EQ(protocol::ExtUnit_ReadMem(token1, token2, unitId, interfaceNumber, 0xFE21, 2, id), 1);
  EXPECT_EQ(id[0], chip.ReadRegister(0xFE21));
  EXPECT_EQ(id[1], chip.ReadRegister(0xFE22));

  const uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  ASSERT_EQ(protocol::ExtUnit_WriteMem(token1, token2, unitId, interfaceNumber, 0x1200, 11, data), 1);
  EXPECT_EQ(chip.ReadRegister(0x1200), 1);
  // 0x120A is 0x1200 + 10, the eleventh byte.
  EXPECT_EQ(chip.ReadRegister(0x120A), 11);

  tap->log->clear();
  // Reset answers 0 here and reaches no transfer.
  EXPECT_EQ(protocol::ExtUnit_Reset(token1, token2, unitId, interfaceNumber, 1, 5), 0);
  EXPECT_TRUE(tap->log->empty());
}

TEST_F(ExtUnitLive, ProceduralCommandsFailWithTheTransferErrorAfterTheDeviceLeft) {
  bench->Unplug(device);
  uint8_t id[2];
  // With the device gone, the procedural call answers 0 and leaves the transfer error in the
  // last-error value.
  EXPECT_EQ(protocol::ExtUnit_ReadMem(token1, token2, unitId, interfaceNumber, 0xFE21, 2, id), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
