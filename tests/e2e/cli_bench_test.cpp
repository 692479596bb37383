// The bench as a station script meets it: a camera that offers only a video
// function is programmed as an audio chip is, and a bus with nothing plugged
// in gives the no-device failure.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/rfw_models.h"
#include "station.h"
#include "support/device_layouts.h"
#include "support/layout_corpus.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool Passed(const ToolResult& r, const char* text) {
  return r.status == 0 && r.out.find(text) != std::string::npos;
}

// "Current FW Version: ...!" of a -version run.
std::string VersionText(const ToolResult& r) {
  const std::string key = "Current FW Version: ";
  const size_t at = r.out.find(key);
  if (at == std::string::npos) return "";
  return r.out.substr(at + key.size(), r.out.find('!', at) - at - key.size());
}

// Writes `image` to the bench's device and reads its version back.
std::string WriteAndVersion(Station& st, const std::vector<uint8_t>& image) {
  st.WriteImage("fw.rfw", image);
  const ToolResult w = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_TRUE(Passed(w, "Write fw pass!")) << w.out;
  const ToolResult v = st.Run({"-f", "-version"});
  EXPECT_EQ(v.status, 0) << v.out;
  return VersionText(v);
}

TEST(CliBench, AVideoOnlyCameraIsWrittenVerifiedAndRunsTheImage) {
  const std::vector<uint8_t> image = ModelImage("QM685");
  Station audio;
  audio.Bench("[Device0]\nModel=QM685\nStorage=FLASH\n");
  const std::string expected = WriteAndVersion(audio, image);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected.find("0x00-"), std::string::npos) << "the audio chip runs its code";

  // The camera sits on the bus with a chip of another kind that has no
  // command path: the camera comes after it in the list and is still found.
  Station camera;
  camera.Bench(
      "[Device0]\nModel=QM840\nStorage=FLASH\nExtUnit=0\nVendor=0\nPort=1\n\n"
      "[Device1]\nModel=QM685\nStorage=FLASH\nFunction=video\nClass=Camera\nPort=2\n");
  EXPECT_EQ(WriteAndVersion(camera, image), expected);
  const std::vector<uint8_t> written = ReadFile(camera.state() / "Device1.flash.bin");
  ASSERT_GE(written.size(), image.size());
  const ToolResult v = camera.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;
  EXPECT_EQ(ReadFile(camera.state() / "Device1.flash.bin"), written);
  EXPECT_EQ(ReadFile(camera.state() / "Device0.flash.bin"), std::vector<uint8_t>(0x80000, 0xFF));
}

// Every camera example of the bench: written, and running what was written.
TEST(CliBench, EveryVideoExampleIsWrittenVerifiedAndRunsTheImage) {
  const fs::path examples = fs::path(TARNEL_SOURCE_DIR) / "examples" / "bench";
  int count = 0;
  for (const auto& e : fs::directory_iterator(examples)) {
    const std::string text = ReadBytes(e.path());
    if (text.find("Function=video") == std::string::npos) continue;
    ++count;
    SCOPED_TRACE(e.path().filename().string());
    // The example's devices on a station's own bench section.
    const std::string devices = text.substr(text.find("[Device0]"));
    std::istringstream lines(devices);
    std::string line, model;
    while (std::getline(lines, line))
      if (line.rfind("Model=", 0) == 0) model = line.substr(6);
    Station st;
    st.Bench(devices);
    const std::string version = WriteAndVersion(st, ModelImage(model));
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.find("0x00-"), std::string::npos) << version;
    const ToolResult verify = st.Run({"-f", "-verify", "fw.rfw"});
    EXPECT_TRUE(Passed(verify, "Verify fw pass!")) << verify.out;
  }
  EXPECT_GE(count, 2);
}

