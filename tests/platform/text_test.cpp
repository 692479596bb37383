/*
 * Tests the single-byte code page conversions and the UTF-16 ones, with all wide text held as
 * UTF-8. AnsiToWide and WideToAnsi must map the 0x80 to 0x9F bytes through the listed table and
 * round-trip every byte from 1 to 255. Anything the code page lacks, and broken UTF-8, must become
 * '?', and under kMaxConvertChars at most 259 characters are kept. WideToUtf16, Utf16LeBytes and
 * Utf16ToWide must carry surrogate pairs both ways.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiText, Bytes80To9FMapToTheirCharactersAndBack) {
  const struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "\xE2\x82\xAC"},  // euro sign
      {0x81, "\xC2\x81"},      // undefined: kept as the control character
      {0x82, "\xE2\x80\x9A"},  {0x83, "\xC6\x92"},     {0x84, "\xE2\x80\x9E"}, {0x85, "\xE2\x80\xA6"},
      {0x86, "\xE2\x80\xA0"},  {0x87, "\xE2\x80\xA1"}, {0x88, "\xCB\x86"},     {0x89, "\xE2\x80\xB0"},
      {0x8A, "\xC5\xA0"},      {0x8B, "\xE2\x80\xB9"}, {0x8C, "\xC5\x92"},     {0x8D, "\xC2\x8D"},
      {0x8E, "\xC5\xBD"},      {0x8F, "\xC2\x8F"},     {0x90, "\xC2\x90"},     {0x91, "\xE2\x80\x98"},
      {0x92, "\xE2\x80\x99"},  {0x93, "\xE2\x80\x9C"}, {0x94, "\xE2\x80\x9D"}, {0x95, "\xE2\x80\xA2"},
      {0x96, "\xE2\x80\x93"},  {0x97, "\xE2\x80\x94"}, {0x98, "\xCB\x9C"},     {0x99, "\xE2\x84\xA2"},
      {0x9A, "\xC5\xA1"},      {0x9B, "\xE2\x80\xBA"}, {0x9C, "\xC5\x93"},     {0x9D, "\xC2\x9D"},
      {0x9E, "\xC5\xBE"},      {0x9F, "\xC5\xB8"},
  };
  for (const auto& c : cases) {
    // Cast to int so that a failure names the byte by number.
    SCOPED_TRACE(static_cast<int>(c.byte));
    std::string ansi(1, static_cast<char>(c.byte));
    EXPECT_EQ(platform::AnsiToWide(ansi), c.utf8);
    EXPECT_EQ(platform::WideToAnsi(c.utf8), ansi);
  }
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(platform::WideToAnsi(platform::AnsiToWide(all)), all);
  EXPECT_EQ(platform::AnsiToWide("caf\xE9"), "caf\xC3\xA9");
}

TEST(AnsiText, CharactersOutsideTheCodePageAndBrokenUtf8BecomeQuestionMarks) {
  // WideToAnsi writes one '?' per unconvertible character and also one per invalid byte. The
  // over-long pair gives two, the four-byte character only one.
  EXPECT_EQ(platform::WideToAnsi("\xE4\xB8\xAD x"), "? x");          // a CJK character
  EXPECT_EQ(platform::WideToAnsi("a\xFF" "b"), "a?b");               // not UTF-8
  EXPECT_EQ(platform::WideToAnsi("\xC0\xAF"), "??");                 // over-long form
  EXPECT_EQ(platform::WideToAnsi("\xF0\x9F\x98\x80"), "?");          // beyond the BMP
}

TEST(AnsiText, ConversionsKeepAtMost259Characters) {
  std::string ansi(300, '\x80');
  std::string wide = platform::AnsiToWide(ansi, platform::kMaxConvertChars);
  // The limit counts characters, not bytes: 259 three-byte characters make 777 bytes.
  EXPECT_EQ(wide.size(), 259u * 3u);  // 259 euro signs
  EXPECT_EQ(platform::WideToAnsi(platform::AnsiToWide(ansi), platform::kMaxConvertChars), std::string(259, '\x80'));
  EXPECT_EQ(platform::AnsiToWide(std::string(259, 'a'), platform::kMaxConvertChars).size(), 259u);
  // CutChars also counts characters: two of the three two-byte characters leave four bytes.
  EXPECT_EQ(platform::CutChars("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
}

TEST(Utf16Text, Utf8ToUtf16LeAndBackIncludingSurrogatePairs) {
  std::u16string u = platform::WideToUtf16("A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(u, (std::u16string{u'A', 0x00E4, 0x20AC, 0xD83D, 0xDE00}));
  // Each unit goes low byte first. The explicit length of 10 is needed because the bytes contain
  // zeros.
  EXPECT_EQ(platform::Utf16LeBytes(u), std::string("A\0\xE4\0\xAC\x20\x3D\xD8\x00\xDE", 10));
  EXPECT_EQ(platform::Utf16ToWide(u), "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(platform::Utf16ToWide(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // lone surrogate
}

}  // namespace
