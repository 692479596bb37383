// The configuration area reader, writer and block layouts.
#include <gtest/gtest.h>

#include "image/area_bytes.h"
#include "image/desc_area.h"

using namespace image;
using namespace image_test;

namespace {

// Collects the type of each record the walk hands to the callback, in walk order. The callback
// answers true every time, so only the area decides where the walk stops; `end` receives how it
// stopped.
std::vector<uint8_t> WalkTypes(CDescArea& a, CDescArea::WalkEnd* end = nullptr) {
  std::vector<uint8_t> types;
  auto e = a.Walk([&](CDescriptor& d, size_t, size_t) {
    types.push_back(d.Type());
    return true;
  });
  if (end) *end = e;
  return types;
}

// The HW/AP version, EEPROM info (type 8) and force-update info (0x15) records are taken into the
// reader's fields when the area is opened, so they no longer count as remaining and the walk
// yields only the string.
TEST(AreaHeader, SpecialDescriptorsAreConsumed) {
  const Bytes area = Area(0x30, 21, {HWAP(0x0840, 0x105C), ByteInfo(8, 0xD2), ByteInfo(0x15, 0x50), Str(1, "M")});
  CDescArea a;
  const CDescGlobal* h = a.Open(area.data(), area.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->storageType, 0x30);
  EXPECT_EQ(h->signature, 0xA5);
  EXPECT_EQ(h->icType, 21);
  EXPECT_EQ(h->partKind, 2);
  EXPECT_EQ(h->count, 4);
  EXPECT_EQ(a.Remaining(), 1);
  EXPECT_EQ(a.chipId, 0x0840);
  EXPECT_EQ(a.secondWord, 0x105C);
  EXPECT_EQ(a.eepInfoPresent, 1);
  EXPECT_EQ(a.eepInfo, 0xD2);
  EXPECT_EQ(a.forceUpdateInfoPresent, 1);
  EXPECT_EQ(a.forceUpdateInfo, 0x50);
  // 18 = 6 header bytes + 6 HW/AP + 3 + 3 for the two byte-info records, the first place the walk
  // reads from.
  EXPECT_EQ(a.CursorOffset(), 18u);
  CDescArea::WalkEnd end;
  EXPECT_EQ(WalkTypes(a, &end), std::vector<uint8_t>{1});
  EXPECT_EQ(end, CDescArea::WalkEnd::Clean);
}

// A 7-byte HW/AP record still gives both little-endian words (0x34,0x12 → 0x1234), but it is not
// consumed: it stays among the remaining records and the walk hands it over before the string.
TEST(AreaHeader, HWAPOfWrongLengthGivesWordsButIsNotConsumed) {
  Bytes odd = {7, 0x2F, 0x34, 0x12, 0x78, 0x56, 0x00};
  const Bytes area = Area(0x30, 21, {odd, Str(1, "M")});
  CDescArea a;
  a.Open(area.data(), area.size());
  EXPECT_EQ(a.chipId, 0x1234);
  EXPECT_EQ(a.secondWord, 0x5678);
  EXPECT_EQ(a.Remaining(), 2);
  EXPECT_EQ(WalkTypes(a), (std::vector<uint8_t>{0x2F, 1}));
}

// Type 0x14 is taken as bank-copy info only when the header's IC type is 25 or 26. For any other
// IC type it stays an ordinary record, and the walk hands it over.
TEST(AreaHeader, BankCopyInfoOnlyForIcTypes25And26) {
  for (uint8_t ic : {21, 24, 25, 26, 28}) {
    SCOPED_TRACE(ic);
    const Bytes area = Area(0x30, ic, {HWAP(0x0850, 1), ByteInfo(8, 1), ByteInfo(0x14, 0x5A), Str(1, "M")});
    CDescArea a;
    a.Open(area.data(), area.size());
    const bool recognised = ic == 25 || ic == 26;
    EXPECT_EQ(a.bankCopyInfoPresent, recognised ? 1 : 0);
    EXPECT_EQ(a.bankCopyInfo, recognised ? 0x5A : 0);
    EXPECT_EQ(WalkTypes(a), (recognised ? std::vector<uint8_t>{1} : std::vector<uint8_t>{0x14, 1}));
  }
}

// Three bytes cannot hold the 6-byte header. After a failed Open the reader gives no record, skips
// nothing, and a walk ends Clean without calling its callback, which is why a null callback is
// accepted here.
TEST(AreaHeader, TooShortForAHeader) {
  const Bytes bytes = {0x30, 0xA5, 0x10};
  CDescArea a;
  EXPECT_EQ(a.Open(bytes.data(), bytes.size()), nullptr);
  EXPECT_EQ(a.GetNextDescriptor(), nullptr);
  EXPECT_EQ(a.SkipDescriptor(), 0);
  EXPECT_EQ(a.Walk(nullptr), CDescArea::WalkEnd::Clean);
}

// A count larger than what the area holds: the walk steps over what follows
// the area (0xFF filler reads as 255-byte records) while it stays inside the
// copied bytes.
TEST(AreaWalk, CountLargerThanPresent) {
  // The HW/AP record is consumed at open, so the VID/PID record is the only real record left. Each
  // extra count is then met by a 255-byte 0xFF filler record. For example, 2 extra need 510 bytes,
  // so 510 or 600 filler bytes end Clean, while 3 extra need 765 > 600 and end Corrupt.
  struct Case {
    const char* name;
    uint8_t extraCount;
    size_t filler;
    CDescArea::WalkEnd end;
  };
  const Case cases[] = {
      {"count used up inside the filler", 2, 600, CDescArea::WalkEnd::Clean},
      {"count exactly fills the filler", 2, 510, CDescArea::WalkEnd::Clean},
      {"filler too short", 3, 600, CDescArea::WalkEnd::Corrupt},
      {"no filler", 1, 0, CDescArea::WalkEnd::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), VidPid(1, 2, 3)});
    // Raises the header's count byte past the records that are present.
    area[5] = static_cast<uint8_t>(area[5] + c.extraCount);
    area.insert(area.end(), c.filler, 0xFF);
    CDescArea a;
    a.Open(area.data(), area.size());
    CDescArea::WalkEnd end;
    // Filler records are stepped over without reaching the callback, so every case reports only
    // type 4.
    EXPECT_EQ(WalkTypes(a, &end), std::vector<uint8_t>{4});
    EXPECT_EQ(end, c.end);
  }
}

