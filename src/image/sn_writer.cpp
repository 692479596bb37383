// Serial-number patching of the configuration area.
#include "image/sn_writer.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "diag/log.h"
#include "image/desc_area.h"

namespace image {

namespace {

// Written over the area's first byte when the area is not at offset 0, replacing the storage code
// the writer produced.
constexpr uint8_t kRewrittenStorageType = 0x55;

// A string descriptor carrying the serial number in place of `d`. A record
// the reader could not decode as a string is replaced by a fresh one.
std::unique_ptr<CDescString> WithSerial(CDescriptor& d, uint8_t targetType) {
  // The text is not set here. Only the old descriptor's DescType carries over, and only when it
  // decoded as a string.
  auto s = std::make_unique<CDescString>(targetType);
  if (auto* old = dynamic_cast<CDescString*>(&d)) s->SetDescType(old->DescType());
  return s;
}

bool InSerialAlphabet(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == ':' || c == '/' || c == '+';
}

}  // namespace

// The checks run in order: empty, then length, then characters. With snFunction, a 48-byte text
// counts as 49 and is TooLong. A dash is rejected when the next character folds to 'f' or 'r', so
// "A-F1" fails while a trailing dash passes.
SerialProblem CheckSerialNumber(const std::string& ansi, bool snFunction) {
  if (ansi.empty()) return SerialProblem::Empty;
  if (ansi.size() + (snFunction ? 1 : 0) > kMaxSerialBytes) return SerialProblem::TooLong;
  for (size_t i = 0; i < ansi.size(); ++i) {
    const auto c = static_cast<unsigned char>(ansi[i]);
    // Bytes at or above 0x80 are refused before the alphabet test, so no locale can admit them.
    if (c >= 0x80 || !InSerialAlphabet(c)) return SerialProblem::BadCharacter;
    if (c == '-' && i + 1 < ansi.size()) {
      const int next = std::tolower(static_cast<unsigned char>(ansi[i + 1]));
      if (next == 'f' || next == 'r') return SerialProblem::BadCharacter;
    }
  }
  return SerialProblem::None;
}

const char* SerialProblemText(SerialProblem p) {
  switch (p) {
    case SerialProblem::None: return "";
    case SerialProblem::Empty: return "No serial number";
    case SerialProblem::TooLong: return "Serial number too long (at most 48 bytes)";
    case SerialProblem::BadCharacter: return "Serial number holds a character it may not hold";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// Returns 1 on success and 0 on any failure, and the image is untouched on 0. The walk copies
// every descriptor into the writer and puts the serial in place of each one of the target type.
// Any refusal stops the walk at once.
int WriteSNDescriptor(std::vector<uint8_t>& image, const std::string& serial, uint8_t targetType,
                      const SNTarget& target, uint32_t& writtenAreaLength) {
  const size_t n = image.size();
  const size_t ca = target.configAddress;
  if (n <= ca) return 0;

  std::string text = serial;
  // The prefix becomes part of the text, so it counts toward the 48-byte limit.
  if (targetType == kTypeStringSN && target.snFunction) text.insert(text.begin(), kSNFunctionPrefix);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());

  CDescArea reader;
  reader.Open(image.data() + ca, std::min(n - ca, CDescArea::kMaxAreaBytes));
  CDescArea writer;
  writer.BeginArea(reader);

  bool placed = false;
  bool failed = false;
  const auto end = reader.Walk([&](CDescriptor& d, size_t, size_t) {
    if (d.Type() == targetType) {
      std::unique_ptr<CDescString> s = WithSerial(d, targetType);
      diag::DebugTrace("|----- DescType length: %d\n |-----string length: %d\n", static_cast<int>(text.size() + 2),
                       static_cast<int>(text.size()));
      if (text.size() > kMaxSerialBytes || !s->SetString(bytes, text.size())) {
        diag::DebugTrace("SetString failed\r\n");
        failed = true;
        return false;
      }
      if (!writer.AddDescriptor(*s)) {
        diag::DebugTrace("Add SN Descriptor failed\r\n");
        failed = true;
        return false;
      }
      placed = true;
      return true;
    }
    if (!writer.AddDescriptor(d)) {
      diag::DebugTrace("Add SN Descriptor failed\r\n");
      failed = true;
      return false;
    }
    return true;
  });
  if (failed) return 0;
  if (end == CDescArea::WalkEnd::Corrupt) {
    diag::DebugTrace("Config file corrupted\r\n");
    return 0;
  }

  // When no descriptor of the target type exists, the serial is appended after all the copied
  // ones.
  if (!placed) {
    CDescString s(targetType);
    diag::DebugTrace("|----- SN length: %d\n |-----string length: %d\n", static_cast<int>(text.size() + 2),
                     static_cast<int>(text.size()));
    if (text.size() > kMaxSerialBytes || !s.SetString(bytes, text.size())) {
      diag::DebugTrace("set serial number string failed\r\n");
      return 0;
    }
    if (!writer.AddDescriptor(s)) {
      diag::DebugTrace("Add SN Descriptor failed\r\n");
      return 0;
    }
  }

  // The rewritten area goes to a fresh copy; the image is replaced only once
  // everything has succeeded. An image shorter than the configuration region
  // gives the area only the bytes it has.
  std::vector<uint8_t> out(n, 0xFF);
  // For example, a 0x10000-byte image with the area at 0xF000 and a configSize of 0x2000 gives the
  // area 0x1000 bytes.
  const size_t areaRoom = std::min<size_t>(target.configSize, n - ca);
  if (!writer.GetConfigData(out.data() + ca, areaRoom)) {
    diag::DebugTrace("GetConfigData failed\r\n");
    return 0;
  }
  // Set only on this path, since no failure return follows.
  writtenAreaLength = static_cast<uint32_t>(writer.WrittenAreaLength()) + writer.CodeBlockLength();

  // Bytes before the area come from the old image. Past the written area, the fresh copy stays
  // 0xFF.
  std::copy(image.begin(), image.begin() + static_cast<long>(ca), out.begin());
  // An area at offset 0 keeps the writer's storage byte and gets no tag.
  if (ca != 0) {
    out[ca] = kRewrittenStorageType;
    // The tag is written only when both of its bytes lie inside the image.
    if (target.tagAddress + 1 < n) {
      out[target.tagAddress] = 0x55;
      out[target.tagAddress + 1] = 0xAA;
    }
  }
  // Only bytes up to the end of the configuration region are copied back, so everything past it
  // keeps its old values. For example, an area at 0xE000 with a configSize of 0x1000 leaves 0xF000
  // onward alone.
  const size_t replaced = std::min<size_t>(ca + target.configSize, n);
  std::copy(out.begin(), out.begin() + static_cast<long>(replaced), image.begin());
  diag::DebugTrace("|----- DownLoad length: %d\n", static_cast<int>(n));
  return 1;
}

}  // namespace image
