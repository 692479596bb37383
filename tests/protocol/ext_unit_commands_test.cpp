// Every extension-unit command against a recording transport: the exact
// command blocks and data each one sends for fixed arguments, what it hands
// back, and the trace lines of its lock and of its failures.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "diag/trace_observer.h"
#include "protocol/ext_unit_base.h"
#include "support/private_runtime.h"

namespace {

using protocol::CommandBlock;
using Bytes = std::vector<uint8_t>;

// The default failing result; the traces print it as 8007001f.
constexpr int32_t kStalled = static_cast<int32_t>(0x8007001Fu);

// The transport primitives over memory: every block sent is recorded as the
// device would see it, reads answer 0x10, 0x11, ... in order, and one chosen
// command block or data block fails.
class RecordingUnit : public protocol::CExtUnitBase {
 public:
  std::vector<CommandBlock> blocks;  // command blocks, the abort block included
  Bytes sent;                        // data-phase bytes, whole blocks as sent
  // Counts the blocks read. Block k carries 0x10 + 8k + i at index i, so with the 8-byte blocks
  // the golden data shows, consecutive reads give one running sequence.
  uint32_t blocksRead = 0;
  // Counting starts at 1, so 0 leaves every command block working.
  int failCommand = 0;   // 1-based number of the command block that fails
  int failData = 0;      // 1-based number of the data block that fails
  int32_t failError = kStalled;
  // What GetCmdStatus reports; the failure traces name it VCMD_STS_ERR_OUTRANGE.
  uint8_t statusCode = protocol::VCMD_STS_ERR_OUTRANGE;

  // Without m_lock a command cannot take its lock: it traces WAIT_FAILED and sends no block, as
  // the trace test expects.
  void DropLock() { m_lock.reset(); }
  // Succeeds without changing m_dataControlSize, so the block size stays whatever the base set.
  int32_t ChangeDataControlSize(uint32_t*) override { return 0; }

  // Each overload records the block MakeCommand builds from the template and its parameters. Each
  // parameter lands little-endian in its own byte pair after the two template bytes. For
  // SPI_SF_Read at 0x12345, 0x2345 fills bytes 2-3 as 0x45, 0x23, the length 16 fills bytes 4-5,
  // and 0x0001 fills bytes 6-7.
  int32_t SetCmd(const CommandBlock& t, uint16_t p1, uint16_t p2, uint16_t p3) override {
    // MakeCommand's second argument is the parameter count: 3, 2 and 1 in these overloads.
    return Command(protocol::MakeCommand(t, 3, p1, p2, p3));
  }
  int32_t SetCmd(const CommandBlock& t, uint16_t p1, uint16_t p2) override {
    return Command(protocol::MakeCommand(t, 2, p1, p2));
  }
  int32_t SetCmd(const CommandBlock& t, uint16_t p1) override { return Command(protocol::MakeCommand(t, 1, p1)); }
  // A template with no parameters is recorded unchanged.
  int32_t SetCmd(const CommandBlock& t) override { return Command(t); }
  // Eight status bytes, all zero except the first.
  int32_t GetCmdStatus(uint8_t* status8) override {
    std::fill(status8, status8 + 8, 0);
    status8[0] = statusCode;
    return 0;
  }
  // Fails on its turn in the data-block count, before touching the block.
  int32_t GetData(uint8_t* block) override {
    if (Fails()) return failError;
    // Fills a whole block of m_dataControlSize bytes from the running counter; the caller keeps
    // only what it asked for.
    for (uint32_t i = 0; i < m_dataControlSize; ++i) block[i] = static_cast<uint8_t>(0x10 + blocksRead * 8 + i);
    ++blocksRead;
    return 0;
  }
  int32_t SetData(const uint8_t* block) override {
    if (Fails()) return failError;
    // Whole blocks go into sent, padding included, which is why the expected outgoing data is
    // padded to a multiple of 8.
    sent.insert(sent.end(), block, block + m_dataControlSize);
    return 0;
  }
  // Reads n bytes block by block, copying only count bytes of each, so a short last block cannot
  // write past n. The check that out[received.size()] stays 0xEE relies on this.
  int32_t GetDataCb(uint8_t* buf, uint32_t n, uint32_t* moved, protocol::ProgressCallback cb, void* ud) override {
    return Blocks(n, moved, cb, ud, [&](uint32_t at, uint32_t count) {
      // Each block lands in a full-size buffer first, since GetData fills a whole block.
      uint8_t block[protocol::CExtUnitBase::kBlockBufferSize];
      int32_t r = GetData(block);
      if (r == 0) std::copy(block, block + count, buf + at);
      return r;
    });
  }
  int32_t GetDataN(uint8_t* buf, uint32_t n, uint32_t* moved) override {
    return GetDataCb(buf, n, moved, nullptr, nullptr);
  }
  int32_t SetDataCb(const uint8_t* buf, uint32_t n, uint32_t* moved, protocol::ProgressCallback cb, void* ud) override {
    return Blocks(n, moved, cb, ud, [&](uint32_t at, uint32_t count) {
      // Zeroed so the unused tail of a short last block goes out as zeros; for example, four bytes
      // of I2CGenWrite are followed by four zeros.
      uint8_t block[protocol::CExtUnitBase::kBlockBufferSize] = {};
      std::copy(buf + at, buf + at + count, block);
      return SetData(block);
    });
  }
  int32_t SetDataN(const uint8_t* buf, uint32_t n, uint32_t* moved) override {
    return SetDataCb(buf, n, moved, nullptr, nullptr);
  }