TEST(AreaWalk, DescriptorsBehindTheAreaLengthAreNotRead) {
  Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), VidPid(1, 2, 3), Str(3, "SN1")});
  // 20 covers the header, the HW/AP record and the VID/PID record, so the string lies outside the
  // recorded length.
  const uint16_t shortLen = 6 + 6 + 8;  // the string lies behind the recorded length
  area[3] = static_cast<uint8_t>(shortLen);
  area[4] = 0;
  CDescArea a;
  a.Open(area.data(), area.size());
  CDescArea::WalkEnd end;
  EXPECT_EQ(WalkTypes(a, &end), std::vector<uint8_t>{4});
  EXPECT_EQ(end, CDescArea::WalkEnd::Clean);  // the count is used up by a skip over the string
}

// The 40-byte long record is cut to 30 bytes, so its length field points past the end of the copy.
// The walk stops Corrupt after handing over the VID/PID record.
TEST(AreaWalk, RecordRunningPastTheBytesStopsTheWalk) {
  Bytes area = Area(0x30, 23, {HWAP(0x0832, 1), VidPid(1, 2, 3), LongRec(0x4B, 40)});
  area.resize(area.size() - 10);  // the long record's length runs past the copy
  CDescArea a;
  a.Open(area.data(), area.size());
  CDescArea::WalkEnd end;
  EXPECT_EQ(WalkTypes(a, &end), std::vector<uint8_t>{4});
  EXPECT_EQ(end, CDescArea::WalkEnd::Corrupt);
}

// A type-3 string of 60 characters has record length 64. The reader does not turn it into a typed
// record; it returns a CDescDummy whose raw bytes equal the input record.
TEST(AreaWalk, RefusedRecordIsKeptAsItsBytes) {
  Bytes overlong = Str(3, std::string(60, 'q'));
  const Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), overlong});
  CDescArea a;
  a.Open(area.data(), area.size());
  auto d = a.GetNextDescriptor();
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->ClassName(), "CDescDummy");
  EXPECT_EQ(d->RawRecord(), overlong);
}

