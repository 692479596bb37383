// The device session over the real Linux backend: commands through libusb to
// the emulated chip, the class driver handed back afterwards, a download and
// read-back of the flash, and resets with removal and re-appearance.
#include <gtest/gtest.h>

#include <cstdio>

#include "device/device_context.h"
#include "device/session.h"
#include "linux_fixture.h"
#include "protocol/ext_unit.h"
#include "protocol/vendor_request.h"
#include "sim/descriptors.h"
#include "support/device_layouts.h"
#include "support/layout_corpus.h"

using namespace usb_linux_test;
using namespace device;

namespace {

// Time allowed for the device to come back after a reset, in milliseconds.
constexpr uint32_t kWaitMs = 5000;

class LinuxSession : public LinuxBench {
 protected:
  // The PDO name changes with every enumeration, so comparing it shows whether the device was
  // enumerated again.
  std::string PdoOf(usb::DevInst node) { return Property(node, usb::Property::PhysicalDeviceObjectName); }
  // The session's handle is expected to be the USB device node: the parent of the first Media
  // member, or 0 when there is none.
  usb::DevInst DeviceNode() {
    std::vector<usb::DevInst> media = Members("Media");
    return media.empty() ? 0 : Parent(media[0]);
  }
};

TEST_F(LinuxSession, CommandsReachTheChipAndTheClassDriverComesBack) {
  int id = Add(AudioDevice(3));
  Start();
  // Before any session, the audio interface is bound to the driver the testbed recorded for it.
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "snd-usb-audio");
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(handle, DeviceNode());
  CMoxCam* cam = CurrentMoxCam();
  ASSERT_NE(cam, nullptr);
  ASSERT_NE(cam->ExtUnit(), nullptr);
  ASSERT_NE(cam->VendorRequest(), nullptr);
  // While the session holds the device, the tool has the control interface.
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "");
  // Exactly one detach: the session took the interface away from its driver once.
  EXPECT_EQ(usbfs_->Detaches(id), 1u);

  const sim::Chip& chip = bench_->GetChip(id);
  // The same two registers are read through the extension unit and through the vendor request, and
  // each read must match the emulated chip.
  uint8_t viaUnit[2] = {}, viaVendor[2] = {};
  ASSERT_EQ(cam->ExtUnit()->ReadMem(0xFE21, 2, viaUnit, nullptr, nullptr), 0);
  ASSERT_EQ(cam->VendorRequest()->ReadMem(0xFE21, 2, viaVendor, nullptr, nullptr), 0);
  EXPECT_EQ(viaUnit[0], chip.ReadRegister(0xFE21));
  EXPECT_EQ(viaUnit[1], chip.ReadRegister(0xFE22));
  EXPECT_EQ(viaVendor[0], viaUnit[0]);
  EXPECT_EQ(viaVendor[1], viaUnit[1]);

  uint16_t vid = 0, pid = 0, rev = 0;
  std::string text;
  ASSERT_TRUE(GetDeviceIdentity(vid, pid, rev, text));
  // The bench device's identity, read back through the session.
  EXPECT_EQ(vid, 0x1234);
  EXPECT_EQ(pid, 0x5678);

  // Download and verify a block of flash through both command paths.
  std::vector<uint8_t> image(4096);
  // The pattern is i*7+3 mod 256 (3, 10, 17, ...), so a shifted or repeated block would not
  // compare equal.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  // The sector is erased before the write. The write goes through the command object and the read
  // through the extension unit, and the chip's own flash at 0x2000 is checked as well.
  ASSERT_EQ(GetCommandObject()->SPI_SF_EraseSector(0x2000, 4096), 0);
  ASSERT_EQ(GetCommandObject()->SPI_SF_Write(0x2000, 4096, image.data(), nullptr, nullptr), 0);
  std::vector<uint8_t> back(4096);
  ASSERT_EQ(cam->ExtUnit()->SPI_SF_Read(0x2000, 4096, back.data(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(back, image);
  const std::vector<uint8_t>& flash = bench_->GetChip(id).Flash()->Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x2000));

  // Closing the session gives the interface back to its class driver and counts one reattach.
  DeleteSession();
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "snd-usb-audio");
  EXPECT_EQ(usbfs_->Reattaches(id), 1u);
}

