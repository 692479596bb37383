// Record framing, the descriptor classes and the factory.
#include <gtest/gtest.h>

#include <set>

#include "image/area_bytes.h"
#include "image/descriptor.h"

using namespace image;
using namespace image_test;

namespace {

// When ok is false, form, type and realLength are not checked.
struct FramingCase {
  const char* name;
  Bytes bytes;
  uint8_t icType;
  bool ok;
  RecordForm form;
  uint8_t type;
  uint32_t realLength;
};

// For IC 17, {0x05, 0x5B} is ten-bit: the low six bits of 0x5B give type 0x1B, and its top two
// bits 01 add 0x100 to 0x05, giving 0x105. In {0xFF, 0xE1}, the top bits 11 and the low byte 0xFF
// give 1023. In the long form, a 0xFF length byte is followed by a little-endian length, for
// example 0x34, 0x12 giving 0x1234.
TEST(RecordFraming, FourFormsAndImpossibleLengths) {
  const FramingCase cases[] = {
      {"short", {0x08, 0x04}, 21, true, RecordForm::Short, 0x04, 8},
      {"long", {0xFF, 0x4B, 0x34, 0x12}, 23, true, RecordForm::Long, 0x4B, 0x1234},
      {"long type, short length byte", {0x20, 0x4B}, 23, true, RecordForm::Short, 0x4B, 0x20},
      {"small cache", {0xFF, 0xE7, 0x10, 0x00}, 21, true, RecordForm::SmallCacheCode, 0x27, 0x10},
      {"0xFF filler", {0xFF, 0xFF}, 21, true, RecordForm::Short, 0xFF, 255},
      {"ten-bit for IC 17", {0x05, 0x5B}, 17, true, RecordForm::TenBit, 0x1B, 0x105},
      {"ten-bit 1023", {0xFF, 0xE1}, 17, true, RecordForm::TenBit, 0x21, 1023},
      {"ten-bit type elsewhere is generic", {0x05, 0x1B}, 21, true, RecordForm::Short, 0x1B, 5},
      {"zero length", {0x00, 0x01}, 21, false, RecordForm::Short, 0, 0},
      {"length one", {0x01, 0x01}, 21, false, RecordForm::Short, 0, 0},
      {"long form cut before its length", {0xFF, 0x4B, 0x10}, 23, false, RecordForm::Short, 0, 0},
      {"long form length below its header", {0xFF, 0x4B, 0x03, 0x00}, 23, false, RecordForm::Short, 0, 0},
      {"small cache below its head", {0xFF, 0xE7, 0x07, 0x00}, 21, false, RecordForm::Short, 0, 0},
      {"one byte", {0x08}, 21, false, RecordForm::Short, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordHeader h;
    // h is read only when decoding succeeds, so the failing cases stop after this assertion.
    ASSERT_EQ(DecodeRecordHeader(c.bytes.data(), c.bytes.size(), c.icType, h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.form, c.form);
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.realLength, c.realLength);
  }
}

// The arguments are the record length, then the type.
TEST(RecordFraming, GenericHeaderWrite) {
  uint8_t p[2];
  WriteGenericHeader(p, 17, 0x41);
  EXPECT_EQ(p[0], 17);
  EXPECT_EQ(p[1], 0x41);
  // 2000 is clamped to 1023, which is 0x3FF. The low byte 0xFF goes into p[0], and the top two
  // bits 11 join type 0x27 to make 0xE7.
  WriteGenericHeader(p, 2000, 0x27);  // too long: written as 1023
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[1], 0xE7);
}

// Every fixed layout: the fields fill the record exactly, and a record of
// arbitrary payload reads and writes back byte for byte.
TEST(FixedLayouts, FieldsFillTheRecordAndRoundTrip) {
  // Collects (type, length) pairs, so that no two fixed layouts share both.
  std::set<std::pair<uint8_t, uint8_t>> seen;
  for (const RecordLayout* l : AllFixedLayouts()) {
    SCOPED_TRACE(l->className);
    // Starts at 2 for the length and type bytes that precede the fields.
    size_t sum = 2;
    for (const FieldSpec& f : l->fields) sum += FieldSize(f);
    EXPECT_EQ(sum, l->length);
    EXPECT_TRUE(seen.insert({l->type, l->length}).second);

    // The payload is filled with 0x31, so every field reads a non-zero value.
    Bytes rec = Rec(l->length, l->type, 0x31);
    CDescFixed d(*l);
    ASSERT_EQ(d.ParseRecord(rec.data(), rec.size()), 1);
    // The buffer is four bytes larger and pre-filled with 0xEE, so the build is compared only over
    // its first length bytes.
    Bytes out(l->length + 4, 0xEE);
    ASSERT_EQ(d.BuildRecord(out.data(), out.size()), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + l->length), rec);
    EXPECT_EQ(d.Length(), l->length);
    // One byte short of the record: the build must fail rather than write a partial record.
    EXPECT_EQ(d.BuildRecord(out.data(), l->length - 1), 0);  // no room
  }
}