// The code-info record holds an offset and a length that point at a block placed after the record
// list. Both the record and the area expose that block.
TEST(AreaWalk, CodeInfoGivesItsBlockFromBehindTheList) {
  const Bytes code = {0xC0, 0xDE, 0x01, 0x02};
  Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), CodeInfo(0x0F, 0, 4)});
  const uint16_t off = static_cast<uint16_t>(area.size());
  // Index 14 = 6 header + 6 HW/AP + 2, the low byte of the code-info offset. The area is still 22
  // bytes, so the block starts right after the list.
  area[14] = static_cast<uint8_t>(off);
  area.insert(area.end(), code.begin(), code.end());
  CDescArea a;
  a.Open(area.data(), area.size());
  auto d = a.GetNextDescriptor();
  auto* ci = dynamic_cast<CDescCodeInfo*>(d.get());
  ASSERT_TRUE(ci);
  EXPECT_EQ(ci->Code(), code);
  EXPECT_EQ(a.CodeBlock(), code);

  Bytes outside = area;
  // Offset 0xF0 = 240 with length 4 lies far beyond the 26 copied bytes, so the record falls back
  // to a dummy.
  outside[14] = 0xF0;  // the block would lie outside the copied bytes
  CDescArea b;
  b.Open(outside.data(), outside.size());
  auto e = b.GetNextDescriptor();
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->ClassName(), "CDescDummy");
}

// Rewriting an area record by record gives back its bytes, except the
// signature and the chip identifier of the HW/AP version record.
Bytes Rewrite(const Bytes& in, size_t outSize = 0x20000) {
  // Reads `in`, starts a writer from the reader's header fields, and adds each walked record. Once
  // one add fails, `ok` turns false and the callback returns false for every later record.
  CDescArea r;
  r.Open(in.data(), in.size());
  CDescArea w;
  w.BeginArea(r);
  bool ok = true;
  const auto end = r.Walk([&](CDescriptor& d, size_t, size_t) {
    ok = ok && w.AddDescriptor(d);
    return ok;
  });
  EXPECT_EQ(end, CDescArea::WalkEnd::Clean);
  Bytes out(outSize, 0xFF);
  EXPECT_EQ(w.GetConfigData(out.data(), out.size()), 1);
  // Keeps only what the writer reports as written, the area plus its code block, and drops the
  // 0xFF tail of the 0x20000-byte buffer.
  out.resize(w.WrittenAreaLength() + w.CodeBlockLength());
  return out;
}

