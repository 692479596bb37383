// The bench file: every example loads and opens; bad files stop with one
// message naming the file, the line, the section and the key.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "platform/clock.h"
#include "platform/win32_error.h"
#include "sim/bench_file.h"
#include "usb/device_tree.h"
#include "usb/sim/sim_backend.h"
#include "support/device_layouts.h"

namespace {

// Each test gets its own temporary folder, made in SetUp and removed in TearDown, and a
// ScopedClock built on a VirtualClock that lives as long as the fixture; every bench file a test
// writes and every state folder it opens stays inside that folder.
class BenchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so tmpl then holds the created folder's
    // name; the ASSERT stops the test before dir_ is used if no folder could be made.
    char tmpl[] = "/tmp/tarnel-benchfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { RemoveTree(dir_); }
  // Removes depth first: an entry reported as a directory is emptied by recursion, any other entry
  // is unlinked, and only then is the folder itself removed.
  static void RemoveTree(const std::string& path) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = path + "/" + name;
        if (e->d_type == DT_DIR) RemoveTree(full);
        else ::unlink(full.c_str());
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  }
  // Every call overwrites the same bench.ini in the test's folder, so relative values such as
  // StateDir=state resolve against dir_; the temporary stream is closed at the end of the
  // statement, so the file is complete before the path is returned.
  std::string Write(const std::string& text) {
    std::string path = dir_ + "/bench.ini";
    std::ofstream(path) << text;
    return path;
  }
  // Expects the load to fail and returns its message; a load that unexpectedly succeeds records a
  // failure and returns whatever the error string holds.
  std::string ErrorOf(const std::string& text) {
    sim::BenchFile file;
    std::string error;
    EXPECT_FALSE(sim::LoadBenchFile(Write(text), file, error));
    return error;
  }
  platform::ScopedClock clock_{std::make_shared<platform::VirtualClock>()};
  std::string dir_;
};

// One key of each kind: hex and decimal numbers, choices, flags, an address:mask pair list, a
// register key whose address is in its name, and a trailing "; storages" comment after a value;
// Device1's lowercase model must also load, since the test that reads this asserts success.
const char kGood[] =
    "[Bench]\n"
    "StateDir=state ; storages\n"
    "Clock=virtual\n"
    "MakerVid=0x0BDA\n"
    "\n"
    "[Device0]\n"
    "Model=QM880\n"
    "Storage=OTP\n"
    "Function=video\n"
    "Vid=0x1234\n"
    "Pid=22136\n"
    "Port=17\n"
    "CompanionPort=3\n"
    "ReappearOnCompanion=1\n"
    "NoFriendlyName=1\n"
    "OtpDeadBits=0x0102:0x01, 0x0200:0x80\n"
    "FailTransfer=9\n"
    "FailMode=gone\n"
    "Register_0409=0x80\n"
    "\n"
    "[Device1]\n"
    "Model=qm820\n"
    "Storage=EEPROM8\n";

// Checks that decimal Pid=22136 stays 22136, StateDir becomes dir_/state, FailMode=gone becomes
// Outcome::DeviceGone, NoFriendlyName=1 clears hasFriendlyName, and the second OtpDeadBits pair is
// (0x0200, 0x80).
TEST_F(BenchFileTest, ReadsEveryKindOfKey) {
  sim::BenchFile file;
  std::string error;
  ASSERT_TRUE(sim::LoadBenchFile(Write(kGood), file, error)) << error;
  EXPECT_TRUE(file.virtualClock);
  EXPECT_EQ(file.options.makerVid, 0x0BDA);
  EXPECT_EQ(file.options.stateDir, dir_ + "/state");
  ASSERT_EQ(file.devices.size(), 2u);
  const sim::DeviceConfig& d = file.devices[0];
  EXPECT_EQ(d.storage, sim::StorageKind::Otp);
  EXPECT_EQ(d.function, sim::FunctionKind::Video);
  EXPECT_EQ(d.pid, 22136);
  EXPECT_EQ(d.port, 17u);
  EXPECT_TRUE(d.reappearOnCompanion);
  EXPECT_FALSE(d.hasFriendlyName);
  EXPECT_EQ(d.chip.faults.otpDeadBits.size(), 2u);
  EXPECT_EQ(d.chip.faults.otpDeadBits[1], std::make_pair(0x0200u, uint8_t{0x80}));
  EXPECT_EQ(d.faults.failOutcome, sim::Outcome::DeviceGone);
  ASSERT_EQ(d.chip.registers.size(), 1u);
  EXPECT_EQ(d.chip.registers[0], std::make_pair(uint16_t{0x0409}, uint8_t{0x80}));
  EXPECT_EQ(file.devices[1].storage, sim::StorageKind::Eeprom8);

  auto bench = sim::OpenBench(file);
  // Register_0409=0x80 from the file must reach the opened chip's register 0x0409.
  EXPECT_EQ(bench->GetChip(0).ReadRegister(0x0409), 0x80);
  bench.reset();  // closing writes the storages
  // Storage files are named after the device and its storage: the OTP device writes
  // Device0.otp.bin, the EEPROM8 one Device1.eeprom.bin.
  EXPECT_EQ(::access((dir_ + "/state/Device0.otp.bin").c_str(), F_OK), 0);
  EXPECT_EQ(::access((dir_ + "/state/Device1.eeprom.bin").c_str(), F_OK), 0);
}