TEST_F(LinuxSession, AResetLeavesTheBusAndTheSessionFindsTheDeviceAgainOnItsPort) {
  int id = Add(AudioDevice(3));
  Start();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  // The old PDO, node and generation are taken before the reset so they can be compared
  // afterwards.
  std::string oldPdo = PdoOf(handle);
  std::string oldNode = usbfs_->DevNode(id);
  uint32_t generation = bench_->Generation(id);
  // The reset is expected to reopen the session (result 1) within kWaitMs.
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 1, 0, kWaitMs), 1);
  // The chip enumerated once more.
  EXPECT_EQ(bench_->Generation(id), generation + 1);
  EXPECT_NE(usbfs_->DevNode(id), oldNode);  // a new address on the bus
  // The handle still names the device node after reopening.
  EXPECT_EQ(handle, DeviceNode());
  EXPECT_NE(PdoOf(handle), oldPdo);
  // Both trace lines must be present; each is matched whole, including its newline.
  EXPECT_TRUE(TraceHas("Is same dev location\n"));
  EXPECT_TRUE(TraceHas("Device reset ok\n"));
  uint32_t address = 0;
  usb::CurrentDeviceTree()->GetAddress(handle, address);
  // The address the tree reports equals the port the device was added on.
  EXPECT_EQ(address, 3u);
  uint8_t id2[2] = {};
  // Commands still reach the chip after the reset.
  EXPECT_EQ(GetCommandObject()->ReadMem(0xFE21, 2, id2, nullptr, nullptr), 0);
  EXPECT_EQ(id2[0], bench_->GetChip(id).ReadRegister(0xFE21));
  // The hot-plug source saw the chip leave and come back.
  bool left = false, back = false;
  // Waits for up to four events. Only audio-class events count here, and one departure plus one
  // arrival is enough.
  for (const usb::HotplugEvent& e : Events(4)) {
    if (e.cls != usb::InterfaceClass::KsAudio) continue;
    (e.arrival ? back : left) = true;
  }
  EXPECT_TRUE(left);
  EXPECT_TRUE(back);
}

TEST_F(LinuxSession, AChipThatComesBackOnTheCompanionPortOfTheOtherBusIsAccepted) {
  // The port number places the device on the SuperSpeed side, counted after the USB 2 side's
  // ports.
  auto dual = AudioDevice(3 + kUsb2SidePorts);  // SuperSpeed bus, port 3
  dual.chipId = 0x1012;                          // family 0x1010
  dual.companionPort = 3;                        // its USB 2 side
  dual.reappearOnCompanion = true;
  int id = Add(dual);
  Start();
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  // The companion port comes from the peer links that the testbed sets between the two buses'
  // ports.
  EXPECT_EQ(CompanionPort(), 3);  // from the root hub's peer link
  std::string before = Property(Members("Media")[0], usb::Property::LocationPaths);
  // Location path of the Media member before the reset.
  EXPECT_EQ(before, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)#USBMI(0)");
  ASSERT_EQ(ResetToUpdateAndReopen(handle, 0, 0, kWaitMs), 1);
  // After the reset the bench brings the chip back on its companion port, so its node lies on bus
  // 1.
  EXPECT_EQ(usbfs_->DevNode(id).rfind("/dev/bus/usb/001/", 0), 0u);  // now on the USB 2 bus
  EXPECT_EQ(handle, DeviceNode());
  // The location now names the USB 2 port, and the session still accepted the device there.
  EXPECT_EQ(Property(Members("Media")[0], usb::Property::LocationPaths), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)");
  uint8_t id2[2] = {};
  EXPECT_EQ(GetCommandObject()->ReadMem(0xFE21, 2, id2, nullptr, nullptr), 0);
}

TEST_F(LinuxSession, AVideoFunctionHandsUvcvideoBackWhenClosed) {
  int id = Add(VideoDevice(4));
  Start();
  std::vector<usb::DevInst> cams = Members("Camera");
  ASSERT_EQ(cams.size(), 1u);
  ASSERT_EQ(CreateSession(cams[0]), 0u);
  // While the session is open, the video interface has no kernel driver.
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "");
  uint8_t reg[2] = {};
  EXPECT_EQ(GetCommandObject()->ReadMem(0xFE21, 2, reg, nullptr, nullptr), 0);
  DeleteSession();
  // Closing the session hands interface 0 back to uvcvideo.
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "uvcvideo");
}