TEST(FixedLayouts, EPAInfoFieldsInRecordOrderAndByteOrder) {
  // A 17-byte record of type 0x41. The two-byte fields here are big-endian, unlike the identity
  // records in the next test.
  const Bytes rec = {17, 0x41, 0x02, 0xBB, 0x80, 24, 0x00, 0x03, 0x06, 0x03, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x80, 0x01};
  CDescEPAInfo d;
  ASSERT_EQ(d.ParseRecord(rec.data(), rec.size()), 1);
  EXPECT_EQ(d.Field(d.FieldIndex("byConnectType")), 0x02u);
  EXPECT_EQ(d.Field(d.FieldIndex("wSampleRate")), 0xBB80u);  // 48000, big-endian
  EXPECT_EQ(d.Field(d.FieldIndex("byBitResolution")), 24u);
  EXPECT_EQ(d.Field(d.FieldIndex("wChLocation")), 0x0003u);
  EXPECT_EQ(d.Field(d.FieldIndex("wTerminalType")), 0x0603u);
  EXPECT_EQ(d.Field(d.FieldIndex("wVolumeMin(db)")), 0xFF10u);
  EXPECT_EQ(d.Field(d.FieldIndex("wVolumeMax(db)")), 0x0000u);
  EXPECT_EQ(d.Field(d.FieldIndex("wVolumeRes(db)")), 0x0080u);
  EXPECT_EQ(d.Field(d.FieldIndex("bySupportLoudness")), 0x01u);

  // 44100 is 0xAC44, written high byte first into bytes 3 and 4.
  d.SetField(d.FieldIndex("wSampleRate"), 44100);
  Bytes out(17);
  ASSERT_EQ(d.BuildRecord(out.data(), out.size()), 1);
  EXPECT_EQ(out[3], 0xAC);
  EXPECT_EQ(out[4], 0x44);
}

TEST(FixedLayouts, IdentityRecordsAreLittleEndian) {
  // Vendor, product and release are stored little-endian.
  const Bytes rec = VidPid(0x1234, 0x5678, 0x0100);
  CDescVIDPID d;
  ASSERT_EQ(d.ParseRecord(rec.data(), rec.size()), 1);
  EXPECT_EQ(d.Vendor(), 0x1234);
  EXPECT_EQ(d.Product(), 0x5678);
  EXPECT_EQ(d.Release(), 0x0100);
  // A 15-byte record of type 14. Bytes 4 to 7, which are 78 56 34 12, read back as 0x12345678.
  const Bytes slb = {15, 14, 0x03, 0x05, 0x78, 0x56, 0x34, 0x12, 0x22, 0x11, 0xAA, 0xBB, 0xCC, 0x44, 0x33};
  CDescSLB s;
  ASSERT_EQ(s.ParseRecord(slb.data(), slb.size()), 1);
  EXPECT_EQ(s.Field(s.FieldIndex("dwHSTstCnt")), 0x12345678u);
  EXPECT_EQ(s.Field(s.FieldIndex("wHSFailTh")), 0x1122u);
  EXPECT_EQ(s.Field(s.FieldIndex("wHSDlyTime")), 0x3344u);
}