// Devices laid out as real ones, presented from their configuration
// descriptors: a camera with a microphone (through its video unit alone), a
// configuration of more than 4096 bytes, a HID-first UAC2 device, an audio
// control interface at 10, and two video functions.
TEST(CliBench, RealLayoutsAreWrittenAndVerifiedThroughTheirCommandUnit) {
  const std::vector<uint8_t> image = ModelImage("QM685");
  for (const testsupport::NamedLayout& layout : testsupport::DeviceLayouts()) {
    SCOPED_TRACE(layout.name);
    Station st;
    const fs::path file = st.benchFile().parent_path() / (layout.name + ".bin");
    WriteBytes(file, std::string(layout.bytes.begin(), layout.bytes.end()));
    st.Bench("[Device0]\nModel=QM685\nStorage=FLASH\nDescriptors=" + file.filename().string() +
             (layout.video ? "\nVendor=0\n" : "\n"));
    st.WriteImage("fw.rfw", image);
    const ToolResult w = st.Run({"-f", "-write", "fw.rfw"});
    EXPECT_TRUE(Passed(w, "Write fw pass!")) << w.out;
    const ToolResult v = st.Run({"-f", "-verify", "fw.rfw"});
    EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;
    const std::vector<uint8_t> flash = ReadFile(st.state() / "Device0.flash.bin");
    ASSERT_GE(flash.size(), image.size());
  }
}

// The bench trace's class requests to an interface (the extension unit's
// commands): their wIndex fields (unit ID and interface, hex).
std::vector<std::string> UnitRequestIndexes(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, type, request, value, index;
    fields >> number >> type >> request >> value >> index;
    if (type == "21" || type == "A1") out.push_back(index);
  }
  return out;
}

// A headset with a chat function (control interface 1) and a game function
// (3) whose unit IDs clash, the command unit in the game function, between
// two plain devices: it is one device with one index, its jobs pass, and no
// command of the run reaches the chat function's interface.
TEST(CliBench, AHeadsetWithTwoAudioFunctionsIsOneDeviceReachedInItsOwnInterface) {
  const std::vector<uint8_t> image = ModelImage("QM685");
  const std::vector<uint8_t> headset = testsupport::TwoFunctionHeadset(3);
  Station st;
  WriteBytes(st.benchFile().parent_path() / "headset.bin", std::string(headset.begin(), headset.end()));
  WriteBytes(st.benchFile(),
             "[Bench]\nStateDir=state\nClock=virtual\nTrace=1\n\n"
             "[Device0]\nModel=QM840\nStorage=FLASH\nPort=1\n\n"
             "[Device1]\nModel=QM685\nStorage=FLASH\nPort=2\nDescriptors=headset.bin\n\n"
             "[Device2]\nModel=QM840\nStorage=FLASH\nPort=3\n");
  st.WriteImage("fw.rfw", image);

  // -d counts one entry per device: the headset is 1, the device after it 2,
  // and there is no fourth.
  struct Case {
    const char* index;
    const char* port;
  } cases[] = {{"0", "1-1"}, {"1", "1-2"}, {"2", "1-3"}};
  for (const Case& c : cases) {
    const ToolResult v = st.Run({"-f", "-version", "fw.rfw", "-d", c.index});
    EXPECT_EQ(v.status, 0) << c.index << v.out;
    EXPECT_NE(v.err.find(std::string("unit at port ") + c.port + " "), std::string::npos) << c.index << v.err;
  }
  const ToolResult none = st.Run({"-f", "-version", "fw.rfw", "-d", "3"});
  EXPECT_NE(none.status, 0) << none.out;

  // Each job through the headset: PASS, and every unit command on unit 6 of
  // interface 3, none on interface 1 (whose unit 6 is another vendor's).
  const std::vector<std::vector<std::string>> jobs = {{"-f", "-write", "fw.rfw", "-d", "1"},
                                                      {"-f", "-version", "fw.rfw", "-d", "1"}};
  for (const std::vector<std::string>& args : jobs) {
    SCOPED_TRACE(args[1]);
    const ToolResult r = st.Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(args[1] != "-write" || Passed(r, "Write fw pass!")) << r.out;
    EXPECT_NE(r.err.find("unit at port 1-2 "), std::string::npos) << r.err;
    const std::vector<std::string> indexes = UnitRequestIndexes(ReadBytes(st.state() / "Device1.trace"));
    EXPECT_FALSE(indexes.empty());
    for (const std::string& index : indexes) EXPECT_EQ(index, "0603");
  }
  EXPECT_EQ(VersionText(st.Run({"-f", "-version", "fw.rfw", "-d", "1"})).find("0x00-"), std::string::npos);
  const std::vector<uint8_t> written = ReadFile(st.state() / "Device1.flash.bin");
  ASSERT_GE(written.size(), image.size());
  EXPECT_NE(written, std::vector<uint8_t>(written.size(), 0xFF));
  for (const char* other : {"Device0.flash.bin", "Device2.flash.bin"})
    EXPECT_EQ(ReadFile(st.state() / other), std::vector<uint8_t>(0x80000, 0xFF)) << other;
}