// The writer always emits signature 0xA5 and the chip id that ChipIdForIcType gives for the area's
// IC type. The expected bytes are the input with only those fields patched.
TEST(AreaRewrite, SameBytesExceptSignatureAndChipId) {
  struct Case {
    const char* name;
    Bytes area;
  };
  const Bytes code = {9, 8, 7, 6, 5};
  Bytes withCode = Area(0x55, 21, {HWAP(0x1111, 0x105C), ByteInfo(8, 0xD2), Str(1, "Maker"), VidPid(0x1234, 0x5678, 0x0100),
                                    CodeInfo(0x0F, 0, 5), Rec(9, 0x99), Str(3, "SN0001")});
  // 34 = header 6 + HW/AP 6 + byte info 3 + "Maker" string 9 + VID/PID 8 + 2, the low byte of the
  // code-info offset.
  withCode[6 + 6 + 3 + 9 + 8 + 2] = static_cast<uint8_t>(withCode.size());  // code-info offset: behind the list
  withCode.insert(withCode.end(), code.begin(), code.end());
  Bytes dsp = Area(0x30, 25, {HWAP(0x0850, 0x2000), ByteInfo(8, 1), ByteInfo(0x14, 0x5A), ByteInfo(0x15, 0x10),
                              CodeInfo(0x0F, 0, 3), CodeInfo(0x4E, 0, 2), LongRec(0x4B, 20)});
  const size_t listEnd = dsp.size();
  // 23 = 6 + 6 + three byte-info records of 3 + 2, the first code-info offset. It points at the 3
  // bytes A1..A3, and the next line points the second code info 3 bytes further on, at B1 B2.
  dsp[6 + 6 + 3 + 3 + 3 + 2] = static_cast<uint8_t>(listEnd);
  dsp[6 + 6 + 3 + 3 + 3 + 6 + 2] = static_cast<uint8_t>(listEnd + 3);
  dsp.insert(dsp.end(), {0xA1, 0xA2, 0xA3, 0xB1, 0xB2});
  const Case cases[] = {
      {"identity strings, unknown record, code block", withCode},
      {"blank marker", Area(0xFF, 21, {HWAP(0x0840, 0), Str(7, "IAD")}, 2, 0x5A)},
      {"IC 17 scripts and settings",
       Area(0x11, 17, {HWAP(0x0820, 0x105C), ByteInfo(8, 0xD2), Rec(29, 8), TenBit(27, 300, 0x1234), TenBit(33, 2, 7),
                       Rec(56, 48), Rec(18, 47)})},
      {"small cache and presets",
       Area(0x60, 24, {HWAP(0x0842, 0x105C), ByteInfo(8, 0xD2), SmallCache({1, 2, 3, 4}, 23), Rec(15, 14), Rec(18, 64),
                       LongRec(0x4C, 270), LongRec(0x50, 9)})},
      {"bank copy, DSP and vendor code blocks", dsp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate reader learns the IC type and second word that the expected bytes depend on.
    CDescArea probe;
    probe.Open(c.area.data(), c.area.size());
    const Bytes out = Rewrite(c.area);
    Bytes expected = c.area;
    expected[1] = 0xA5;
    const uint16_t id = CDescArea::ChipIdForIcType(probe.Header().icType);
    expected[8] = static_cast<uint8_t>(id);
    expected[9] = static_cast<uint8_t>(id >> 8);
    if (probe.secondWord == 0) {  // a missing second word becomes 0x1060
      expected[10] = 0x60;
      expected[11] = 0x10;
    }
    EXPECT_EQ(out, expected);
  }
}

// GetConfigData returns 0 unless the output buffer holds the area plus 128 spare bytes.
TEST(AreaRewrite, OutputNeeds128BytesToSpare) {
  const Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), Str(1, "Maker")});
  CDescArea r;
  r.Open(area.data(), area.size());
  CDescArea w;
  w.BeginArea(r);
  r.Walk([&](CDescriptor& d, size_t, size_t) { return w.AddDescriptor(d) == 1; });
  Bytes out(area.size() + 128);
  EXPECT_EQ(w.GetConfigData(out.data(), area.size() + 127), 0);
  EXPECT_EQ(w.GetConfigData(out.data(), area.size() + 128), 1);
}

// Preset info with no data and code info with no code are both refused. 12 is the 6-byte header
// plus the 6-byte HW/AP record, so a refused add writes nothing.
TEST(AreaRewrite, AddFailsForObjectsWithoutData) {
  const Bytes area = Area(0x30, 21, {HWAP(0x0840, 1)});
  CDescArea r;
  r.Open(area.data(), area.size());
  CDescArea w;
  w.BeginArea(r);
  CDescPresetInfo empty(0x4B);
  CDescCodeInfo noCode(0x0F);
  EXPECT_EQ(w.AddDescriptor(empty), 0);
  EXPECT_EQ(w.AddDescriptor(noCode), 0);
  EXPECT_EQ(w.WrittenAreaLength(), 12);
}

// ---- block layouts ---------------------------------------------------------------

struct SplitFixture {
  // The fields repeat the records of `area` one by one, so the expected blocks can be cut from
  // them. `area`'s first 15 bytes (header, HW/AP, EEPROM info) start every block.
  Bytes code = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  Bytes head = Cat({HWAP(0x0840, 0x105C), ByteInfo(8, 0xD2)});
  Bytes sc = SmallCache(code, 23);
  Bytes vp = VidPid(0x1234, 0x5678, 0x0100);
  Bytes sn = Str(3, "SN42");
  Bytes area = Area(0x60, 21, {HWAP(0x0840, 0x105C), ByteInfo(8, 0xD2), SmallCache(code, 23), VidPid(0x1234, 0x5678, 0x0100),
                               Str(3, "SN42")});
};