 private:
  // Every block is recorded, the abort block too, but only other blocks count toward failCommand.
  // So failCommand = 1 fails the first real block, the abort sent after it succeeds, and blocks
  // ends as exactly that pair.
  int32_t Command(const CommandBlock& b) {
    blocks.push_back(b);
    bool abort = b == protocol::kAbortBlock;
    if (!abort && ++commands_ == failCommand) return failError;
    return 0;
  }
  // One counter covers every data block, read or written, so failData numbers them in the order
  // the command moves them.
  bool Fails() { return ++dataBlocks_ == failData; }
  // Whole blocks of the data-control size; the last one carries the rest.
  template <typename Move>
  int32_t Blocks(uint32_t n, uint32_t* moved, protocol::ProgressCallback cb, void* ud, Move move) {
    // On a failing block, moved reports the bytes done before it; otherwise it reports n, and cb
    // hears each block's size. For n = 70 and blocks of 8 that is eight full blocks and a last one
    // of 6.
    const uint32_t b = m_dataControlSize;
    // The loop runs only while at < n, so n - at never underflows. For n = 0 nothing moves and
    // moved reports 0.
    for (uint32_t at = 0; at < n; at += b) {
      uint32_t count = std::min(b, n - at);
      if (int32_t r = move(at, count)) {
        if (moved) *moved = at;
        return r;
      }
      if (cb) cb(ud, count);
    }
    if (moved) *moved = n;
    return 0;
  }
  int commands_ = 0;
  int dataBlocks_ = 0;
};

// Bytes not listed stay zero.
CommandBlock B(std::initializer_list<uint8_t> bytes) {
  CommandBlock b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return b;
}

Bytes Padded(Bytes data) {
  // Rounds up to a whole number of 8-byte blocks: 4 becomes 8, and 12 becomes 16.
  data.resize((data.size() + 7) / 8 * 8, 0);
  return data;
}

// What a read answers: 0x10, 0x11, ... counted over whole blocks.
Bytes Answer(uint32_t n) {
  // Matches only reads that start at the first block of a fresh unit, since the counter runs on
  // across all reads.
  Bytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + i);
  return b;
}

// Collects every trace line through the process-wide observer; traces_ is touched only under
// mutex_.
class ExtUnitCommands : public testing::Test {
 protected:
  // Installed per test so each test sees only the traces of its own runs.
  void SetUp() override {
    diag::SetTraceObserver([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      traces_.push_back(text);
    });
  }
  // The observer captures this, so it is removed before the fixture goes away.
  void TearDown() override { diag::SetTraceObserver(nullptr); }
  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<std::string> Traces() {
    std::lock_guard<std::mutex> lock(mutex_);
    return traces_;
  }
  void ClearTraces() {
    std::lock_guard<std::mutex> lock(mutex_);
    traces_.clear();
  }

  testsupport::PrivateRuntimeDirectory runtime_;
  std::mutex mutex_;
  std::vector<std::string> traces_;
};

// Fixed arguments of the golden table.
constexpr uint32_t kAddr = 0x00012345;
// Two 8-byte blocks; it shows up as 0x10 in byte 4 of the command blocks.
constexpr uint32_t kLen = 16;
// Sixteen distinct bytes, so any reordering or dropped byte in the outgoing data shows.
const Bytes kData = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                     0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// One row: the call, then the blocks, outgoing data and returned bytes it must produce.
struct Golden {
  const char* name;
  // Gets the unit and the output buffer; rows that return nothing ignore the buffer.
  std::function<int32_t(protocol::CExtUnitBase&, uint8_t* out)> run;
  // Listed in order; a successful command sends no abort block.
  std::vector<CommandBlock> blocks;
  Bytes sent;      // the data phase out, whole blocks
  Bytes received;  // what the command hands back in `out`
};