// The configurations of real devices (tests/data/usb-layouts/), each
// presented as it is: where one of its extension units carries the command
// code the chip is written, verified and runs the image; a file without a
// command unit is refused by the bench with its name before any job runs.
TEST(CliBench, TheCorpusOfRealLayoutsIsProgrammedThroughItsCommandUnit) {
  const std::vector<uint8_t> image = ModelImage("QM685");
  std::string expected;
  {
    Station plain;
    plain.Bench("[Device0]\nModel=QM685\nStorage=FLASH\n");
    expected = WriteAndVersion(plain, image);
  }
  ASSERT_FALSE(expected.empty());
  for (const testsupport::CorpusLayout& layout : testsupport::LayoutCorpus()) {
    SCOPED_TRACE(layout.file);
    Station st;
    const fs::path file = st.benchFile().parent_path() / layout.file;
    const std::vector<uint8_t> bytes = testsupport::ReadCorpusLayout(layout.file);
    WriteBytes(file, std::string(bytes.begin(), bytes.end()));
    // No vendor requests: the extension unit is the only way to the chip.
    st.Bench("[Device0]\nModel=QM685\nStorage=FLASH\nVendor=0\nDescriptors=" + std::string(layout.file) + "\n");
    st.WriteImage("fw.rfw", image);
    if (layout.commandUnit < 0) {
      const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
      EXPECT_NE(r.err.find("Descriptors: \"" + std::string(layout.file) + "\" declares no command unit"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out.find("Write fw"), std::string::npos) << r.out;
      EXPECT_NE(r.status, 0);
      continue;
    }
    EXPECT_EQ(WriteAndVersion(st, image), expected);
    const ToolResult v = st.Run({"-f", "-verify", "fw.rfw"});
    EXPECT_TRUE(Passed(v, "Verify fw pass!")) << v.out;
    const std::vector<uint8_t> flash = ReadFile(st.state() / "Device0.flash.bin");
    ASSERT_GE(flash.size(), image.size());
  }
}

// The same webcam with the code on its extension unit but the unit's own
// controls (eight, one control byte): the bench presents it, the tool does
// not take a unit without controls 10 and 11 and fails as without a chip.
TEST(CliBench, AUnitWithTheCodeButWithoutTheCommandControlsIsNoCommandPath) {
  std::vector<uint8_t> bytes = testsupport::ReadCorpusLayout("webcam-uvc100-with-microphone.bin");
  ASSERT_EQ(bytes.size(), 701u);
  const std::vector<uint8_t> ownControls = {0x08, 0x01, 0x03, 0x01, 0x0F};  // as the webcam has them
  std::copy(ownControls.begin(), ownControls.end(), bytes.begin() + 68);
  Station st;
  WriteBytes(st.benchFile().parent_path() / "webcam.bin", std::string(bytes.begin(), bytes.end()));
  st.Bench("[Device0]\nModel=QM685\nStorage=FLASH\nVendor=0\nDescriptors=webcam.bin\n");
  st.WriteImage("fw.rfw", ModelImage("QM685"));
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_NE(r.out.find("Get IC Info Fail"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error code:1511"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1511 & 0xFF);
  EXPECT_EQ(ReadFile(st.state() / "Device0.flash.bin"), std::vector<uint8_t>(0x80000, 0xFF));
}

TEST(CliBench, ABusWithoutDevicesFailsAsNoDevice) {
  Station st;
  st.Bench("");
  st.WriteImage("fw.rfw", ModelImage("QM840"));
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_NE(r.out.find("Get IC Info Fail"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error code:1511"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1511 & 0xFF);
}

TEST(CliBench, AStateFolderThatIsAFileStopsTheRunBeforeAnyJob) {
  Station st;
  std::ofstream(st.root() / "bench" / "state") << "not a folder";
  st.Bench("[Device0]\nModel=QM840\nStorage=FLASH\n");
  st.WriteImage("fw.rfw", ModelImage("QM840"));
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_NE(r.err.find("bench.ini:2: [Bench] StateDir: \"" + (st.root() / "bench" / "state").string() +
                       "\" is not a folder"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Write fw"), std::string::npos) << r.out;
  EXPECT_NE(r.status, 0);
}

}  // namespace
}  // namespace e2e
