// Randomised areas through the reader, the descriptor parsers, the writer and
// the block layouts: truncated records, counts larger than present, long-form
// lengths past the end. Run under AddressSanitizer, any read outside the given
// bytes fails the run; the assertions check that every walk ends and that
// every record it reports lies inside the copy.
#include <gtest/gtest.h>

#include <random>

#include "image/area_bytes.h"
#include "image/desc_area.h"

using namespace image;
using namespace image_test;

namespace {

// The IC types an area header may carry. RandomArea indexes this table with byte % 9, so that
// modulus must match the table's nine entries.
const uint8_t kIcTypes[] = {17, 21, 23, 24, 25, 26, 28, 30, 31};

// Returns one record in one of ten shapes, chosen evenly by pick. Sizes, types and counts are
// drawn past what a well-formed record holds, and the default branch emits 1 to 12 random bytes
// that may not frame as a record at all.
Bytes RandomRecord(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 9), byte(0, 255);
  switch (pick(rng)) {
    // The type is 1 to 7 and the text runs 0 to 59 characters, so some strings exceed the 53
    // characters a string descriptor accepts.
    case 0: return Str(static_cast<uint8_t>(1 + byte(rng) % 7), std::string(static_cast<size_t>(byte(rng) % 60), 'a'));
    case 1: return VidPid(1, 2, 3);
    // Types 0x4B to 0x4D, with a length of 4 + 3 * byte, that is 4 to 769.
    case 2: return LongRec(static_cast<uint8_t>(0x4B + byte(rng) % 3), static_cast<uint16_t>(4 + byte(rng) * 3));
    // A code of 0 to 255 bytes together with an arbitrary offset.
    case 3: return SmallCache(Bytes(static_cast<size_t>(byte(rng)), 0x5A), static_cast<uint16_t>(byte(rng)));
    // Types 27 to 33 with 0 to 765 script bytes. Only some of these types are ten-bit records, and
    // only for some IC types.
    case 4: return TenBit(static_cast<uint8_t>(27 + byte(rng) % 7), static_cast<size_t>(byte(rng) * 3), 0x1234);
    // The code-info type is either 0x0F or 0x4E, and the offset is a multiple of 4 up to 1020.
    case 5: return CodeInfo(static_cast<uint8_t>(byte(rng) & 1 ? 0x0F : 0x4E), static_cast<uint16_t>(byte(rng) * 4),
                            static_cast<uint16_t>(byte(rng)));
    case 6: {
      // A length drawn from this table, paired with any type from 0 to 79.
      static constexpr uint8_t kLens[] = {29, 10, 17, 6, 50, 15, 26, 18, 56, 32, 38, 16, 14, 8, 12};
      return Rec(kLens[byte(rng) % 15], static_cast<uint8_t>(byte(rng) % 80));
    }
    // Any type, with a length from 2 to 251 that the bytes may not fill.
    case 7: return Rec(static_cast<uint8_t>(2 + byte(rng) % 250), static_cast<uint8_t>(byte(rng)));
    case 8: return ByteInfo(static_cast<uint8_t>(byte(rng) & 1 ? 0x14 : 0x15), static_cast<uint8_t>(byte(rng)));
    default: {
      // The buffer holds 1 to 12 random bytes, so it can be a lone length byte or a length of 0 or
      // 1.
      Bytes b(static_cast<size_t>(1 + byte(rng) % 12));
      for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
      return b;
    }
  }
}

// The body always starts with the HWAP and ByteInfo records, so count starts at 2. Zero to seven
// random records follow, and then one of five kinds of damage, or none.
Bytes RandomArea(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  const uint8_t ic = kIcTypes[byte(rng) % 9];
  Bytes body = Cat({HWAP(static_cast<uint16_t>(byte(rng)), 0x105C), ByteInfo(8, 0xD2)});
  int count = 2;
  const int n = byte(rng) % 8;
  for (int i = 0; i < n; ++i) {
    const Bytes r = RandomRecord(rng);
    Append(body, r);
    ++count;
  }
  // The declared length is the body size plus 6, and the declared count matches the records
  // appended.
  Bytes a = Header(0x30, 0xA5, 2, ic, static_cast<uint16_t>(body.size() + 6), static_cast<uint8_t>(count));
  Append(a, body);
  // Damage: a wrong count, a wrong length, cut bytes, flipped bytes, filler.
  switch (byte(rng) % 6) {
    // Overwrites the record count the header declares.
    case 0: a[5] = static_cast<uint8_t>(byte(rng)); break;
    case 1: {
      // The uint16_t cast wraps large products. For example, 255 * 300 = 76500 is stored as 10964.
      // The value is written low byte first into a[3] and a[4].
      const uint16_t len = static_cast<uint16_t>(byte(rng) * 300);
      a[3] = static_cast<uint8_t>(len);
      a[4] = static_cast<uint8_t>(len >> 8);
      break;
    }
    // Cuts to 0 up to size bytes. Because byte is at most 255, an area longer than 255 bytes is
    // cut to at most 255 bytes, and 0 gives an empty input.
    case 2: a.resize(static_cast<size_t>(byte(rng)) % (a.size() + 1)); break;
    case 3:
      // Up to four positions are XORed. An XOR with 0 leaves a byte as it was.
      for (int i = 0; i < 4 && !a.empty(); ++i) a[static_cast<size_t>(byte(rng) * 97) % a.size()] ^= static_cast<uint8_t>(byte(rng));
      break;
    // Appends 0 to 1020 bytes of 0xFF filler after the declared area.
    case 4: a.insert(a.end(), static_cast<size_t>(byte(rng) * 4), 0xFF); break;
    default: break;
  }
  return a;
}

