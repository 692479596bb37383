// The configuration area of an image: reader (header with its leading
// special descriptors, descriptor by descriptor, the walk), writer (a new
// area built descriptor by descriptor), and the block layouts cut from an
// area for OTP and simulated-OTP storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/descriptor.h"

namespace image {

// One block for the OTP writer, with the kind number the writer expects
// (1 code-cache, 0 settings, 2 preset).
struct OtpBlock {
  int writerKind = 0;
  std::vector<uint8_t> bytes;
};

// Which buffer SplitOTPBlocks cuts: the main image knows code-cache and
// settings blocks; the second image buffer also a preset block.
enum class OtpSplitSource { MainImage, SecondImage };

// Block kinds asked of SplitOTPBlocks.
inline constexpr int kSplitCodeCache = 0;
inline constexpr int kSplitSettings = 1;
inline constexpr int kSplitPreset = 2;

class CDescArea {
 public:
  // No read takes more than this many bytes of an image.
  static constexpr size_t kMaxAreaBytes = 0x200000;
  static constexpr size_t kHeaderSize = 6;

  enum class WalkEnd { Clean, Corrupt, Stopped };
  // Called for every descriptor the walk meets with the record's offset from
  // the area start and its length; returning false stops the walk.
  using Visitor = std::function<bool(CDescriptor& d, size_t offset, size_t length)>;

  CDescArea();
  CDescArea(const CDescArea&) = delete;
  CDescArea& operator=(const CDescArea&) = delete;

  // ---- reader ----
  // Copies min(length, 2 MiB) bytes, puts the cursor behind the header and
  // reads the header once.
  const CDescGlobal* SetData(const uint8_t* bytes, size_t length);
  // What every user of the reader does: SetData, then the header read a
  // second time (it recounts the special descriptors already consumed).
  const CDescGlobal* Open(const uint8_t* bytes, size_t length);
  // Decodes the header and consumes the leading special descriptors; null
  // when there is no header to read.
  const CDescGlobal* ReadHeader();
  // The next descriptor, owned by the caller; null at the area end or when
  // the record cannot be framed within the copied bytes.
  std::unique_ptr<CDescriptor> GetNextDescriptor();
  // Steps over one record; 1 when it fitted the copied bytes.
  int SkipDescriptor();
  // Visits every descriptor until GetNextDescriptor gives none; records it
  // cannot decode are skipped while the header count says more are due.
  // Writes "Find descriptor 0x%02X\n" to the debug output for each.
  WalkEnd Walk(const Visitor& visit);

  bool HasHeader() const { return hasHeader_; }
  const CDescGlobal& Header() const { return header_; }
  int Remaining() const { return remaining_; }
  size_t CursorOffset() const { return cursor_; }
  size_t BufferLength() const { return area_.size(); }
  const uint8_t* AreaBytes() const { return area_.data(); }
  const std::vector<uint8_t>& CodeBlock() const { return code_; }

  uint8_t eepInfoPresent = 0, eepInfo = 0;
  uint16_t secondWord = 0, chipId = 0;
  uint8_t bankCopyInfoPresent = 0, bankCopyInfo = 0;
  uint8_t forceUpdateInfoPresent = 0, forceUpdateInfo = 0;

  // ---- writer ----
  // Starts a new area with the identity of a read one: header, HW/AP version
  // (chip identifier from the IC type), and the head records it had.
  void BeginArea(const CDescArea& source);
  // Writes d behind the cursor; 1 on success.
  int AddDescriptor(CDescriptor& d);
  // Copies the finished area (and its code block) to out; refuses unless
  // out has 128 bytes to spare.
  int GetConfigData(uint8_t* out, size_t size);
  uint16_t WrittenAreaLength() const { return header_.areaLength; }
  // Bytes of the code blocks queued behind the descriptors.
  uint16_t CodeBlockLength() const;

  // ---- blocks ----
  // Rearranges a 16 KiB image into the simulated-OTP block layout; 1 done,
  // 0 when the area is missing, corrupt or does not fit.
  int SplitSimulatedOTP(std::vector<uint8_t>& image);
  // Builds one OTP block from the area at the start of `image`: 1 built,
  // 2 nothing to build, 0 failure.
  int SplitOTPBlocks(const uint8_t* image, size_t length, OtpSplitSource source, int kind, OtpBlock& out);

  // The chip identifier a rewritten area carries for an IC type (0: none).
  static uint16_t ChipIdForIcType(uint8_t icType);

 private:
  // Consumes one special head record of `type` and length 3.
  void ConsumeByteInfo(uint8_t type, int& consumed, uint8_t& present, uint8_t& value);
  bool Room(size_t n);

  std::vector<uint8_t> area_;  // the area copy (reader) or the area being built (writer)
  size_t cursor_ = 0;
  bool hasHeader_ = false;
  CDescGlobal header_;
  int remaining_ = 0;
  std::vector<uint8_t> code_;  // code block found by the reader or queued by the writer
  // Reader: special descriptors consumed. Writer: consumedHWAP_ is unused and
  // codeOffsetField_ remembers where the code offset must be patched.
  int consumedHWAP_ = 0, consumedEEPInfo_ = 0, consumedBankCopy_ = 0, consumedForceUpdate_ = 0;
  long codeOffsetField_ = -1;
  // Writer: every code-information record added, with its code. Each block
  // is placed behind the list in order and its record's offset patched, so a
  // DSP code block survives a rewrite next to the vendor code block.
  struct QueuedCode {
    size_t offsetField;
    std::vector<uint8_t> code;
  };
  std::vector<QueuedCode> codeBlocks_;
};

}  // namespace image