// Messages take the form "path:line: [Section] Key: text"; a problem about something absent (a
// missing key, a missing section, a gap in device numbers) has no line to point at, so ":line" is
// left out.
TEST_F(BenchFileTest, BadFilesNameFileKeyAndLine) {
  std::string path = dir_ + "/bench.ini";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"unknown model", "[Bench]\n[Device0]\nModel=QM999\nStorage=FLASH\n",
       path + ":3: [Device0] Model: unknown chip model \"QM999\""},
      {"malformed number", "[Bench]\n[Device0]\nModel=QM840\nStorage=FLASH\nPort=3x\n",
       path + ":5: [Device0] Port: malformed number \"3x\""},
      {"number out of range", "[Bench]\n[Device0]\nModel=QM840\nStorage=FLASH\nVid=0x12345\n",
       path + ":5: [Device0] Vid: value 0x12345 out of range"},
      {"bad choice", "[Bench]\nClock=fast\n[Device0]\nModel=QM840\nStorage=FLASH\n",
       path + ":2: [Bench] Clock: \"fast\" is not one of real, virtual"},
      {"missing key", "[Bench]\n[Device0]\nModel=QM840\n", path + ": [Device0] Storage: missing"},
      {"missing bench section", "[Device0]\nModel=QM840\nStorage=FLASH\n", path + ": missing section [Bench]"},
      {"gap in devices", "[Bench]\n[Device0]\nModel=QM840\nStorage=FLASH\n[Device2]\nModel=QM840\n",
       path + ": unexpected section [Device2] (devices are [Device0], [Device1], ... without gaps)"},
      {"unknown key", "[Bench]\n[Device0]\nModel=QM840\nStorage=FLASH\nPrt=3\n", path + ":5: [Device0] Prt: unknown key"},
      {"bad pair", "[Bench]\n[Device0]\nModel=QM840\nStorage=OTP\nOtpDeadBits=0x100\n",
       path + ":5: [Device0] OtpDeadBits: malformed address:mask pair \"0x100\""},
      // Values no chip has.
      {"EEPROM page of 0", "[Bench]\n[Device0]\nModel=QM820\nStorage=EEPROM8\nEepromPageSize=0\n",
       path + ":5: [Device0] EepromPageSize: must not be 0"},
      {"EEPROM of 0 bytes", "[Bench]\n[Device0]\nModel=QM820\nStorage=EEPROM16\nEepromSize=0\n",
       path + ":5: [Device0] EepromSize: must not be 0"},
      {"erase block beyond the flash",
       "[Bench]\n[Device0]\nModel=QM840\nStorage=FLASH\nFlashSize=0x10000\nEraseSectorSize=0x20000\n",
       path + ":6: [Device0] EraseSectorSize: larger than the flash"},
      {"code beyond the flash", "[Bench]\n[Device0]\nModel=QM832\nStorage=FLASH\nCodeBase=0x80000\n",
       path + ":5: [Device0] CodeBase: beyond the flash"},
      {"state folder is a file", "[Bench]\nStateDir=bench.ini\n",
       path + ":2: [Bench] StateDir: \"" + dir_ + "/bench.ini\" is not a folder"},
      {"state folder below a file", "[Bench]\nStateDir=bench.ini/state\n",
       path + ":2: [Bench] StateDir: \"" + dir_ + "/bench.ini\" is not a folder"},
      {"write-through without a state folder", "[Bench]\nWriteThrough=1\n",
       path + ":2: [Bench] WriteThrough: needs a StateDir to write to"},
      {"kill without write-through", "[Bench]\n[Device0]\nModel=QM840\nStorage=FLASH\nKillAfter=9\n",
       path + ":5: [Device0] KillAfter: needs WriteThrough=1 in [Bench] (else the kill takes the job's changes along)"},
  };
  // Each case rewrites bench.ini, so the cases do not affect one another.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.what;

  sim::BenchFile file;
  std::string error;
  // An unreadable file gives only the path and the reason, with no line or section.
  EXPECT_FALSE(sim::LoadBenchFile(dir_ + "/none.ini", file, error));
  EXPECT_EQ(error, dir_ + "/none.ini: cannot read the bench file");
}