TEST(FixedLayouts, WrongLengthIsRefused) {
  // The layout for type 0x41 is 17 bytes long, so a 16-byte record is refused.
  const Bytes rec = Rec(16, 0x41);
  CDescEPAInfo d;
  EXPECT_EQ(d.ParseRecord(rec.data(), rec.size()), 0);
}

TEST(StringDescriptor, EdgeCases) {
  struct Case {
    const char* name;
    Bytes rec;
    int ok;
    std::string text;
  };
  // 53 characters are the most a string record accepts. The 54th is refused both here and by
  // SetString.
  Bytes overlong = Str(3, std::string(54, 'x'));
  Bytes sMismatch = Str(1, "abc");
  // Byte 2 is S, which counts two more than the characters. S = 4 therefore means two characters,
  // while "abc" needs 5.
  sMismatch[2] = 4;  // S says 2 characters, the record holds 3
  const Case cases[] = {
      {"plain", Str(1, "Maker"), 1, "Maker"},
      {"S = 2 has no characters", Str(3, ""), 1, ""},
      {"53 characters fit", Str(3, std::string(53, 'y')), 1, std::string(53, 'y')},
      {"54 characters are refused", overlong, 0, ""},
      {"S disagrees with the record length", sMismatch, 0, ""},
      {"S below 2", Bytes{4, 1, 1, 3}, 0, ""},
      {"record without S", Bytes{3, 1, 4}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The descriptor is built with the type taken from the record's own type byte.
    CDescString d(c.rec[1]);
    ASSERT_EQ(d.ParseRecord(c.rec.data(), c.rec.size()), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d.Text(), c.text);
    Bytes out(c.rec.size());
    ASSERT_EQ(d.BuildRecord(out.data(), out.size()), 1);
    EXPECT_EQ(out, c.rec);
  }
  CDescStringSN sn;
  const std::string many(54, 'z');
  EXPECT_EQ(sn.SetString(reinterpret_cast<const uint8_t*>(many.data()), many.size()), 0);
}

TEST(TenBitScript, LongestRecordCarries1019ScriptBytes) {
  // 1023 bytes are 2 header bytes, 1019 script bytes and the 2-byte trailing value, which is the
  // largest a ten-bit length can frame.
  const Bytes rec = TenBit(27, 1019, 0xBEEF);
  ASSERT_EQ(rec.size(), 1023u);
  CDescI2SCodecCommonSetting d;
  ASSERT_EQ(d.ParseRecord(rec.data(), rec.size()), 1);
  EXPECT_EQ(d.Script().size(), 1019u);
  EXPECT_EQ(d.trailingValue, 0xBEEF);
  EXPECT_EQ(d.Type(), 27);
  Bytes out(1023);
  ASSERT_EQ(d.BuildRecord(out.data(), out.size()), 1);
  EXPECT_EQ(out, rec);
}

TEST(SmallCacheCode, ParseBuildAndRefusals) {
  const Bytes code = {1, 2, 3, 4, 5};
  const Bytes rec = SmallCache(code, 0x0021);
  CDescSmallCachecode d;
  ASSERT_EQ(d.ParseRecord(rec.data(), rec.size()), 1);
  EXPECT_EQ(d.Code(), code);
  EXPECT_EQ(d.codeOffset, 0x21);
  // 13 is the 5 code bytes plus an 8-byte head. That is why the framing test refuses a small-cache
  // length of 7.
  EXPECT_EQ(d.ExtendedLength(), 13);
  Bytes out(rec.size());
  ASSERT_EQ(d.BuildRecord(out.data(), out.size()), 1);
  EXPECT_EQ(out, rec);

  Bytes badLen = rec;
  // The code length field is set to 4, while the record carries 5 code bytes.
  badLen[6] = 4;  // code length disagrees with the total length
  CDescSmallCachecode e;
  EXPECT_EQ(e.ParseRecord(badLen.data(), badLen.size()), 0);

  CDescSmallCachecode empty;
  // A descriptor with no code set refuses to build.
  EXPECT_EQ(empty.BuildRecord(out.data(), out.size()), 0);  // nothing to write
  empty.SetCode(code.data(), code.size());
  ASSERT_EQ(empty.BuildRecord(out.data(), out.size()), 1);
  EXPECT_EQ(GetLE16(&out[2]), 13);  // framed with its own length

  // A code of 8193 bytes is refused on parse.
  Bytes big = SmallCache(Bytes(8193, 0x5A));
  CDescSmallCachecode f;
  EXPECT_EQ(f.ParseRecord(big.data(), big.size()), 0);
}

TEST(PresetAndCodeInfo, ParseBuildAndNoDataRefusal) {
  const Bytes rec = LongRec(0x4B, 300);
  CDescPresetInfo p(0x4B);
  ASSERT_EQ(p.ParseRecord(rec.data(), rec.size()), 1);
  // The 300-byte record leaves 296 data bytes after its 4-byte long-form header.
  EXPECT_EQ(p.Data().size(), 296u);
  EXPECT_EQ(p.Length(), 300);
  Bytes out(rec.size());
  ASSERT_EQ(p.BuildRecord(out.data(), out.size()), 1);
  EXPECT_EQ(out, rec);

  // With no data parsed or set, the build fails.
  CDescPresetInfo none(0x4C);
  EXPECT_EQ(none.BuildRecord(out.data(), out.size()), 0);

  const Bytes ci = CodeInfo(0x0F, 0x0040, 0x0010);
  CDescCodeInfo c(0x0F);
  ASSERT_EQ(c.ParseRecord(ci.data(), ci.size()), 1);
  EXPECT_EQ(c.codeOffset, 0x40);
  EXPECT_EQ(c.codeLength, 0x10);
  // The offset and length alone do not let the record build: the code bytes themselves are still
  // missing.
  EXPECT_EQ(c.BuildRecord(out.data(), out.size()), 0);  // no code yet
}

// The class depends on both the type and the IC type. For example, type 8 is CDescI2S0_820 for IC
// 17 but CDescDummy for IC 21. Any pair with no class falls back to CDescDummy.
TEST(Factory, ClassesByTypeAndIcType) {
  struct Case {
    uint8_t type, ic;
    const char* cls;
  };
  const Case cases[] = {
      {1, 0, "CDescStringManu"},       {3, 31, "CDescStringSN"},         {4, 21, "CDescVIDPID"},
      {7, 17, "CDescStringIAD"},       {0x0F, 2, "CDescCodeInfo"},       {8, 17, "CDescI2S0_820"},
      {8, 21, "CDescDummy"},           {27, 17, "CDescI2SCodecCommonSetting"}, {27, 21, "CDescDummy"},
      {47, 17, "CDescEndPointType"},   {58, 17, "CDescI2SCodec1MuteSetting"}, {14, 21, "CDescSLB"},
      {14, 22, "CDescDummy"},          {39, 30, "CDescSmallCachecode"},  {39, 17, "CDescDummy"},
      {65, 23, "CDescEPAInfo"},        {74, 28, "CDescGPIODrivingInfo"}, {80, 21, "CDescPresetInfo"},
      {75, 21, "CDescDummy"},          {75, 24, "CDescPresetInfo"},      {77, 28, "CDescDummy"},
      {78, 26, "CDescCodeInfo"},       {78, 23, "CDescDummy"},           {0x14, 25, "CDescDummy"},
      {0x2F, 21, "CDescDummy"},        {0x99, 21, "CDescDummy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.ic));
    auto d = CreateDescriptor(c.type, c.ic);
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->ClassName(), c.cls);
    // Type() returns the requested type even when the descriptor falls back to CDescDummy.
    EXPECT_EQ(d->Type(), c.type);
  }
}

TEST(Dummy, KeepsTheBytesItRead) {
  // Type 0x99 has no class, so the dummy must keep all 9 bytes to write them back unchanged.
  const Bytes rec = Rec(9, 0x99);
  CDescDummy d;
  ASSERT_EQ(d.ParseRecord(rec.data(), rec.size()), 1);
  Bytes out(9, 0);
  ASSERT_EQ(d.BuildRecord(out.data(), out.size()), 1);
  EXPECT_EQ(out, rec);
  EXPECT_EQ(d.RecordSize(), 9u);
}

}  // namespace