// Code of 6 bytes makes a 14-byte small-cache record. So l1 = 15 + 14 = 29, the area is
// 6+6+3+14+8+8 = 45 bytes, and l2 = 45 − 14 = 31. Block one (head plus small cache, part kind 3)
// sits at 0 and block two (head, VID/PID, serial, part kind 1) at l1. From 0x3F60 the image is
// zeroed except for the lengths, the 0xAA and 0x55 bytes set below.
TEST(SimulatedOtp, BlocksAndTrailerInA16KiBImage) {
  SplitFixture f;
  Bytes img = Image(0x4000, 0, f.area);
  CDescArea a;
  ASSERT_EQ(a.SplitSimulatedOTP(img), 1);
  const size_t c = f.sc.size(), l1 = c + 15, l2 = f.area.size() - c;
  Bytes block1 = Cat({Bytes(f.area.begin(), f.area.begin() + 15), f.sc});
  // The part byte packs kind in the low 3 bits and the IC type above: (21 << 3) | 3.
  block1[2] = (21 << 3) | 3;
  block1[3] = static_cast<uint8_t>(l1);
  block1[4] = 0;
  block1[5] = 3;
  Bytes block2 = Cat({Bytes(f.area.begin(), f.area.begin() + 15), f.vp, f.sn});
  block2[2] = (21 << 3) | 1;
  block2[3] = static_cast<uint8_t>(l2);
  block2[4] = 0;
  block2[5] = 4;  // three after the head records, plus one
  Bytes expected(0x4000, 0xFF);
  std::copy(block1.begin(), block1.end(), expected.begin());
  std::copy(block2.begin(), block2.end(), expected.begin() + static_cast<long>(l1));
  std::fill(expected.begin() + 0x3F60, expected.end(), 0);
  expected[0x3FB6] = 0;
  expected[0x3FB7] = static_cast<uint8_t>(l1);
  expected[0x3FB8] = 0;
  expected[0x3FB9] = static_cast<uint8_t>(l2);
  expected[0x3FBA] = 0xAA;
  expected[0x3FBD] = 0;
  expected[0x3FBE] = static_cast<uint8_t>(l1);
  expected[0x3FBF] = 0x55;
  EXPECT_EQ(img, expected);
}

// Without small-cache code the area stays one part-kind-1 block at offset 0. Its length goes to
// 0x3FBE and 0xAA to 0x3FBF, where the two-block image has 0x55.
TEST(SimulatedOtp, WithoutSmallCacheAndRefusals) {
  const Bytes area = Area(0x60, 21, {HWAP(0x0840, 0x105C), ByteInfo(8, 0xD2), VidPid(1, 2, 3)});
  Bytes img = Image(0x4000, 0, area);
  CDescArea a;
  ASSERT_EQ(a.SplitSimulatedOTP(img), 1);
  EXPECT_EQ(Bytes(img.begin() + 15, img.begin() + 23), VidPid(1, 2, 3));
  EXPECT_EQ(img[2], (21 << 3) | 1);
  EXPECT_EQ(img[3], area.size());
  EXPECT_EQ(img[5], 2);
  EXPECT_EQ(img[0x3FBE], area.size());
  EXPECT_EQ(img[0x3FBF], 0xAA);

  // Signature 0x5A instead of 0xA5 makes the split refuse, as does an image that is not 0x4000
  // bytes long.
  Bytes unsigned_ = Image(0x4000, 0, Area(0x60, 21, {HWAP(1, 1)}, 2, 0x5A));
  EXPECT_EQ(a.SplitSimulatedOTP(unsigned_), 0);
  Bytes small = Image(0x1000, 0, area);
  EXPECT_EQ(a.SplitSimulatedOTP(small), 0);  // not the 16 KiB layout
}

