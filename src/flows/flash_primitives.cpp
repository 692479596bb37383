// SPI flash primitives: write-protect pins and status register, erase, chunk
// write, sampled empty check, read-back.
#include "flows/storage_primitives.h"

#include <algorithm>
#include <cstring>

#include "core/status.h"
#include "flows/env.h"
#include "flows/progress.h"
#include "platform/clock.h"

namespace flows {

namespace {
// Settle time between switching the write-protect probe on and sampling its result.
inline constexpr uint32_t kWpProbeWaitMs = 5;
// Erase timeout used when the configuration gives no EraseTimeOut value; it is passed to the
// whole-chip erase command.
inline constexpr uint32_t kDefaultEraseTimeout = 150000;
}  // namespace

// Assembles the four register bytes most significant first, so bytes 00 01 00 00 give a base of
// 0x00010000.
uint32_t CMpFlow2::ReadFlashBase() {
  uint8_t b[4] = {0, 0, 0, 0};
  Cmd_ReadMem(kRegFlashBase, 4, b);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

// Only ChipInfo 30 reads a base from the chip; every other kind maps image offsets from base 0.
uint32_t CMpFlow2::MappedBase(uint8_t chipInfo) { return chipInfo == 30 ? ReadFlashBase() : 0; }

// The probe is switched off again before its sample is judged, so it is left off whatever the
// result.
bool CMpFlow2::ProbeDualWp() {
  Cmd_WriteByte(kRegWpProbe, kWpProbeOn);
  platform::Sleep(kWpProbeWaitMs);
  uint8_t v = 0;
  Cmd_ReadByte(kRegWpProbeRead, v);
  Cmd_WriteByte(kRegWpProbe, kWpProbeOff);
  return IsDualWpProbeValue(v);
}

// Both registers are read first so that only the pin's mask bits change: regA always gets them
// set, regB gets them set to release the pin or cleared to hold it. Any failed read or write
// returns false.
bool CMpFlow2::DriveWpPin(const WpPin& pin, bool release) {
  uint8_t a = 0, b = 0;
  if (!Cmd_ReadByte(pin.regA, a) || !Cmd_ReadByte(pin.regB, b)) return false;
  uint8_t newB = release ? static_cast<uint8_t>(b | pin.mask) : static_cast<uint8_t>(b & ~pin.mask);
  return Cmd_WriteByte(pin.regA, static_cast<uint8_t>(a | pin.mask)) && Cmd_WriteByte(pin.regB, newB);
}

// Polls the status register until bit 0 clears: 1 when it does, 0 when kSrPolls polls find it
// still set, -1 when a status read fails. The timeout is checked before the read result.
int CMpFlow2::PollSrIdle() {
  uint8_t sr = 0;
  bool ok = Cmd_SpiReadSr(sr);
  uint32_t polls = 0;
  while (ok && (sr & 0x01) != 0 && polls < kSrPolls) {
    diag::DebugTrace("Waiting for SPI_SF_WriteSr\n");
    platform::Sleep(kSrPollGapMs);
    ok = Cmd_SpiReadSr(sr);
    ++polls;
  }
  if (polls >= kSrPolls) return 0;
  return ok ? 1 : -1;
}

// Two-pin chips release pin 1 only when the probe detects it, and pin 2 always; every pass
// releases its pin and then writes the unprotect status. A failed pin drive or status write stops
// at once with 0.
int CMpFlow2::MP_DisableSPIWriteProtect() {
  ChipFamilyCode c = ReadChipFamily();
  std::vector<WpPin> passes;
  if (NeedsDualWpProbe(c)) {
    if (ProbeDualWp()) passes.push_back(kDualWpPin1);
    passes.push_back(kDualWpPin2);
  } else {
    passes.push_back(WpPinFor(c));
  }
  int poll = 1;
  for (const WpPin& pin : passes) {
    if (!DriveWpPin(pin, true)) return 0;
    if (!Cmd_SpiWriteSr(kSrUnprotect)) return 0;
    poll = PollSrIdle();  // only the last pass is judged
  }
  if (poll == 0) {
    diag::DebugTrace("Waiting Time Out\n");
    diag::DebugTrace("Waiting for failed\n");
    return 0;
  }
  if (poll < 0) {
    diag::DebugTrace("Waiting for failed\n");
    return 0;
  }
  return 1;
}

// A chip whose probe detects two pins returns 1 without touching pin or status. Otherwise the pin
// is held and the protect status written, with no busy poll afterwards.
int CMpFlow2::MP_EnableSPIWriteProtect() {
  ChipFamilyCode c = ReadChipFamily();
  WpPin pin = WpPinFor(c);
  if (NeedsDualWpProbe(c)) {
    if (ProbeDualWp()) return 1;  // a two-pin chip stays released
    pin = kDualWpPin2;
  }
  if (!DriveWpPin(pin, false)) return 0;
  if (!Cmd_SpiWriteSr(kSrProtect)) {
    diag::DebugTrace("Waiting for failed\n");
    return 0;
  }
  return 1;
}

int CMpFlow2::MP_EraseSPIFlash(uint8_t mode, uint32_t size) {
  uint32_t timeout = static_cast<uint32_t>(ConfigInt("EraseTimeOut", static_cast<int32_t>(kDefaultEraseTimeout)));
  uint32_t commandTime = static_cast<uint32_t>(ConfigInt("EraseCommandTime", 0));
  PostStep(core::status::kErasing);
  // A stop still waits the command time and posts progress 5, but returns 0 so that the caller can
  // abandon the flow.
  if (StopRequested()) {
    platform::Sleep(commandTime);
    PostProgress(5);
    return 0;
  }
  uint8_t chipInfo = CatalogueChipInfo();
  bool ok = false;
  if (mode != 0) {
    ok = Cmd_SpiEraseChip(timeout);
  } else if (chipInfo == 23) {
    // A single 64 KiB block erase at address kBlock64K.
    ok = Cmd_SpiEraseSectorWait(kBlock64K, kBlock64K, 0);
  } else if (chipInfo == 26) {
    // Block count comes from size and the erases start at address size, e.g. size 0x20000 gives
    // two blocks, at 0x20000 and 0x30000.
    uint32_t blocks = size >> 16;
    ok = blocks != 0;  // below 64 KiB nothing is sent and the command counts as failed
    for (uint32_t i = 0; i < blocks && ok; ++i) ok = Cmd_SpiEraseSectorWait(size + i * kBlock64K, kBlock64K, 1);
  } else if (chipInfo == 30) {
    uint8_t r = 0;
    Cmd_ReadByte(kRegEraseMode, r);
    // The single-block erase goes where this kind keeps its code: its base.
    ok = (r & 0x80) != 0 ? Cmd_SpiEraseSectorWait(ReadFlashBase(), kBlock64K, 0) : Cmd_SpiEraseChip(timeout);
  } else {
    ok = Cmd_SpiEraseChip(timeout);
  }
  // A failed erase command is not judged here: the empty check or the verify
  // of the calling flow catches an erase that did nothing.
  platform::Sleep(ok ? commandTime : kEraseFailWaitMs);
  PostProgress(5);
  return 1;
}

int CMpFlow2::MP_WriteSPIFlashCode(const uint8_t* image, uint32_t len) {
  uint8_t chipInfo = CatalogueChipInfo();
  uint32_t base = MappedBase(chipInfo);
  PostStep(core::status::kDownload);
  // An empty image counts as a failed write.
  if (len == 0) return 0;
  for (uint32_t o = 0; o < len; o += kFlashChunk) {
    if (StopRequested()) return 0;
    uint32_t n = std::min(kFlashChunk, len - o);
    if (!Cmd_SpiWrite(MapFlashAddress(chipInfo, len, base, o), n, image + o)) return 0;
    PostProgress(ChunkProgress(35, 30, o + n, len));
  }
  return 1;
}

// Returns 1 only when every byte read is 0xFF; the bytes stay in buffer for the caller to inspect.
// A stop ends the reads early but the whole buffer is still judged.
int CMpFlow2::MP_CheckSPIFlashEmpty(uint8_t* buffer, uint32_t len) {
  diag::TraceScope trace("CMpFlow2::MP_CheckSPIFlashEmpty");
  uint8_t chipInfo = CatalogueChipInfo();
  uint32_t base = MappedBase(chipInfo);
  PostStep(core::status::kCheckEmpty);
  for (uint32_t o = 0; o < len; o += kFlashChunk) {
    if (StopRequested()) break;
    uint32_t n = std::min(kFlashChunk, len - o);
    // Every chunk is read: the read-back skips the image's 0xFF chunks, so
    // an erase that left anything behind must show here or nowhere.
    if (!Cmd_SpiRead(MapFlashAddress(chipInfo, len, base, o), n, buffer + o)) {
      diag::TraceText(trace, "----------------: ");
      diag::TraceText(trace, "Read Flash Code Fail\n");
      return 0;
    }
    PostProgress(ChunkProgress(5, 30, o + n, len));
  }
  // With len 0 nothing is read and all_of is true, so the check reports empty.
  return std::all_of(buffer, buffer + len, [](uint8_t b) { return b == 0xFF; }) ? 1 : 0;
}

// For unmapped chips buffer must hold the image on entry, since its 0xFF chunks are skipped and
// left as they are; mapped chips read every chunk. An empty length returns 0.
int CMpFlow2::MP_ReadSPIFlashCode(uint8_t* buffer, uint32_t len) {
  uint8_t chipInfo = CatalogueChipInfo();
  uint32_t base = MappedBase(chipInfo);
  PostStep(core::status::kVerify);
  if (len == 0) return 0;
  for (uint32_t o = 0; o < len; o += kFlashChunk) {
    if (StopRequested()) return 0;
    uint32_t n = std::min(kFlashChunk, len - o);
    bool read = true;
    if (!IsMappedChip(chipInfo)) {
      // The writer skipped a chunk of the image that is all 0xFF; so does the read-back.
      read = !std::all_of(buffer + o, buffer + o + n, [](uint8_t b) { return b == 0xFF; });
    }
    if (read && !Cmd_SpiRead(MapFlashAddress(chipInfo, len, base, o), n, buffer + o)) return 0;
    PostProgress(ChunkProgress(65, 30, o + n, len));
  }
  return 1;
}

int CMpFlow2::MP_ReadSPIFlash(uint8_t* buffer, uint32_t len) { return ReadSPIFlashChunks(buffer, len, false); }

int CMpFlow2::MP_ReadSPIFlashMapped(uint8_t* buffer, uint32_t len) { return ReadSPIFlashChunks(buffer, len, true); }

// Unmapped reads pass ChipInfo 0 and base 0, so chunks come from raw flash offsets; mapped reads
// use the catalogue kind and its base, as the writer does.
int CMpFlow2::ReadSPIFlashChunks(uint8_t* buffer, uint32_t len, bool mapped) {
  const uint8_t chipInfo = mapped ? CatalogueChipInfo() : 0;
  const uint32_t base = mapped ? MappedBase(chipInfo) : 0;
  PostStep(core::status::kRead);
  if (len == 0) return 0;
  for (uint32_t o = 0; o < len; o += kFlashChunk) {
    if (StopRequested()) return 0;
    uint32_t n = std::min(kFlashChunk, len - o);
    if (!Cmd_SpiRead(MapFlashAddress(chipInfo, len, base, o), n, buffer + o)) return 0;
    PostProgress(ChunkProgress(10, 80, o + n, len));
  }
  return 1;
}

}  // namespace flows
