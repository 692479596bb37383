#include "device/descriptor_walk.h"

#include <gtest/gtest.h>

#include <random>

#include "descriptor_builder.h"
#include "support/device_layouts.h"

using namespace device;
using device_test::ConfigBuilder;
using device_test::DeviceDescriptor;
using device_test::VideoCamera;

namespace {

constexpr uint16_t kMaker = 0xFFFF;

int VideoUnit(const std::vector<uint8_t>& config, uint32_t n, int* second = nullptr) {
  return FindCommandUnitVideo(config.data(), config.size(), second, n);
}

TEST(FindCommandUnitVideo, FindsTheCommandUnitOfTheRightInterface) {
  auto config = VideoCamera(0)
                    .VideoUnit(3, kCommandUnitCode)
                    .Endpoint()
                    .Interface(1, 0, 14, 2)
                    .Association(2, 2)
                    .Interface(2, 0, 14, 1)
                    .VideoUnit(7, kCommandUnitCode)
                    .Interface(3, 0, 14, 2)
                    .Build();
  EXPECT_EQ(VideoUnit(config, 0), 3);
  EXPECT_EQ(VideoUnit(config, 2), 7);
  EXPECT_EQ(VideoUnit(config, 1), -1);  // a streaming interface has no command unit
  EXPECT_EQ(VideoUnit(config, 4), -1);
}

TEST(FindCommandUnitVideo, LastCommandUnitCountsAndSecondUnitIsReported) {
  auto config = VideoCamera().VideoUnit(3, kCommandUnitCode).VideoUnit(4, kSecondUnitCode).VideoUnit(5, kCommandUnitCode).Build();
  int second = 0;
  EXPECT_EQ(VideoUnit(config, 0, &second), 5);
  EXPECT_EQ(second, 1);

  auto alone = VideoCamera().VideoUnit(3, kCommandUnitCode).Build();
  second = 7;
  EXPECT_EQ(VideoUnit(alone, 0, &second), 3);
  EXPECT_EQ(second, 0);
}

TEST(FindCommandUnitVideo, StopsAtTheFirstDescriptorThatIsNotClassSpecific) {
  auto config = VideoCamera().Endpoint().VideoUnit(3, kCommandUnitCode).Build();
  EXPECT_EQ(VideoUnit(config, 0), -1);
}

TEST(FindCommandUnitVideo, CommandUnitMustOfferBothSelectors) {
  struct Case {
    uint8_t numControls, controlSize, byte1;
    int expected;
  } cases[] = {
      {16, 2, 0x06, 3}, {2, 2, 0x06, 3},  {1, 2, 0x06, -1}, {16, 1, 0x06, -1},
      {16, 2, 0x02, -1}, {16, 2, 0x04, -1}, {16, 3, 0xFE, 3},
  };
  for (const Case& c : cases) {
    auto config = VideoCamera().VideoUnit(3, kCommandUnitCode, c.numControls, c.controlSize, c.byte1).Build();
    EXPECT_EQ(VideoUnit(config, 0), c.expected) << int(c.numControls) << " " << int(c.controlSize) << " " << int(c.byte1);
  }
}

TEST(FindCommandUnitVideo, AlternateSettingOtherThanZeroIsNotTheControlInterface) {
  auto config = ConfigBuilder().Interface(0, 1, 14, 1).VideoHeader().VideoUnit(3, kCommandUnitCode).Build();
  EXPECT_EQ(VideoUnit(config, 0), -1);
}

TEST(FindCommandUnitVideo, StaysInsideTotalLengthAndBytesReceived) {
  auto config = VideoCamera().VideoUnit(3, kCommandUnitCode).Build();
  // wTotalLength cuts the unit off: not found.
  auto cut = config;
  cut[2] = static_cast<uint8_t>(config.size() - 1);
  EXPECT_EQ(VideoUnit(cut, 0), -1);
  // Fewer bytes received than wTotalLength claims.
  std::vector<uint8_t> shortRead(config.begin(), config.end() - 1);
  EXPECT_EQ(FindCommandUnitVideo(shortRead.data(), shortRead.size(), nullptr, 0), -1);
  // A unit whose bNrInPins pushes bControlSize past its own length.
  auto pins = config;
  pins[config.size() - 6] = 200;  // bNrInPins of the last unit
  EXPECT_EQ(VideoUnit(pins, 0), -1);
  // Zero length descriptor: the walk ends instead of looping.
  auto zero = ConfigBuilder().Raw({0, 0x24}).Interface(0, 0, 14, 1).Build();
  EXPECT_EQ(VideoUnit(zero, 0), -1);
  EXPECT_EQ(FindCommandUnitVideo(nullptr, 0, nullptr, 0), -1);
}

TEST(FindCommandUnitAudio, FindsUnitWithMakerCodeInTheAudioControlInterface) {
  auto config = ConfigBuilder()
                    .Interface(0, 0, 1, 1)
                    .Raw({10, 0x24, 1, 0, 1, 40, 0, 2, 1, 2})
                    .AudioUnit(8, 5, 0x1111)
                    .AudioUnit(9, 6, kMaker)
                    .AudioUnit(8, 7, kMaker)
                    .Build();
  uint32_t found = 99;
  EXPECT_EQ(FindCommandUnitAudio(config.data(), config.size(), kMaker, kAnyInterface, &found), 6);
  EXPECT_EQ(found, 0u);
}

TEST(FindCommandUnitAudio, WalksToTheAudioControlInterfaceWhereverItStands) {
  // HID at 0, audio control at 1 (a UAC2 headset); video control at 0 and
  // audio control at 2 (a camera with a microphone); audio control at 10.
  struct Case {
    const char* name;
    std::vector<uint8_t> config;
    int only;
    int unit;
    uint32_t interface;
  } cases[] = {
      {"HID first", ConfigBuilder().Interface(0, 0, 3, 0).Raw({9, 0x21, 0x11, 1, 0, 1, 0x22, 50, 0}).Endpoint()
                        .Interface(1, 0, 1, 1).AudioUnit(9, 4, kMaker).Build(), kAnyInterface, 4, 1},
      {"behind video", VideoCamera(0).Interface(1, 0, 14, 2).Association(2, 2, 1, 0).Interface(2, 0, 1, 1)
                           .AudioUnit(8, 9, kMaker).Interface(3, 0, 1, 2).Build(), kAnyInterface, 9, 2},
      {"interface 10", ConfigBuilder().Interface(10, 0, 1, 1).AudioUnit(8, 3, kMaker).Build(), 10, 3, 10},
      {"the named interface only", ConfigBuilder().Interface(1, 0, 1, 1).AudioUnit(8, 3, kMaker).Build(), 0, -1, 0},
      {"second audio control", ConfigBuilder().Interface(0, 0, 1, 1).AudioUnit(8, 3, 0x1111)
                                   .Interface(4, 0, 1, 1).AudioUnit(8, 5, kMaker).Build(), kAnyInterface, 5, 4},
  };
  for (const Case& c : cases) {
    uint32_t found = 99;
    EXPECT_EQ(FindCommandUnitAudio(c.config.data(), c.config.size(), kMaker, c.only, &found), c.unit) << c.name;
    if (c.unit >= 0) {
      EXPECT_EQ(found, c.interface) << c.name;
    }
  }
}

TEST(FindCommandUnitAudio, OnlyTheBlockDirectlyBehindAnAudioControlInterfaceCounts) {
  auto later = ConfigBuilder().Interface(0, 0, 1, 1).Endpoint().AudioUnit(8, 5, kMaker).Build();
  EXPECT_EQ(FindCommandUnitAudio(later.data(), later.size(), kMaker), -1);
  auto second = ConfigBuilder().Interface(0, 0, 1, 1).Interface(1, 0, 1, 2).AudioUnit(8, 5, kMaker).Build();
  EXPECT_EQ(FindCommandUnitAudio(second.data(), second.size(), kMaker), -1);
  auto notAudio = ConfigBuilder().Interface(0, 0, 0xFF, 0).AudioUnit(8, 5, kMaker).Build();
  EXPECT_EQ(FindCommandUnitAudio(notAudio.data(), notAudio.size(), kMaker), -1);
  auto alternate = ConfigBuilder().Interface(0, 1, 1, 1).AudioUnit(8, 5, kMaker).Build();
  EXPECT_EQ(FindCommandUnitAudio(alternate.data(), alternate.size(), kMaker), -1);
  auto wrongSubtype = ConfigBuilder().Interface(0, 0, 1, 1).AudioUnit(7, 5, kMaker).Build();
  EXPECT_EQ(FindCommandUnitAudio(wrongSubtype.data(), wrongSubtype.size(), kMaker), -1);
  auto none = ConfigBuilder().Build();
  EXPECT_EQ(FindCommandUnitAudio(none.data(), none.size(), kMaker), -1);
  // A unit too short to hold its extension code is skipped.
  auto tiny = ConfigBuilder().Interface(0, 0, 1, 1).Raw({5, 0x24, 8, 9, 0xFF}).Build();
  EXPECT_EQ(FindCommandUnitAudio(tiny.data(), tiny.size(), kMaker), -1);
}

TEST(FindCommandUnitOfAudioEntry, FallsBackToTheVideoCommandUnitOfACameraWithAMicrophone) {
  // Video control at 0 with the command unit, the microphone's audio
  // control at 2 without one.
  auto camera = VideoCamera(0)
                    .VideoUnit(3, kCommandUnitCode)
                    .VideoUnit(4, kSecondUnitCode)
                    .Endpoint()
                    .Interface(1, 0, 14, 2)
                    .Association(2, 2, 1, 0)
                    .Interface(2, 0, 1, 1)
                    .AudioUnit(8, 5, 0x1111)
                    .Interface(3, 0, 1, 2)
                    .Build();
  CommandUnitPlace place = FindCommandUnitOfAudioEntry(camera.data(), camera.size(), kMaker, {2});
  EXPECT_EQ(place.unitId, 3);
  EXPECT_EQ(place.interfaceNumber, 0u);
  EXPECT_TRUE(place.video);
  EXPECT_EQ(place.secondUnit, 1);

  // The audio unit wins where the microphone carries one.
  auto both = VideoCamera(0).VideoUnit(3, kCommandUnitCode).Endpoint().Interface(2, 0, 1, 1).AudioUnit(8, 5, kMaker).Build();
  place = FindCommandUnitOfAudioEntry(both.data(), both.size(), kMaker, {2});
  EXPECT_EQ(place.unitId, 5);
  EXPECT_EQ(place.interfaceNumber, 2u);
  EXPECT_FALSE(place.video);

  // Two video functions: the one with the command unit.
  auto two = VideoCamera(0).Endpoint().Interface(1, 0, 14, 2).Association(2, 2).Interface(2, 0, 14, 1).VideoHeader()
                 .VideoUnit(6, kCommandUnitCode).Build();
  place = FindCommandUnitOfAudioEntry(two.data(), two.size(), kMaker, {});
  EXPECT_EQ(place.unitId, 6);
  EXPECT_EQ(place.interfaceNumber, 2u);

  auto nothing = VideoCamera(0).Endpoint().Build();
  EXPECT_EQ(FindCommandUnitOfAudioEntry(nothing.data(), nothing.size(), kMaker, {}).unitId, -1);
}

// A headset with a chat function (control interface 1) and a game function
// (3) whose unit IDs clash: the unit is taken only from an interface the
// entry names, and always with that interface.
TEST(FindCommandUnitOfAudioEntry, TakesTheUnitOnlyFromTheInterfacesTheEntryNames) {
  struct Case {
    uint8_t commandAt;
    std::vector<uint32_t> named;
    int unit;
    uint32_t interface;
  } cases[] = {
      {3, {1, 3}, 6, 3},  // the device entry: both functions, the game one holds it
      {1, {1, 3}, 6, 1},
      {3, {3, 1}, 6, 3},
      {3, {3}, 6, 3},     // a function entry: its own interface
      {3, {1}, -1, 0},    // the chat function alone has no command unit: unit 6 there is another's
      {1, {3}, -1, 0},
      {3, {}, -1, 0},
      {3, {7}, -1, 0},    // an interface the configuration does not have
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> headset = testsupport::TwoFunctionHeadset(c.commandAt);
    CommandUnitPlace place = FindCommandUnitOfAudioEntry(headset.data(), headset.size(), kMaker, c.named);
    SCOPED_TRACE(::testing::Message() << "unit at " << int(c.commandAt) << ", " << c.named.size() << " named");
    EXPECT_EQ(place.unitId, c.unit);
    EXPECT_FALSE(place.video);
    if (c.unit >= 0) {
      EXPECT_EQ(place.interfaceNumber, c.interface);
    }
  }
}

TEST(CheckVideoFunction, AcceptsAWholeVideoFunction) {
  auto device = DeviceDescriptor();
  auto config = ConfigBuilder()
                    .Interface(0, 0, 1, 1)
                    .Association(2, 2)
                    .Interface(2, 0, 14, 1)
                    .VideoHeader()
                    .Interface(3, 0, 14, 2)
                    .Interface(3, 1, 14, 2)
                    .Endpoint()
                    .Build();
  VideoFunctionRecord record;
  ASSERT_EQ(CheckVideoFunction(device.data(), device.size(), config.data(), config.size(), &record, 2), 1);
  EXPECT_EQ(record.firstInterface, 2);
  EXPECT_EQ(record.extraInterfaces, 1);
  EXPECT_EQ(record.functionClass, 14);
  EXPECT_EQ(record.functionSubClass, 3);
  EXPECT_EQ(record.videoInterfaces, 2);
  EXPECT_EQ(config[record.controlInterfaceOffset + 2], 2);
  EXPECT_EQ(CheckVideoFunction(device.data(), device.size(), config.data(), config.size(), &record, 0), 0);
}

TEST(CheckVideoFunction, RefusesWhatIsNotAWholeVideoFunction) {
  auto good = VideoCamera().Interface(1, 0, 14, 2).Build();
  auto device = DeviceDescriptor();
  VideoFunctionRecord record;
  auto check = [&](const std::vector<uint8_t>& dev, const std::vector<uint8_t>& config) {
    return CheckVideoFunction(dev.data(), dev.size(), config.data(), config.size(), &record, 0);
  };
  EXPECT_EQ(check(device, good), 1);
  EXPECT_EQ(check(DeviceDescriptor(0, 0, 0), good), 0);       // not an association composite
  EXPECT_EQ(check(DeviceDescriptor(0xEF, 2, 2), good), 0);
  EXPECT_EQ(check(device, VideoCamera().Build()), 0);         // fewer video interfaces than claimed
  EXPECT_EQ(check(device, ConfigBuilder().Association(0, 1, 14, 2).Interface(0, 0, 14, 1).Build()), 0);
  EXPECT_EQ(check(device, ConfigBuilder().Association(0, 1).Interface(0, 0, 1, 1).Build()), 0);
  // A descriptor running past wTotalLength fails the check.
  auto overrun = good;
  overrun.push_back(9);
  overrun.push_back(4);
  EXPECT_EQ(check(device, overrun), 1);  // outside wTotalLength: never looked at
  auto claimed = good;
  claimed[claimed.size() - 9] = 12;
  EXPECT_EQ(check(device, claimed), 0);
  std::vector<uint8_t> shortDevice(device.begin(), device.begin() + 8);
  EXPECT_EQ(check(shortDevice, good), 0);
}

// Random mutations of valid configurations and random bytes: whatever the
// device claims, the walks read only the bytes handed to them (AddressSanitizer
// checks that on an exactly sized heap copy) and give consistent answers.
TEST(DescriptorWalkFuzz, RandomDescriptorsStayInsideTheBuffer) {
  std::mt19937 random(20240303);
  std::vector<std::vector<uint8_t>> seeds = {
      VideoCamera().VideoUnit(3, kCommandUnitCode).VideoUnit(4, kSecondUnitCode).Interface(1, 0, 14, 2).Build(),
      ConfigBuilder().Interface(0, 0, 1, 1).AudioUnit(8, 6, kMaker).Build(),
      ConfigBuilder().Association(1, 2).Interface(1, 0, 14, 1).VideoUnit(9, kCommandUnitCode).Interface(2, 0, 14, 2).Build(),
  };
  auto device = DeviceDescriptor();
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> data;
    if (round % 4 == 0) {
      data.resize(random() % 80);
      for (auto& b : data) b = static_cast<uint8_t>(random());
    } else {
      data = seeds[random() % seeds.size()];
      int flips = 1 + random() % 4;
      for (int i = 0; i < flips && !data.empty(); ++i) data[random() % data.size()] = static_cast<uint8_t>(random());
      if (random() % 3 == 0) data.resize(random() % (data.size() + 1));
    }
    // An exact heap copy so that any read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + (data.empty() ? 1 : 0)]);
    std::copy(data.begin(), data.end(), exact.get());
    uint32_t n = random() % 3;
    int second = 0;
    int unit = FindCommandUnitVideo(exact.get(), data.size(), &second, n);
    EXPECT_GE(unit, -1);
    EXPECT_LE(unit, 255);
    EXPECT_TRUE(second == 0 || second == 1);
    int audio = FindCommandUnitAudio(exact.get(), data.size(), kMaker);
    EXPECT_GE(audio, -1);
    CommandUnitPlace place = FindCommandUnitOfAudioEntry(exact.get(), data.size(), kMaker, {n, n + 1});
    EXPECT_GE(place.unitId, -1);
    VideoFunctionRecord record;
    int ok = CheckVideoFunction(device.data(), device.size(), exact.get(), data.size(), &record, n);
    if (ok) {
      EXPECT_EQ(record.firstInterface, n);
    }
    found += unit >= 0;
  }
  EXPECT_GT(found, 0);  // the mutations keep some valid units, so the search paths are exercised
}

}  // namespace
