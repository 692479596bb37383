// The descriptor walks over the configurations of real devices: each finds
// the command unit where the listing has it and nothing elsewhere, and every
// cut of a configuration (a device that sends fewer bytes than its
// wTotalLength) is walked inside the bytes received.
#include <gtest/gtest.h>

#include "device/descriptor_walk.h"
#include "support/layout_corpus.h"

using namespace device;
using testsupport::CorpusLayout;

namespace {

constexpr uint16_t kMaker = 0xFFFF;
// The device descriptor of an interface-association composite.
const std::vector<uint8_t> kComposite = {18, 1, 0, 2, 0xEF, 2, 1, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 1};

// The audio control interfaces of a configuration (class 1, subclass 1, the
// first alternate setting of each): those a device-node entry names.
std::vector<uint32_t> AudioControls(const std::vector<uint8_t>& c) {
  std::vector<uint32_t> found;
  for (size_t at = 0; at + 8 < c.size() && c[at] >= 2; at += c[at]) {
    if (c[at + 1] == 4 && c[at + 3] == 0 && c[at + 5] == 1 && c[at + 6] == 1) found.push_back(c[at + 2]);
  }
  return found;
}

bool IsVideoControl(const CorpusLayout& l, int n) {
  return std::find(l.videoControls.begin(), l.videoControls.end(), n) != l.videoControls.end();
}

TEST(LayoutCorpus, EveryFileIsListedWithWhatItHolds) {
  std::vector<std::string> listed;
  for (const CorpusLayout& l : testsupport::LayoutCorpus()) {
    listed.push_back(l.file);
    const std::vector<uint8_t> bytes = testsupport::ReadCorpusLayout(l.file);
    ASSERT_GE(bytes.size(), 9u) << l.file;
    EXPECT_EQ(int(bytes[0]), 9) << l.file;
    EXPECT_EQ(int(bytes[1]), 2) << l.file;
    EXPECT_EQ(size_t(bytes[2] | bytes[3] << 8), bytes.size()) << l.file;
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(testsupport::LayoutCorpusFiles(), listed);
}

TEST(LayoutCorpus, TheWalksFindTheCommandUnitWhereTheListingHasItAndNowhereElse) {
  for (const CorpusLayout& l : testsupport::LayoutCorpus()) {
    SCOPED_TRACE(l.file);
    const std::vector<uint8_t> c = testsupport::ReadCorpusLayout(l.file);
    for (int n = 0; n < 16; ++n) {
      SCOPED_TRACE(n);
      int second = -1;
      EXPECT_EQ(FindCommandUnitVideo(c.data(), c.size(), &second, n), n == l.commandInterface ? l.commandUnit : -1);
      EXPECT_EQ(second, 0);  // no real device carries the accompanying unit
      EXPECT_EQ(FindCommandUnitAudio(c.data(), c.size(), kMaker, n), -1);
      VideoFunctionRecord record;
      const int whole = CheckVideoFunction(kComposite.data(), kComposite.size(), c.data(), c.size(), &record, n);
      EXPECT_EQ(whole, IsVideoControl(l, n) ? 1 : 0);
      if (whole == 1) {
        ASSERT_LT(record.controlInterfaceOffset + 9u, c.size());
        EXPECT_EQ(c[record.controlInterfaceOffset + 1], 4);
        EXPECT_EQ(c[record.controlInterfaceOffset + 2], n);
        EXPECT_EQ(record.firstInterface, n);
        EXPECT_EQ(record.functionClass, 0x0E);
      }
    }
    EXPECT_EQ(FindCommandUnitAudio(c.data(), c.size(), kMaker), -1);
    // A device listed by its audio function is reached through the camera's unit.
    const CommandUnitPlace place = FindCommandUnitOfAudioEntry(c.data(), c.size(), kMaker, AudioControls(c));
    EXPECT_EQ(place.unitId, l.commandUnit);
    if (l.commandUnit >= 0) {
      EXPECT_TRUE(place.video);
      EXPECT_EQ(int(place.interfaceNumber), l.commandInterface);
    }
  }
}

TEST(LayoutCorpus, AConfigurationCutShortIsWalkedInsideTheBytesReceived) {
  for (const CorpusLayout& l : testsupport::LayoutCorpus()) {
    SCOPED_TRACE(l.file);
    const std::vector<uint8_t> whole = testsupport::ReadCorpusLayout(l.file);
    for (size_t n = 0; n < whole.size(); ++n) {
      // A buffer of exactly the bytes received, so that a read past them is
      // an error under the address sanitizer.
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      const int at = l.commandInterface < 0 ? 0 : l.commandInterface;
      const int unit = FindCommandUnitVideo(cut.data(), cut.size(), nullptr, at);
      EXPECT_TRUE(unit == -1 || unit == l.commandUnit) << n;
      const CommandUnitPlace place = FindCommandUnitOfAudioEntry(cut.data(), cut.size(), kMaker, AudioControls(whole));
      EXPECT_TRUE(place.unitId == -1 || place.unitId == l.commandUnit) << n;
      VideoFunctionRecord record;
      if (CheckVideoFunction(kComposite.data(), kComposite.size(), cut.data(), cut.size(), &record, at) == 1) {
        EXPECT_LT(record.controlInterfaceOffset, cut.size()) << n;
      }
    }
  }
}

}  // namespace