// From the main image the code-cache block is the head plus small cache (writer kind 1), and the
// settings block is the head plus the other records (writer kind 0). The result is 2 where the
// area holds nothing for the requested block, as the preset request and the cases below show.
TEST(OtpBlocks, MainImageVariant) {
  SplitFixture f;
  CDescArea a;
  OtpBlock b;
  ASSERT_EQ(a.SplitOTPBlocks(f.area.data(), f.area.size(), OtpSplitSource::MainImage, kSplitCodeCache, b), 1);
  EXPECT_EQ(b.writerKind, 1);
  Bytes cc = Cat({Bytes(f.area.begin(), f.area.begin() + 15), f.sc});
  cc[2] = (21 << 3) | 3;
  cc[3] = static_cast<uint8_t>(cc.size());
  cc[5] = 3;
  EXPECT_EQ(b.bytes, cc);

  ASSERT_EQ(a.SplitOTPBlocks(f.area.data(), f.area.size(), OtpSplitSource::MainImage, kSplitSettings, b), 1);
  EXPECT_EQ(b.writerKind, 0);
  Bytes st = Cat({Bytes(f.area.begin(), f.area.begin() + 15), f.vp, f.sn});
  st[2] = (21 << 3) | 1;
  st[3] = static_cast<uint8_t>(st.size());
  st[5] = 4;
  EXPECT_EQ(b.bytes, st);

  EXPECT_EQ(a.SplitOTPBlocks(f.area.data(), f.area.size(), OtpSplitSource::MainImage, kSplitPreset, b), 2);

  const Bytes plain = Area(0x60, 21, {HWAP(0x0840, 1), ByteInfo(8, 1), Str(1, "M")});
  EXPECT_EQ(a.SplitOTPBlocks(plain.data(), plain.size(), OtpSplitSource::MainImage, kSplitCodeCache, b), 2);
  ASSERT_EQ(a.SplitOTPBlocks(plain.data(), plain.size(), OtpSplitSource::MainImage, kSplitSettings, b), 1);
  EXPECT_EQ(b.bytes, plain);  // without small-cache code the area is the settings block

  const Bytes onlyCode = Area(0x60, 21, {HWAP(0x0840, 1), ByteInfo(8, 1), SmallCache({1}, 23)});
  EXPECT_EQ(a.SplitOTPBlocks(onlyCode.data(), onlyCode.size(), OtpSplitSource::MainImage, kSplitSettings, b), 2);
}

// From the second image, settings take the VID/PID and type-14 records, and presets take the long
// 0x4B and 0x4D records (writer kind 2). The small cache goes into neither.
TEST(OtpBlocks, SecondImageVariantWithPresets) {
  const Bytes eq = LongRec(0x4B, 12), drc = LongRec(0x4D, 7), vp = VidPid(1, 2, 3), slb = Rec(15, 14);
  const Bytes area = Area(0x60, 24, {HWAP(0x0842, 1), ByteInfo(8, 1), SmallCache({7, 7}, 23), vp, eq, slb, drc});
  CDescArea a;
  OtpBlock b;
  ASSERT_EQ(a.SplitOTPBlocks(area.data(), area.size(), OtpSplitSource::SecondImage, kSplitSettings, b), 1);
  Bytes st = Cat({Bytes(area.begin(), area.begin() + 15), vp, slb});
  st[2] = (24 << 3) | 1;
  st[3] = static_cast<uint8_t>(st.size());
  st[5] = 4;
  EXPECT_EQ(b.bytes, st);
  ASSERT_EQ(a.SplitOTPBlocks(area.data(), area.size(), OtpSplitSource::SecondImage, kSplitPreset, b), 1);
  EXPECT_EQ(b.writerKind, 2);
  Bytes pr = Cat({Bytes(area.begin(), area.begin() + 15), eq, drc});
  pr[2] = (24 << 3) | 1;
  pr[3] = static_cast<uint8_t>(pr.size());
  pr[5] = 4;
  EXPECT_EQ(b.bytes, pr);

  Bytes corrupt = area;
  // A count of 20 sends the walk past the bytes, and the split then returns 0 instead of a partial
  // block.
  corrupt[5] = 20;  // more descriptors due than the bytes hold
  EXPECT_EQ(a.SplitOTPBlocks(corrupt.data(), corrupt.size(), OtpSplitSource::SecondImage, kSplitPreset, b), 0);
}

}  // namespace