// Commands that split transfers follow the rules in the table's comments. I2CLongRead of 70 bytes
// sends two blocks, one for 64 bytes and one for 6, with the word 0x0A0B in the last byte pair as
// 0x0B, 0x0A.
TEST_F(ExtUnitCommands, EveryCommandSendsItsBlocksAndData) {
  // The 16 bytes of 0xFF the erase rows are expected to write.
  const Bytes ff16(16, 0xFF);
  // Some rows in numbers: GetDevStatus(2, o, 13) sends a block with parameter 2, then one with 3,
  // and hands back 13 bytes. ReadPhy reads one byte per block, so its two bytes are 0x10 and 0x18,
  // the first bytes of blocks 0 and 1. WritePhy likewise sends each byte in a zero-padded block.
  const std::vector<Golden> table = {
      {"GetDevStatus", [](auto& u, uint8_t* o) { return u.GetDevStatus(2, o, 13); },
       {B({0x00, 0xCD, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00}), B({0x00, 0xCD, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00})},
       {}, Answer(13)},
      {"ResetToUpdateFW", [](auto& u, uint8_t*) { return u.ResetToUpdateFW(0x1234); },
       {B({0x00, 0x07, 0x34, 0x12, 0, 0, 0, 0})}, {}, {}},
      {"ResetToNewCode", [](auto& u, uint8_t*) { return u.ResetToNewCode(0x0102); },
       {B({0x00, 0x08, 0x02, 0x01, 0, 0, 0, 0})}, {}, {}},
      {"ResetToRom", [](auto& u, uint8_t*) { return u.ResetToRom(); }, {B({0x00, 0x09, 0, 0, 0, 0, 0, 0})}, {}, {}},
      {"ReadIMem", [](auto& u, uint8_t* o) { return u.ReadIMem(kAddr, kLen, o, nullptr, nullptr); },
       {B({0x00, 0xC1, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"ReadMem", [](auto& u, uint8_t* o) { return u.ReadMem(kAddr, kLen, o, nullptr, nullptr); },
       {B({0x00, 0xC2, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"WriteMem", [](auto& u, uint8_t*) { return u.WriteMem(kAddr, kLen, kData.data(), nullptr, nullptr); },
       {B({0x00, 0x82, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, kData, {}},
      {"ReadCode", [](auto& u, uint8_t* o) { return u.ReadCode(kAddr, kLen, o, nullptr, nullptr); },
       {B({0x00, 0xC3, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"ReadPhy", [](auto& u, uint8_t* o) { return u.ReadPhy(kAddr, 2, o); },
       {B({0x00, 0xCC, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00}), B({0x00, 0xCC, 0x46, 0x23, 0x01, 0x00, 0x00, 0x00})},
       {}, {0x10, 0x18}},
      {"WritePhy", [](auto& u, uint8_t*) { return u.WritePhy(kAddr, 2, kData.data()); },
       {B({0x00, 0x8C, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00}), B({0x00, 0x8C, 0x46, 0x23, 0x01, 0x00, 0x00, 0x00})},
       {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"NorFlash_Erase", [](auto& u, uint8_t*) { return u.NorFlash_Erase(); },
       {B({0x00, 0x04, 0, 0, 0, 0, 0, 0})}, {}, {}},
      {"NorFlash_Read", [](auto& u, uint8_t* o) { return u.NorFlash_Read(kAddr, kLen, o, nullptr, nullptr); },
       {B({0x00, 0xC5, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"NorFlash_Write", [](auto& u, uint8_t*) { return u.NorFlash_Write(kAddr, kLen, kData.data(), nullptr, nullptr); },
       {B({0x00, 0x85, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, kData, {}},
      {"NorFlash_WriteTag", [](auto& u, uint8_t*) { return u.NorFlash_WriteTag(); },
       {B({0x00, 0x06, 0, 0, 0, 0, 0, 0})}, {}, {}},
      {"SPI_SF_ReadID", [](auto& u, uint8_t* o) { return u.SPI_SF_ReadID(o); },
       {B({0x02, 0xC1, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00})}, {}, Answer(8)},
      {"SPI_SF_Read", [](auto& u, uint8_t* o) { return u.SPI_SF_Read(kAddr, kLen, o, 3, nullptr, nullptr); },
       {B({0x02, 0xC2, 0x45, 0x23, 0x10, 0x00, 0x01, 0x00})}, {}, Answer(16)},
      {"SPI_SF_Write", [](auto& u, uint8_t*) { return u.SPI_SF_Write(kAddr, kLen, kData.data(), nullptr, nullptr); },
       {B({0x02, 0x82, 0x45, 0x23, 0x10, 0x00, 0x01, 0x00})}, kData, {}},
      {"SPI_SF_ReadSr", [](auto& u, uint8_t* o) { return u.SPI_SF_ReadSr(o); },
       {B({0x02, 0xC3, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})}, {}, {0x10}},
      {"SPI_SF_WriteSr", [](auto& u, uint8_t*) { return u.SPI_SF_WriteSr(0x9C); },
       {B({0x02, 0x83, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})}, {0x9C, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"SPI_SF_EraseChip", [](auto& u, uint8_t*) { return u.SPI_SF_EraseChip(30000); },
       {B({0x02, 0x04, 0, 0, 0, 0, 0, 0})}, {}, {}},
      {"SPI_SF_EraseSector", [](auto& u, uint8_t*) { return u.SPI_SF_EraseSector(0x30000, 0x10000); },
       {B({0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00})}, {}, {}},
      {"SPI_SF_WriteTag", [](auto& u, uint8_t*) { return u.SPI_SF_WriteTag(); },
       {B({0x02, 0x13, 0, 0, 0, 0, 0, 0})}, {}, {}},
      {"I2C_EEP8_Erase", [](auto& u, uint8_t*) { return u.I2C_EEP8_Erase(16); },
       {B({0x02, 0x8B, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00})}, ff16, {}},
      {"I2C_EEP8_Read", [](auto& u, uint8_t* o) { return u.I2C_EEP8_Read(kAddr, kLen, o, nullptr, nullptr); },
       {B({0x02, 0xCB, 0x45, 0x23, 0x10, 0x00, 0x01, 0x00})}, {}, Answer(16)},
      {"I2C_EEP8_Write", [](auto& u, uint8_t*) { return u.I2C_EEP8_Write(kAddr, kLen, kData.data(), nullptr, nullptr); },
       {B({0x02, 0x8B, 0x45, 0x23, 0x10, 0x00, 0x01, 0x00})}, kData, {}},
      {"I2C_EEP8_WriteTag", [](auto& u, uint8_t*) { return u.I2C_EEP8_WriteTag(); },
       {B({0x02, 0x8B, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00})}, {0xA5, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"I2C_EEP16_Erase", [](auto& u, uint8_t*) { return u.I2C_EEP16_Erase(16); },
       {B({0x02, 0x91, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00})}, ff16, {}},
      {"I2C_EEP16_Read", [](auto& u, uint8_t* o) { return u.I2C_EEP16_Read(kAddr, kLen, o, nullptr, nullptr); },
       {B({0x02, 0xD1, 0x45, 0x23, 0x10, 0x00, 0x01, 0x00})}, {}, Answer(16)},
      {"I2C_EEP16_Write", [](auto& u, uint8_t*) { return u.I2C_EEP16_Write(kAddr, kLen, kData.data(), nullptr, nullptr); },
       {B({0x02, 0x91, 0x45, 0x23, 0x10, 0x00, 0x01, 0x00})}, kData, {}},
      {"I2C_EEP16_WriteTag", [](auto& u, uint8_t*) { return u.I2C_EEP16_WriteTag(); },
       {B({0x02, 0x91, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00})}, {0xA5, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"I2CRead slave", [](auto& u, uint8_t* o) { return u.I2CRead(uint8_t{0x50}, 4u, o); },
       {B({0x00, 0xEA, 0x50, 0x00, 0x04, 0x00, 0x00, 0x00})}, {}, Answer(4)},
      {"I2CRead register", [](auto& u, uint8_t* o) {
         // The 16-bit value is spread little-endian over out so the generic comparison applies:
         // the answers 0x10, 0x11 give v = 0x1110.
         uint16_t v = 0;
         int32_t r = u.I2CRead(2u, 0x00013010u, &v);
         o[0] = static_cast<uint8_t>(v);
         o[1] = static_cast<uint8_t>(v >> 8);
         return r;
       },
       {B({0x00, 0xCA, 0x10, 0x30, 0x02, 0x00, 0x01, 0x00})}, {}, {0x10, 0x11}},
      {"I2CWrite slave", [](auto& u, uint8_t*) { return u.I2CWrite(uint8_t{0x50}, 3u, kData.data()); },
       {B({0x00, 0xAA, 0x50, 0x00, 0x03, 0x00, 0x00, 0x00})}, {0xA0, 0xA1, 0xA2, 0, 0, 0, 0, 0}, {}},
      {"I2CWrite register", [](auto& u, uint8_t*) { return u.I2CWrite(1u, 0x00013010u, uint16_t{0xBEEF}); },
       {B({0x00, 0x8A, 0x10, 0x30, 0x02, 0x00, 0x01, 0x00})}, {0xEF, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"I2CGenRead", [](auto& u, uint8_t* o) { return u.I2CGenRead(0x1A5, 4, o); },
       {B({0x00, 0xEA, 0xA5, 0x00, 0x04, 0x00, 0x00, 0x00})}, {}, Answer(4)},
      {"I2CGenWrite", [](auto& u, uint8_t*) { return u.I2CGenWrite(0x1A5, 4, kData.data()); },
       {B({0x00, 0xAA, 0xA5, 0x00, 0x04, 0x00, 0x00, 0x00})}, Padded({0xA0, 0xA1, 0xA2, 0xA3}), {}},
      {"I2CRandomRead", [](auto& u, uint8_t* o) { return u.I2CRandomRead(0x50, 4, o); },
       {B({0x00, 0xF1, 0x50, 0x00, 0x04, 0x00, 0x00, 0x00})}, {}, Answer(4)},
      {"I2CRandomWrite", [](auto& u, uint8_t*) { return u.I2CRandomWrite(0x50, 4, kData.data()); },
       {B({0x00, 0xB1, 0x50, 0x00, 0x04, 0x00, 0x00, 0x00})}, Padded({0xA0, 0xA1, 0xA2, 0xA3}), {}},
      {"I2CSuperRead", [](auto& u, uint8_t* o) { return u.I2CSuperRead(0x50, 12, o); },
       {B({0x00, 0xF2, 0x50, 0x00, 0x0C, 0x00, 0x00, 0x00})}, {}, Answer(12)},
      {"I2CSuperWrite", [](auto& u, uint8_t*) { return u.I2CSuperWrite(0x50, 12, kData.data()); },
       {B({0x00, 0xB2, 0x50, 0x00, 0x0C, 0x00, 0x00, 0x00})},
       Padded({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB}), {}},
      // 70 bytes: a piece of 64 and one of 6, the word in parameter 3.
      {"I2CLongRead", [](auto& u, uint8_t* o) { return u.I2CLongRead(0x0A0B, 0x100, 70, o, nullptr, nullptr); },
       {B({0x00, 0xF0, 0x00, 0x01, 0x40, 0x00, 0x0B, 0x0A}), B({0x00, 0xF0, 0x40, 0x01, 0x06, 0x00, 0x0B, 0x0A})},
       {}, [] {
         // The first 64 bytes used blocks 0 to 7, so the 6-byte second piece reads block 8,
         // starting at 0x50. The result equals Answer(70).
         Bytes b = Answer(64);
         Bytes rest = Answer(72);
         b.insert(b.end(), rest.begin() + 64, rest.begin() + 70);
         return b;
       }()},
      {"I2CLongWrite", [](auto& u, uint8_t*) {
         // The data, 0 to 69, goes out as a 64-byte piece and a 6-byte piece.
         Bytes data(70);
         for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
         return u.I2CLongWrite(0x0A0B, 0x8000, 0, 70, data.data(), nullptr, nullptr);
       },
       {B({0x00, 0xB0, 0x00, 0x80, 0x40, 0x00, 0x0B, 0x0A}), B({0x00, 0xB0, 0x40, 0x00, 0x06, 0x00, 0x0B, 0x0A})},
       [] {
         // Eight full blocks plus the 6-byte block padded to 8 make 72 bytes, the last two zero.
         Bytes b(72, 0);
         for (size_t i = 0; i < 70; ++i) b[i] = static_cast<uint8_t>(i);
         return b;
       }(), {}},
      {"OTP_Write", [](auto& u, uint8_t*) { return u.OTP_Write(kAddr, kLen, 0x0203, kData.data()); },
       {B({0x02, 0x97, 0x45, 0x23, 0x10, 0x00, 0x03, 0x02})}, kData, {}},
      {"OTP_Read", [](auto& u, uint8_t* o) { return u.OTP_Read(kAddr, kLen, o); },
       {B({0x02, 0xD7, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"OTP_BlankCheck", [](auto& u, uint8_t* o) { return u.OTP_BlankCheck(kAddr, kLen, o); },
       {B({0x02, 0xD8, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"OTP_AllBlankCheck", [](auto& u, uint8_t* o) { return u.OTP_AllBlankCheck(kAddr, kLen, o); },
       {B({0x02, 0xDF, 0x45, 0x23, 0x08, 0x00, 0x10, 0x00})}, {}, Answer(16)},
      {"OTP_ReadProgramFailAdr", [](auto& u, uint8_t* o) { return u.OTP_ReadProgramFailAdr(kLen, o); },
       {B({0x02, 0xDC, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"DevQualify", [](auto& u, uint8_t*) { return u.DevQualify() == 0 ? 0 : -1; },  // the recorder has no magic
       {B({0x00, 0xD0, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00})}, {}, {}},
      {"OTPTestDec", [](auto& u, uint8_t* o) { return u.OTPTestDec(kAddr, kLen, o); },
       {B({0x02, 0xD9, 0x45, 0x23, 0x10, 0x00, 0x00, 0x00})}, {}, Answer(16)},
      {"OTPWriteTest", [](auto& u, uint8_t*) { return u.OTPWriteTest(kAddr, 0x0203, kLen, kData.data()); },
       {B({0x02, 0x9A, 0x45, 0x23, 0x10, 0x00, 0x03, 0x02})}, kData, {}},
      // Long transfers: pieces of 0x8000 while 0x10000 or more remain.
      {"I2C_EEP8_Erase long", [](auto& u, uint8_t*) { return u.I2C_EEP8_Erase(0x10010); },
       {B({0x02, 0x8B, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}), B({0x02, 0x8B, 0x00, 0x80, 0x10, 0x80, 0x00, 0x00})},
       Bytes(0x10010, 0xFF), {}},
      {"WriteMem long", [](auto& u, uint8_t*) {
         // 0x10008 bytes is at least 0x10000, so a 0x8000 piece goes first. The 0x8008 bytes left
         // are below 0x10000 and go as one piece at 0xF000 + 0x8000 = 0x17000. Its low word 0x7000
         // and length 0x8008 fill the second block.
         Bytes data(0x10008, 0x3C);
         return u.WriteMem(0xF000, 0x10008, data.data(), nullptr, nullptr);
       },
       {B({0x00, 0x82, 0x00, 0xF0, 0x00, 0x80, 0x00, 0x00}), B({0x00, 0x82, 0x00, 0x70, 0x08, 0x80, 0x00, 0x00})},
       Bytes(0x10008, 0x3C), {}},
  };

  for (const auto& g : table) {
    SCOPED_TRACE(g.name);
    // Every row runs on a new RecordingUnit, so the block and data counters start at zero and
    // nothing fails.
    RecordingUnit unit;
    // Pre-filled with 0xEE so that bytes a read writes beyond what it returns are caught; 128
    // covers the longest read in the table, 70 bytes.
    Bytes out(128, 0xEE);
    EXPECT_EQ(g.run(unit, out.data()), 0);
    EXPECT_EQ(unit.blocks, g.blocks);
    EXPECT_EQ(unit.sent, g.sent);
    // Only the first received.size() bytes are compared; the byte after them is checked
    // separately.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + g.received.size()), g.received);
    EXPECT_EQ(out[g.received.size()], 0xEE) << "a read hands back more than asked";
  }
  // Over the whole table exactly one trace line is expected; the other successful commands trace
  // nothing.
  EXPECT_TRUE(Traces().size() == 1 && Traces()[0] == "Not quindar device");
}

// The trace lines of each command: its qualified name when the lock cannot be
// had, its command text when the block fails, its data text when a data block
// fails (the second, or the only one).
struct TraceCase {
  const char* name;
  // Takes only the unit; reads go to the shared static buffer.
  std::function<int32_t(protocol::CExtUnitBase&)> run;
  // The text that follows "CExtUnitBase::" in the WAIT_FAILED line.
  const char* lockName;
  // The text that starts the trace line when the first command block fails. It need not be the
  // command's own name; ResetToNewCode, for example, traces the ResetToUpdateFW text.
  const char* commandText;
  const char* dataText;  // null: no data phase
  int dataBlock = 2;     // the data block that fails
};

// Each command runs up to three times on a new unit each time: without its lock, with its first
// command block failing, and, when it has a data phase, with one data block failing. Each run must
// fail and leave exactly one trace line. The number in a data text is where the failing block
// starts. ReadIMem at 0x100 failing in block 2 traces 0x108, and I2CGenRead at 0x1A5 traces 0xAD,
// the low byte 0xA5 plus 8.
TEST_F(ExtUnitCommands, EachCommandTracesItsOwnTexts) {
  // Static so that the captureless lambdas in the table can use it.
  static uint8_t buf[0x100];
  const std::vector<TraceCase> table = {
      {"GetDevStatus", [](auto& u) { return u.GetDevStatus(2, buf, 16); }, "GetDevStatus", "GetDevStatus SetCmd",
       "GetDevStatus GetData 0x3"},
      {"ResetToUpdateFW", [](auto& u) { return u.ResetToUpdateFW(1); }, "ResetToUpdateFW", "ResetToUpdateFW SetCmd",
       nullptr},
      {"ResetToNewCode", [](auto& u) { return u.ResetToNewCode(1); }, "ResetToNewCode", "ResetToUpdateFW SetCmd",
       nullptr},
      {"ResetToRom", [](auto& u) { return u.ResetToRom(); }, "ResetToRom", "ResetToRom SetCmd", nullptr},
      {"ReadIMem", [](auto& u) { return u.ReadIMem(0x100, 16, buf, nullptr, nullptr); }, "ReadIMem",
       "ReadIMem SetCmd", "ReadIMem GetData 0x108"},
      {"ReadMem", [](auto& u) { return u.ReadMem(0x100, 16, buf, nullptr, nullptr); }, "ReadMem", "ReadMem SetCmd",
       "ReadMem GetData 0x108"},
      {"WriteMem", [](auto& u) { return u.WriteMem(0x100, 16, buf, nullptr, nullptr); }, "WriteMem",
       "WriteMem SetCmd", "WriteMem SetData 0x108"},
      {"ReadCode", [](auto& u) { return u.ReadCode(0x100, 16, buf, nullptr, nullptr); }, "ReadCode",
       "ReadCode SetCmd", "ReadCode GetData 0x108"},
      {"ReadPhy", [](auto& u) { return u.ReadPhy(0x100, 2, buf); }, "ReadPhy", "ReadPhy SetCmd",
       "ReadPhy GetData 0x101"},
      {"WritePhy", [](auto& u) { return u.WritePhy(0x100, 2, buf); }, "WritePhy", "WritePhy SetCmd",
       "WritePhy SetData 0x101"},
      {"NorFlash_Erase", [](auto& u) { return u.NorFlash_Erase(); }, "NorFlash_Erase", "EraseFlash SetCmd", nullptr},
      {"NorFlash_Read", [](auto& u) { return u.NorFlash_Read(0x100, 16, buf, nullptr, nullptr); }, "NorFlash_Read",
       "NorFlash_Read SetCmd", "NorFlash_Read GetData 0x108"},
      {"NorFlash_Write", [](auto& u) { return u.NorFlash_Write(0x100, 16, buf, nullptr, nullptr); },
       "NorFlash_Write", "WriteFlash SetCmd", "NorFlash_Read SetData 0x108"},
      {"NorFlash_WriteTag", [](auto& u) { return u.NorFlash_WriteTag(); }, "NorFlash_WriteTag",
       "NorFlash_WriteTag SetCmd", nullptr},
      {"SPI_SF_ReadID", [](auto& u) { return u.SPI_SF_ReadID(buf); }, "SPI_SF_ReadID", "SPI_SF_ReadID SetCmd",
       "SPI_SF_ReadID GetData 0x0", 1},
      {"SPI_SF_Read", [](auto& u) { return u.SPI_SF_Read(0x100, 16, buf, 0, nullptr, nullptr); }, "SPI_SF_Read",
       "SPI_SF_Read SetCmd", "SPI_SF_Read GetData 0x108"},
      {"SPI_SF_Write", [](auto& u) { return u.SPI_SF_Write(0x100, 16, buf, nullptr, nullptr); }, "SPI_SF_Write",
       "SPI_SF_Write SetCmd", "SPI_SF_Read SetData 0x108"},
      {"SPI_SF_ReadSr", [](auto& u) { return u.SPI_SF_ReadSr(buf); }, "SPI_SF_ReadSr", "SPI_SF_ReadSr SetCmd",
       "SPI_SF_ReadSr GetData 0x0", 1},
      {"SPI_SF_WriteSr", [](auto& u) { return u.SPI_SF_WriteSr(1); }, "SPI_SF_WriteSr", "SPI_SF_WriteSr SetCmd",
       "SPI_SF_WriteSr GetData", 1},
      {"SPI_SF_EraseChip", [](auto& u) { return u.SPI_SF_EraseChip(0); }, "SPI_SF_EraseChip",
       "SPI_SF_EraseChip SetCmd", nullptr},
      {"SPI_SF_EraseSector", [](auto& u) { return u.SPI_SF_EraseSector(0, 0x1000); }, "SPI_SF_EraseSector",
       "SPI_SF_EraseSector SetCmd", nullptr},
      {"SPI_SF_WriteTag", [](auto& u) { return u.SPI_SF_WriteTag(); }, "SPI_SF_WriteTag", "SPI_SF_WriteTag SetCmd",
       nullptr},
      {"I2C_EEP8_Erase", [](auto& u) { return u.I2C_EEP8_Erase(16); }, "I2C_EEP8_Erase", "I2C_EEP8_Write SetCmd",
       "I2C_EEP8_Write SetData 0x8"},
      {"I2C_EEP8_Read", [](auto& u) { return u.I2C_EEP8_Read(0x100, 16, buf, nullptr, nullptr); }, "I2C_EEP8_Read",
       "I2C_EEP8_Read SetCmd", "I2C_EEP8_Read GetData 0x108"},
      {"I2C_EEP8_Write", [](auto& u) { return u.I2C_EEP8_Write(0x100, 16, buf, nullptr, nullptr); },
       "I2C_EEP8_Write", "I2C_EEP8_Write SetCmd", "I2C_EEP8_Write SetData 0x108"},
      {"I2C_EEP16_Erase", [](auto& u) { return u.I2C_EEP16_Erase(16); }, "I2C_EEP16_Erase", "I2C_EEP8_Write SetCmd",
       "I2C_EEP8_Write SetData 0x8"},
      {"I2C_EEP16_Read", [](auto& u) { return u.I2C_EEP16_Read(0x100, 16, buf, nullptr, nullptr); },
       "I2C_EEP16_Read", "I2C_EEP16_Read SetCmd", "I2C_EEP16_Read GetData 0x108"},
      {"I2C_EEP16_Write", [](auto& u) { return u.I2C_EEP16_Write(0x100, 16, buf, nullptr, nullptr); },
       "I2C_EEP16_Write", "I2C_EEP16_Write SetCmd", "I2C_EEP16_Write SetData 0x108"},
      {"I2CRead slave", [](auto& u) { return u.I2CRead(uint8_t{0x05}, 4u, buf); }, "I2CRead", "I2CRead SetCmd",
       "I2CRead GetData SlaveAddr=0x05", 1},
      {"I2CRead register", [](auto& u) { uint16_t v; return u.I2CRead(2u, 0x3010u, &v); }, "I2CRead",
       "I2CRead SetCmd", "I2CRead GetData 0x3010", 1},
      {"I2CWrite slave", [](auto& u) { return u.I2CWrite(uint8_t{0x05}, 4u, buf); }, "I2CWrite", "I2CWrite SetCmd",
       "I2CWrite SetData SlaveAddr=0x05", 1},
      {"I2CWrite register", [](auto& u) { return u.I2CWrite(2u, 0x3010u, uint16_t{1}); }, "I2CWrite",
       "I2CWrite SetCmd", "I2CWrite SetData 0x3010", 1},
      {"I2CGenRead", [](auto& u) { return u.I2CGenRead(0x1A5, 16, buf); }, "I2CGenRead", "I2CGenRead SetCmd",
       "I2CGenRead GetData 0xAD"},
      {"I2CGenWrite", [](auto& u) { return u.I2CGenWrite(0x1A5, 16, buf); }, "I2CGenWrite", "I2CGenWrite",
       "I2CGenWrite SetData 0xAD"},
      {"I2CRandomRead", [](auto& u) { return u.I2CRandomRead(0x05, 4, buf); }, "I2CRandomRead",
       "I2CRandomRead SetCmd", "I2CRandomRead GetData SlaveAddr=0x05", 1},
      {"I2CRandomWrite", [](auto& u) { return u.I2CRandomWrite(0x05, 4, buf); }, "I2CRandomWrite", "I2CRandomWrite",
       "I2CRandomWrite SetData SlaveAddr=0x05", 1},
      {"I2CSuperRead", [](auto& u) { return u.I2CSuperRead(0x50, 16, buf); }, "I2CSuperRead", "I2CSuperRead SetCmd",
       "I2CSuperRead GetData SlaveAddr=0x50"},
      {"I2CSuperWrite", [](auto& u) { return u.I2CSuperWrite(0x50, 16, buf); }, "I2CSuperWrite", "I2CSuperWrite",
       "I2CSuperWrite SetData SlaveAddr=0x50"},
      {"I2CLongRead", [](auto& u) { return u.I2CLongRead(1, 0x100, 16, buf, nullptr, nullptr); }, "I2CLongRead",
       "I2CLongRead SetCmd", "I2CLongRead GetData 0x108"},
      {"I2CLongWrite", [](auto& u) { return u.I2CLongWrite(1, 0x100, 0, 16, buf, nullptr, nullptr); },
       "I2CLongWrite", "I2CLongWrite SetCmd", "I2CLongWrite SetData 0x108"},
      {"OTP_Write", [](auto& u) { return u.OTP_Write(0x100, 16, 1, buf); }, "OTP_Write", "OTPWrite SetCmd",
       "OTPWrite SetData 0x8"},
      {"OTP_Read", [](auto& u) { return u.OTP_Read(0x100, 16, buf); }, "OTP_Read", "OTPRead SetCmd",
       "OTPRead GetData 0x8"},
      {"OTP_BlankCheck", [](auto& u) { return u.OTP_BlankCheck(0x100, 16, buf); }, "OTP_BlankCheck",
       "OTPBlankCheck SetCmd", "OTPBlankCheck GetData 0x8"},
      {"OTP_AllBlankCheck", [](auto& u) { return u.OTP_AllBlankCheck(0x100, 16, buf); }, "OTP_AllBlankCheck",
       "OTPAllBlankCheck SetCmd", "OTPAllBlankCheck GetData 0x8"},
      {"OTP_ReadProgramFailAdr", [](auto& u) { return u.OTP_ReadProgramFailAdr(16, buf); }, "OTP_ReadProgramFailAdr",
       "OTPPrgmFailAddr SetCmd", "OTPPrgmFailAddr GetData 0x8"},
      {"OTPTestDec", [](auto& u) { return u.OTPTestDec(0x100, 16, buf); }, "OTPTestDec", "OTPTestDec SetCmd",
       "OTPTestDec GetData 0x8"},
      {"OTPWriteTest", [](auto& u) { return u.OTPWriteTest(0x100, 1, 16, buf); }, "OTPWriteTest",
       "OTPWriteST SetCmd", "OTPWriteST SetData 0x8"},
      {"DevQualify", [](auto& u) { return u.DevQualify() ? 0 : 1; }, "DevQualify", "DevQualify SetCmd",
       "DevQualify GetData", 1},
  };

  // Trace texts are compared whole, newline included.
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    {
      RecordingUnit unit;
      // The lock is dropped before the call, so the command fails before sending anything.
      unit.DropLock();
      ClearTraces();
      EXPECT_NE(c.run(unit), 0) << "a command without its lock succeeded";
      // The lock failure is the only line traced, and it carries the CExtUnitBase:: qualified
      // name.
      EXPECT_EQ(Traces(), std::vector<std::string>{std::string("CExtUnitBase::") + c.lockName + " WAIT_FAILED\n"});
      // No block may go out without the lock.
      EXPECT_TRUE(unit.blocks.empty());
    }
    {
      RecordingUnit unit;
      // Fails the first command block, so the data phase is never reached.
      unit.failCommand = 1;
      ClearTraces();
      // Any nonzero result counts as a failure here; only the OTP test commands are held to a
      // negative one, in the next test.
      EXPECT_NE(c.run(unit), 0);
      EXPECT_EQ(Traces(), std::vector<std::string>{std::string(c.commandText) +
                                                   " error 8007001f, VCMD_STS_ERR_OUTRANGE\n"});
      // The failing block is followed by the abort block and nothing else.
      ASSERT_EQ(unit.blocks.size(), 2u);
      EXPECT_EQ(unit.blocks[1], protocol::kAbortBlock);
    }
    if (c.dataText) {
      RecordingUnit unit;
      // Rows whose command moves one data block use 1; the others fail the second block.
      unit.failData = c.dataBlock;
      ClearTraces();
      EXPECT_NE(c.run(unit), 0);
      // A data-block failure gives one line carrying the data text instead of the command text.
      EXPECT_EQ(Traces(), std::vector<std::string>{std::string(c.dataText) + " error 8007001f, VCMD_STS_ERR_OUTRANGE\n"});
    }
  }
}

// A failed OTP test command gives a negative result, also when its lock fails.
TEST_F(ExtUnitCommands, OtpTestCommandsFailNegative) {
  uint8_t buf[16] = {};
  RecordingUnit unit;
  unit.DropLock();
  // With the lock gone, both OTP test commands return a value below zero.
  EXPECT_LT(unit.OTPTestDec(0, 16, buf), 0);
  EXPECT_LT(unit.OTPWriteTest(0, 1, 16, buf), 0);
  RecordingUnit failing;
  failing.failCommand = 1;
  failing.failError = 5;  // a positive transport result
  // The positive transport result 5 still comes back as a negative value.
  EXPECT_LT(failing.OTPTestDec(0, 16, buf), 0);
}

}  // namespace