TEST_F(LinuxSession, ACompositeCameraWithAConfigurationOver4096BytesIsProgrammedThroughItsVideoUnit) {
  // Video control at 0 with the command unit, a microphone at 2 and 3, and
  // enough formats that libusb could not read the configuration in one
  // control transfer: the backend serves it from the kernel's copy.
  const std::vector<uint8_t> layout = testsupport::LargeCameraWithMicrophone();
  // The configuration is over 4096 bytes, so a single control transfer of libusb could not read
  // all of it.
  ASSERT_GT(layout.size(), 4096u);
  auto presented = std::make_shared<sim::PresentedConfiguration>();
  std::string why;
  ASSERT_TRUE(sim::ParsePresentedConfiguration(layout, 0xFFFF, *presented, why)) << why;
  sim::DeviceConfig config = AudioDevice(3);
  config.vendor = false;  // the camera's unit is the only way in
  config.descriptors = presented;
  int id = Add(config);
  Start();
  EXPECT_EQ(Members("Media").size(), 1u);
  EXPECT_EQ(Members("Camera").size(), 1u);
  uint32_t handle = OpenSessionByIndex(0);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(handle, DeviceNode());
  CMoxCam* cam = CurrentMoxCam();
  ASSERT_NE(cam, nullptr);
  ASSERT_TRUE(cam->EnsureRecord());
  // The session sees the whole configuration byte for byte, as the testbed's descriptors file
  // holds it.
  EXPECT_EQ(cam->Context().info->configDescriptor, layout);
  EXPECT_EQ(cam->Context().interfaceNumber, 0u);
  ASSERT_NE(cam->ExtUnit(), nullptr);
  // There is no vendor path because config.vendor is false, so commands use the extension unit
  // only.
  EXPECT_EQ(cam->VendorRequest(), nullptr);
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "");  // the tool holds the video control interface

  std::vector<uint8_t> image(4096);
  // A different pattern (i*5+1) and a different sector from the first test.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + 1);
  ASSERT_EQ(GetCommandObject()->SPI_SF_EraseSector(0x3000, 4096), 0);
  ASSERT_EQ(GetCommandObject()->SPI_SF_Write(0x3000, 4096, image.data(), nullptr, nullptr), 0);
  std::vector<uint8_t> back(4096);
  ASSERT_EQ(cam->ExtUnit()->SPI_SF_Read(0x3000, 4096, back.data(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(back, image);
  const std::vector<uint8_t>& flash = bench_->GetChip(id).Flash()->Bytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x3000));
  DeleteSession();
  EXPECT_EQ(usbfs_->DriverOf(id, 0), "uvcvideo");
}

TEST_F(LinuxSession, RealCompositeCamerasAreProgrammedThroughTheirVideoUnit) {
  // Real configurations of cameras with an audio function: the device is
  // listed once, by its audio function, and the session reaches the chip
  // through the command unit of the video control interface that holds it.
  int tested = 0;
  // Every corpus layout with an audio function and a command unit is tested on a fresh fixture.
  for (const testsupport::CorpusLayout& layout : testsupport::LayoutCorpus()) {
    if (!layout.audio || layout.commandUnit < 0) continue;
    SCOPED_TRACE(layout.file);
    ++tested;
    // TearDown then SetUp start each layout on a new bench and clock. The first pass tears down
    // the state of the test's own SetUp, and gtest's TearDown closes the last layout.
    TearDown();
    SetUp();
    const std::vector<uint8_t> bytes = testsupport::ReadCorpusLayout(layout.file);
    auto presented = std::make_shared<sim::PresentedConfiguration>();
    std::string why;
    ASSERT_TRUE(sim::ParsePresentedConfiguration(bytes, 0xFFFF, *presented, why)) << why;
    sim::DeviceConfig config = AudioDevice(3);
    config.vendor = false;
    config.descriptors = presented;
    const int id = Add(config);
    Start();
    EXPECT_EQ(Members("Media").size(), 1u);
    // One Camera entry is expected per video control interface of the layout.
    EXPECT_EQ(Members("Camera").size(), layout.videoControls.size());
    const uint8_t unitInterface = static_cast<uint8_t>(layout.commandInterface);
    // Before the session, uvcvideo holds the interface that carries the command unit.
    EXPECT_EQ(usbfs_->DriverOf(id, unitInterface), "uvcvideo");
    const uint32_t handle = OpenSessionByIndex(0);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(handle, DeviceNode());
    CMoxCam* cam = CurrentMoxCam();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(cam->EnsureRecord());
    EXPECT_EQ(cam->Context().info->configDescriptor, bytes);
    // The session uses that interface, which need not be interface 0.
    EXPECT_EQ(cam->Context().interfaceNumber, unitInterface);
    ASSERT_NE(cam->ExtUnit(), nullptr);
    EXPECT_EQ(cam->VendorRequest(), nullptr);
    EXPECT_EQ(usbfs_->DriverOf(id, unitInterface), "");

    std::vector<uint8_t> image(4096);
    // Adding tested to the pattern makes each layout's image differ from the previous layout's.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3 + tested);
    ASSERT_EQ(GetCommandObject()->SPI_SF_EraseSector(0x1000, 4096), 0);
    ASSERT_EQ(GetCommandObject()->SPI_SF_Write(0x1000, 4096, image.data(), nullptr, nullptr), 0);
    std::vector<uint8_t> back(4096);
    ASSERT_EQ(cam->ExtUnit()->SPI_SF_Read(0x1000, 4096, back.data(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(back, image);
    const std::vector<uint8_t>& flash = bench_->GetChip(id).Flash()->Bytes();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x1000));
    DeleteSession();
    EXPECT_EQ(usbfs_->DriverOf(id, unitInterface), "uvcvideo");
  }
  // The corpus must supply at least two such cameras, so the loop cannot pass by skipping every
  // layout.
  EXPECT_GE(tested, 2);
}

}  // namespace