TEST_F(BenchFileTest, WithoutDeviceSectionsTheBusIsEmpty) {
  sim::BenchFile file;
  std::string error;
  ASSERT_TRUE(sim::LoadBenchFile(Write("[Bench]\nStateDir=state\nClock=virtual\n"), file, error)) << error;
  EXPECT_TRUE(file.devices.empty());
  auto bench = sim::OpenBench(file);
  EXPECT_EQ(bench->DeviceCount(), 0u);
  // The bench may still list nodes without device sections, but none of them may be tied to a
  // device (-1).
  for (const sim::NodeInfo& n : bench->Nodes()) EXPECT_EQ(n.device, -1) << n.instanceId;
  std::string saveError;
  // Saving an empty bench with a StateDir must succeed even though there is nothing to write.
  EXPECT_TRUE(bench->Save(&saveError)) << saveError;
}

TEST_F(BenchFileTest, EveryExampleLoadsAndOpens) {
  std::string examples = std::string(TARNEL_SOURCE_DIR) + "/examples/bench";
  DIR* d = ::opendir(examples.c_str());
  ASSERT_NE(d, nullptr);
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only names of at least five characters ending in ".ini" count, so a file named just ".ini"
    // and the "." and ".." entries are skipped.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".ini") continue;
    sim::BenchFile file;
    std::string error;
    ASSERT_TRUE(sim::LoadBenchFile(examples + "/" + name, file, error)) << error;
    file.options.stateDir.clear();  // keep the source tree clean
    auto bench = sim::OpenBench(file);
    EXPECT_EQ(bench->DeviceCount(), file.devices.size()) << name;
    ++count;
  }
  ::closedir(d);
  // The lower bound fails the test if examples vanish or the filter skips them, which a loop that
  // merely found no bad file would not notice.
  EXPECT_GE(count, 11);
}