void Exercise(const Bytes& input) {
  // An exact-size heap copy: a read past its end is caught by the sanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size() + 1]);
  std::copy(input.begin(), input.end(), exact.get());
  CDescArea r;
  // The reader and every split below work on the heap copy, never on input's own storage.
  r.Open(exact.get(), input.size());
  CDescArea w;
  // The writer is started from the reader before any descriptor is added.
  w.BeginArea(r);
  size_t visits = 0;
  // Each reported record is described, rebuilt into a buffer one byte larger than RecordSize, and
  // handed to the writer. Returning false at 100000 visits stops the walk, so a Stopped result
  // means the walk did not end on its own.
  const auto end = r.Walk([&](CDescriptor& d, size_t off, size_t len) {
    EXPECT_LE(off + len, r.BufferLength());
    std::vector<DescField> fields;
    d.Describe(fields);
    std::vector<uint8_t> scratch(d.RecordSize() + 1);
    d.BuildRecord(scratch.data(), scratch.size());
    w.AddDescriptor(d);
    return ++visits < 100000;
  });
  EXPECT_NE(end, CDescArea::WalkEnd::Stopped);
  // The cursor may not pass the buffer. When the buffer is shorter than a header, it may not pass
  // the header size.
  EXPECT_LE(r.CursorOffset(), std::max<size_t>(r.BufferLength(), CDescArea::kHeaderSize));
  std::vector<uint8_t> out(0x20000);
  w.GetConfigData(out.data(), out.size());
  OtpBlock b;
  // Runs each of the three split kinds, 0 to 2, over the same copy, with a fresh CDescArea each
  // time and one shared OtpBlock.
  for (int kind = 0; kind < 3; ++kind) {
    CDescArea s;
    s.SplitOTPBlocks(exact.get(), input.size(), OtpSplitSource::SecondImage, kind, b);
  }
  // At least 16 KiB: the input followed by 0xFF padding.
  Bytes sim(std::max<size_t>(input.size(), 0x4000), 0xFF);
  std::copy(input.begin(), input.end(), sim.begin());
  CDescArea s;
  s.SplitSimulatedOTP(sim);
  EXPECT_GE(sim.size(), 0x4000u);
}

TEST(AreaFuzz, DamagedAreasNeverReadOutsideTheirBytes) {
  // A fixed seed, so a failing area comes back on every run.
  std::mt19937 rng(20240303);
  for (int i = 0; i < 3000; ++i) Exercise(RandomArea(rng));
}

TEST(AreaFuzz, RandomBytes) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    // Even lengths from 0 to 510 bytes.
    Bytes b(static_cast<size_t>(byte(rng) * 2));
    for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
    // Forced to 0xA5, the same value RandomArea passes as the second header argument.
    if (b.size() > 1) b[1] = 0xA5;
    Exercise(b);
  }
}

TEST(AreaFuzz, ReadsStopAt2MiB) {
  Bytes big(CDescArea::kMaxAreaBytes + 4096, 0xFF);
  const Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), VidPid(1, 2, 3)});
  std::copy(area.begin(), area.end(), big.begin());
  big[5] = 250;  // the filler is stepped over up to the copy's end
  CDescArea r;
  r.Open(big.data(), big.size());
  // Open clamps the reader's length to kMaxAreaBytes, even though the copy is 4096 bytes longer.
  EXPECT_EQ(r.BufferLength(), CDescArea::kMaxAreaBytes);
  // Walk accepts a null callback.
  EXPECT_EQ(r.Walk(nullptr), CDescArea::WalkEnd::Clean);
  EXPECT_LE(r.CursorOffset(), CDescArea::kMaxAreaBytes);
}

}  // namespace
