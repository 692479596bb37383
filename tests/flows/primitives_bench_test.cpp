// The flash primitives' edge cases on the bench: the empty check,
// chunks of 0xFF neither written nor read back, the erase choices by kind.
#include "core/status.h"
#include "flows/env.h"
#include "flows_bench.h"

namespace flows_test {
namespace {

class Primitives : public FlowsBench {
 protected:
  flows::CDevFlow* Open(const std::string& model) {
    Add(Device(model, sim::StorageKind::Flash));
    Install();
    flows::CDevFlow* p = OpenProgrammer(core::StorageKind::FLASH);
    if (p) p->MP_OpenRomDevice();
    return p;
  }
};

// Every chunk is read: the read-back skips the image's blank chunks, so
// what an erase left there shows here or nowhere.
TEST_F(Primitives, EmptyCheckReadsEveryChunk) {
  flows::CDevFlow* p = Open("QM820");
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> buf(0x8000);
  EXPECT_EQ(p->MP_CheckSPIFlashEmpty(buf.data(), 0x8000), 1);
  Storage(0)[0x7FFF] = 0x7F;  // the last byte of the last chunk
  EXPECT_EQ(p->MP_CheckSPIFlashEmpty(buf.data(), 0x8000), 0);
  Storage(0)[0x7FFF] = 0xFF;
  Storage(0)[0x1000] = 0x00;  // a chunk the check once left out
  EXPECT_EQ(p->MP_CheckSPIFlashEmpty(buf.data(), 0x8000), 0);
  EXPECT_EQ(p->MP_CheckSPIFlashEmpty(buf.data(), 0), 1);
  EXPECT_NE(ReadLog().find("CMpFlow2::MP_CheckSPIFlashEmpty:> START --->>>"), std::string::npos);
}

TEST_F(Primitives, AllFFChunksAreNeitherWrittenNorReadBack) {
  flows::CDevFlow* p = Open("QM820");
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> img(0x3000, 0xFF);
  img[0x10] = 1;
  img[0x2FFF] = 2;
  auto writes = std::make_shared<std::vector<uint32_t>>();
  auto reads = std::make_shared<std::vector<uint32_t>>();
  SetHook([writes, reads](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (IsSpiWrite(c)) writes->push_back(c.addr);
    if (IsSpiRead(c)) reads->push_back(c.addr);
    return std::nullopt;
  });
  ASSERT_EQ(p->MP_DisableSPIWriteProtect(), 1);
  ASSERT_EQ(p->MP_WriteSPIFlashCode(img.data(), 0x3000), 1);
  EXPECT_EQ(*writes, (std::vector<uint32_t>{0x0000, 0x2000}));
  std::vector<uint8_t> back = img;
  ASSERT_EQ(p->MP_ReadSPIFlashCode(back.data(), 0x3000), 1);
  EXPECT_EQ(*reads, (std::vector<uint32_t>{0x0000, 0x2000}));
  EXPECT_EQ(back, img);
  EXPECT_EQ(p->MP_WriteSPIFlashCode(img.data(), 0), 0);
  EXPECT_EQ(p->MP_ReadSPIFlashCode(back.data(), 0), 0);
}

TEST_F(Primitives, EraseOfKind26BelowOneBlockSendsNothing) {
  flows::CDevFlow* p = Open("QM880");
  ASSERT_NE(p, nullptr);
  auto erases = std::make_shared<int>(0);
  SetHook([erases](const WireCommand& c) -> std::optional<usb::TransferOutcome> {
    if (c.isCommand && c.vendor && (c.op == 0x32 || c.op == 0x33 || c.op == 0x35)) ++*erases;
    return std::nullopt;
  });
  uint64_t start = clock_->NowMs();
  EXPECT_EQ(p->MP_EraseSPIFlash(0, 0x8000), 1);
  EXPECT_EQ(*erases, 0);
  EXPECT_GE(clock_->NowMs() - start, 6000u);
  // A whole block above the image erases 0x10000..0x1FFFF.
  Storage(0)[0x10000] = 0;
  Storage(0)[0x0000] = 0;
  EXPECT_EQ(p->MP_EraseSPIFlash(0, 0x10000), 1);
  EXPECT_EQ(*erases, 1);
  EXPECT_EQ(Storage(0)[0x10000], 0xFF);
  EXPECT_EQ(Storage(0)[0x0000], 0x00);
  EXPECT_EQ(Codes(core::UM_STEP).front(), 41719u);
}

}  // namespace
}  // namespace flows_test