// As the tool's start-up and exit use a bench file: the bench it opens
// serves the USB seam, and closing it writes the storages to the state folder.
TEST_F(BenchFileTest, ABenchFileServesTheSeamAndItsCloseWritesStorages) {
  sim::BenchFile file;
  std::string error;
  ASSERT_TRUE(sim::LoadBenchFile(Write(kGood), file, error)) << error;
  std::shared_ptr<sim::Bench> bench = sim::OpenBench(file);
  ASSERT_NE(bench, nullptr);
  usb::sim::Backend backend = usb::sim::MakeBackend(bench);
  // Installs the bench's device tree and hotplug source as the current USB backend, so the lookups
  // below go through usb:: as the tool's code would.
  usb::SetBackend(backend.tree, backend.hotplug);
  ASSERT_NE(usb::CurrentDeviceTree(), nullptr);
  std::vector<usb::DevInst> image, media;
  // ClassMembers returns 0 on success and fills the vector; each class must hold exactly one node
  // from kGood's two devices.
  ASSERT_EQ(usb::CurrentDeviceTree()->ClassMembers("Image", image), 0u);
  ASSERT_EQ(usb::CurrentDeviceTree()->ClassMembers("Media", media), 0u);
  EXPECT_EQ(image.size(), 1u);
  EXPECT_EQ(media.size(), 1u);
  std::string name;
  // kGood gives Device0 NoFriendlyName=1, so reading the Image node's friendly name is expected to
  // fail with ERROR_INVALID_DATA rather than return an empty name.
  EXPECT_EQ(usb::CurrentDeviceTree()->GetProperty(image[0], usb::Property::FriendlyName, name),
            platform::ERROR_INVALID_DATA);
  // Restores an empty backend before closing, so later tests in the same process do not find this
  // bench's tree installed.
  usb::SetBackend(nullptr, nullptr);
  ASSERT_TRUE(bench->Close(&error)) << error;
  EXPECT_EQ(::access((dir_ + "/state/Device0.otp.bin").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// Binary mode writes the bytes unchanged; the temporary stream closes at the end of the statement,
// before the bench file that names it is loaded.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(BenchFileTest, DescriptorsPresentARealConfigurationAndOneWithoutCommandUnitIsRefusedByName) {
  const std::vector<uint8_t> camera = testsupport::CameraWithMicrophone();
  WriteBytes(dir_ + "/camera.bin", camera);
  sim::BenchFile file;
  std::string error;
  ASSERT_TRUE(sim::LoadBenchFile(Write("[Bench]\n[Device0]\nModel=QM685\nStorage=FLASH\nDescriptors=camera.bin\n"),
                                 file, error))
      << error;
  ASSERT_EQ(file.devices.size(), 1u);
  ASSERT_NE(file.devices[0].descriptors, nullptr);
  EXPECT_EQ(file.devices[0].descriptors->bytes, camera);
  // The camera layout's command unit is ID 3, reached through video interface 0.
  EXPECT_EQ(file.devices[0].descriptors->commandUnit, 3);
  EXPECT_EQ(file.devices[0].descriptors->commandInterface.number, 0);
  EXPECT_TRUE(file.devices[0].descriptors->commandInterface.video);
  ASSERT_EQ(file.devices[0].descriptors->controlInterfaces.size(), 2u);  // video control 0, audio control 2
  EXPECT_EQ(file.devices[0].descriptors->controlInterfaces[1].number, 2);

  // The bench presents the file's bytes and a node per control interface.
  std::shared_ptr<sim::Bench> bench = sim::OpenBench(file);
  int media = 0, image = 0;
  // Counts by class name, adding each comparison's bool as 0 or 1.
  for (const sim::NodeInfo& n : bench->Nodes()) {
    media += n.className == "Media";
    image += n.className == "Image";
  }
  EXPECT_EQ(media, 1);
  EXPECT_EQ(image, 1);

  // A file without the command unit, one cut short, one whose lengths run
  // past its end: each refused with its name.
  std::vector<uint8_t> microphoneOnly = testsupport::LayoutBuilder(2).Microphone(0, false).Build();
  WriteBytes(dir_ + "/mic.bin", microphoneOnly);
  // Keeps the first 100 bytes, while the header's wTotalLength still gives the full camera size,
  // so the size check fails.
  std::vector<uint8_t> cut(camera.begin(), camera.begin() + 100);
  WriteBytes(dir_ + "/cut.bin", cut);
  std::vector<uint8_t> overrun = camera;
  // Byte 9 is the length of the first descriptor after the 9-byte configuration header; setting it
  // to 200, cutting the file to 150 and writing 150 into wTotalLength (bytes 2 and 3, low byte
  // first) lets the total match while that descriptor runs past the end.
  overrun[9] = 200;  // the first descriptor after the header claims 200 bytes
  overrun.resize(150);
  overrun[2] = 150;
  overrun[3] = 0;
  WriteBytes(dir_ + "/overrun.bin", overrun);
  const std::string path = dir_ + "/bench.ini";
  const std::string head = "[Bench]\n[Device0]\nModel=QM685\nStorage=FLASH\n";
  struct Case {
    std::string key, message;
  } cases[] = {
      {"Descriptors=mic.bin",
       ":5: [Device0] Descriptors: \"mic.bin\" declares no command unit (no audio extension unit with the code 0xFFFF "
       "and no video extension unit with the command code behind a control interface)"},
      {"Descriptors=cut.bin",
       ":5: [Device0] Descriptors: \"cut.bin\" wTotalLength " + std::to_string(camera.size()) +
           " is not the file's 100 bytes"},
      {"Descriptors=overrun.bin",
       ":5: [Device0] Descriptors: \"overrun.bin\" the descriptor at offset 9 runs past wTotalLength"},
      {"Descriptors=none.bin", ":5: [Device0] Descriptors: cannot open \"" + dir_ + "/none.bin\": No such file or directory"},
      {"Descriptors=camera.bin\nInterface=2", ":6: [Device0] Interface: not with Descriptors (the configuration gives it)"},
  };
  // Every case is written after the same head, and each expected message is the bench file's path
  // followed by the case's own text.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(head + c.key + "\n"), path + c.message) << c.key;
}

}  // namespace
