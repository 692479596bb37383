// Discovery on the virtual bench: device lists, contexts, location queries.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "device/device_information.h"
#include "device/enumeration.h"
#include "platform/win32_error.h"
#include "driver/proxy_driver.h"
#include "protocol/proxy_connection.h"
#include "usb/device_tree_filter.h"
#include "usb/sim/sim_backend.h"

using namespace device;
using namespace device_test;

namespace {

class Enumeration : public BenchTest {};

std::string IdOf(usb::DevInst node) {
  std::string id;
  usb::CurrentDeviceTree()->GetInstanceId(node, id);
  return id;
}

std::string PathOf(usb::DevInst node) {
  std::string path;
  usb::CurrentDeviceTree()->GetProperty(node, usb::Property::LocationPaths, path);
  return path;
}

TEST_F(Enumeration, ListsAudioAndVideoFunctionsWithTheirCompositeParents) {
  auto a = AudioDevice(3);
  a.friendlyName = "Alpha Audio";
  auto b = AudioDevice(1);
  b.usb2 = true;
  b.hubPort = 2;
  b.friendlyName = "Beta Audio";
  auto image = VideoDevice(4);
  image.friendlyName = "Image Cam";
  auto camera = VideoDevice(5);
  camera.setupClass = "Camera";
  camera.friendlyName = "Camera Cam";
  int ia = Add(a), ib = Add(b), iImage = Add(image), iCamera = Add(camera);
  Install();

  std::vector<DeviceListEntry> list;
  uint32_t count = 0;
  ASSERT_EQ(GetDeviceList(&list, &count, kListAudio), 0u);
  ASSERT_EQ(count, 2u);
  ASSERT_EQ(list.size(), 2u);
  // Each audio entry names the USB device node that owns the function.
  EXPECT_EQ(list[0].deviceInstance, UsbDeviceNode(ia));
  EXPECT_EQ(list[0].displayName, "Alpha Audio");
  EXPECT_EQ(list[0].instanceIdPrefix, "USB\\VID_1234&PID_5678");
  EXPECT_EQ(list[0].locationPath, PathOf(FunctionNode(ia)));
  EXPECT_EQ(list[1].deviceInstance, UsbDeviceNode(ib));
  EXPECT_EQ(list[1].displayName, "Beta Audio");

  ASSERT_EQ(GetDeviceList(&list, &count, kListVideo), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].deviceInstance, FunctionNode(iImage));  // Image members first
  EXPECT_EQ(list[0].displayName, "Image Cam");
  EXPECT_EQ(list[1].deviceInstance, FunctionNode(iCamera));
  EXPECT_EQ(list[1].displayName, "Camera Cam");
  EXPECT_TRUE(list[1].instanceIdPrefix.empty());  // only the audio list keeps prefixes

  EXPECT_EQ(GetDeviceList(nullptr, &count, kListAudio), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetDeviceList(&list, nullptr, kListAudio), platform::ERROR_INVALID_PARAMETER);
}

// A tree in which one video function belongs to another device's USB
// device node: a camera that also offers a microphone.
class ReparentTree final : public usb::DeviceTreeFilter {
 public:
  ReparentTree(std::shared_ptr<usb::DeviceTree> inner, usb::DevInst child, usb::DevInst parent)
      : DeviceTreeFilter(std::move(inner)), child_(child), parent_(parent) {}
  uint32_t GetParent(usb::DevInst n, usb::DevInst& out) override {
    if (n != child_) return Inner().GetParent(n, out);
    out = parent_;
    return 0;
  }

 private:
  usb::DevInst child_, parent_;
};

TEST_F(Enumeration, TargetListKeepsAudioIndicesAndAddsVideoOnlyDevicesAfterThem) {
  // The camera is attached first: its function comes before the audio
  // function in the tree and still after it in the list.
  int iCam = Add(VideoDevice(4));
  int iAudio = Add(AudioDevice(3));
  int iCam2 = Add(VideoDevice(5));
  Install();

  std::vector<DeviceListEntry> list;
  uint32_t count = 0, audioCount = 0;
  ASSERT_EQ(GetTargetDeviceList(&list, &count, &audioCount), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(audioCount, 1u);
  EXPECT_EQ(list[0].deviceInstance, UsbDeviceNode(iAudio));
  EXPECT_EQ(list[1].deviceInstance, FunctionNode(iCam));
  EXPECT_EQ(list[2].deviceInstance, FunctionNode(iCam2));

  // A video function of a device whose audio function is listed is the
  // same device: it is not listed twice.
  usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
  usb::SetBackend(std::make_shared<ReparentTree>(backend.tree, FunctionNode(iCam), UsbDeviceNode(iAudio)),
                  backend.hotplug);
  ASSERT_EQ(GetTargetDeviceList(&list, &count, &audioCount), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].deviceInstance, UsbDeviceNode(iAudio));
  EXPECT_EQ(list[1].deviceInstance, FunctionNode(iCam2));

  EXPECT_EQ(GetTargetDeviceList(nullptr, &count), platform::ERROR_INVALID_PARAMETER);
}

TEST_F(Enumeration, ProblemNodesAreNeitherCountedNorListedAndNamesFallBackByEnumerationIndex) {
  auto broken = VideoDevice(3);
  broken.problem = 28;
  auto named = VideoDevice(4);
  named.friendlyName = "Named Cam";
  auto unnamed = VideoDevice(5);
  unnamed.hasFriendlyName = false;
  auto audioBroken = AudioDevice(6);
  audioBroken.problem = 10;
  Add(broken);
  Add(named);
  int iUnnamed = Add(unnamed);
  Add(audioBroken);
  Install();

  std::vector<DeviceListEntry> list;
  uint32_t count = 99;
  ASSERT_EQ(GetDeviceList(&list, &count, kListVideo), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].displayName, "Named Cam");
  // The third member of the class set, whatever was skipped before it.
  EXPECT_EQ(list[1].displayName, "Usb Video Device #3");
  EXPECT_EQ(list[1].deviceInstance, FunctionNode(iUnnamed));

  ASSERT_EQ(GetDeviceList(&list, &count, kListAudio), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(list.empty());

  DeviceContext context;
  EXPECT_EQ(MoxCam_OpenDevice(context, 0, kListAudio), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(MoxCam_OpenDevice(context, 2, kListVideo), platform::ERROR_FILE_NOT_FOUND);
}

TEST_F(Enumeration, ContextOfAFunctionTakesItsInterfaceNumberAndSkipsTheCompositeNode) {
  auto two = VideoDevice(4);
  two.interfaceNumber = 2;
  auto sixteen = VideoDevice(7);
  sixteen.interfaceNumber = 0x10;
  sixteen.usb2 = true;
  sixteen.hubPort = 2;
  int i2 = Add(two), i16 = Add(sixteen);
  Install();

  EXPECT_NE(IdOf(FunctionNode(i2)).find("MI_02"), std::string::npos);
  DeviceContext c2;
  ASSERT_EQ(BuildDeviceContext(c2, FunctionNode(i2)), 0u);
  EXPECT_TRUE(c2.IsSigned());
  EXPECT_EQ(c2.kind, kKindVideo);
  EXPECT_EQ(c2.interfaceNumber, 2u);
  EXPECT_EQ(c2.deviceInstance, FunctionNode(i2));
  EXPECT_NE(c2.token1, 0u);
  EXPECT_NE(c2.interfaceHandle, 0u);
  // Root hub directly above the composite node: one ancestor.
  EXPECT_EQ(c2.ancestorCount, 2u);
  usb::DevInst composite = 0, root = 0;
  usb::CurrentDeviceTree()->GetParent(FunctionNode(i2), composite);
  usb::CurrentDeviceTree()->GetParent(composite, root);
  EXPECT_EQ(c2.portAndAncestors[1], root);
  EXPECT_EQ(c2.rootHubGeneration, 3);
  EXPECT_EQ(c2.locationPath, PathOf(FunctionNode(i2)));
  EXPECT_EQ(c2.portAndAncestors[0], 0u);  // location paths in use: no port

  EXPECT_NE(IdOf(FunctionNode(i16)).find("MI_10"), std::string::npos);
  SetPlatformVersionFlag(false);
  DeviceContext c16;
  ASSERT_EQ(BuildDeviceContext(c16, FunctionNode(i16)), 0u);
  EXPECT_EQ(c16.interfaceNumber, 16u);
  EXPECT_EQ(c16.ancestorCount, 3u);  // external hub, then the USB 2 root hub
  EXPECT_EQ(c16.rootHubGeneration, 2);
  EXPECT_EQ(c16.portAndAncestors[0], 7u);
  EXPECT_TRUE(c16.locationPath.empty());

  CloseDeviceContext(c2);
  EXPECT_EQ(c2.token1, 0u);
  EXPECT_EQ(c2.token2, 0u);
  EXPECT_EQ(c2.interfaceHandle, 0u);
  EXPECT_EQ(c2.deviceInstance, 0u);
  EXPECT_EQ(c2.ancestorCount, 0u);
  CloseDeviceContext(c16);
}

TEST_F(Enumeration, AudioListContextIsTheUsbDeviceWithTheEntryName) {
  auto a = AudioDevice(3);
  a.friendlyName = "Alpha Audio";
  int ia = Add(a);
  Install();
  DeviceContext context;
  ASSERT_EQ(MoxCam_OpenDevice(context, 0, kListAudio), 0u);
  EXPECT_EQ(context.deviceInstance, UsbDeviceNode(ia));
  EXPECT_EQ(context.kind, kKindUsb);
  EXPECT_EQ(context.displayName, "Alpha Audio");
  EXPECT_EQ(context.interfaceNumber, 0u);
  ASSERT_EQ(ReadDeviceInformation(context, false), 1);
  EXPECT_EQ(context.info->Vid(), 0x1234);
  EXPECT_EQ(context.info->extUnitPath, 1);
  EXPECT_EQ(context.info->vendorPath, 1);
  EXPECT_EQ(context.info->commandCapable, 1);
  CloseDeviceContext(context);
}

TEST_F(Enumeration, LocationAndPdoNameQueries) {
  auto v = VideoDevice(4);
  v.hubPort = 2;
  int iv = Add(v);
  Install();
  uint32_t port = 0;
  usb::DevInst hub = 0;
  std::string path;
  ASSERT_EQ(GetDeviceLocation(FunctionNode(iv), port, hub, path), 0u);
  EXPECT_EQ(port, 4u);
  EXPECT_EQ(path, IdOf(FunctionNode(iv)));
  usb::DevInst expectedHub = 0;
  usb::CurrentDeviceTree()->GetParent(UsbDeviceNode(iv), expectedHub);
  EXPECT_EQ(hub, expectedHub);

  std::string name;
  uint32_t size = kPdoNameBytes;
  ASSERT_EQ(GetDevInstPdoName(FunctionNode(iv), name, size), 0u);
  EXPECT_EQ(name, bench_->PdoName(iv));
  uint32_t small = 4;
  EXPECT_EQ(GetDevInstPdoName(FunctionNode(iv), name, small), platform::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, (name.size() + 1) * 2);
}

TEST_F(Enumeration, CommandPathProbes) {
  auto both = VideoDevice(3);
  auto legacyOnly = VideoDevice(4);
  legacyOnly.vendor = false;
  legacyOnly.extUnit = false;
  legacyOnly.legacy = true;
  auto unitOnly = VideoDevice(5);
  unitOnly.vendor = false;
  int ib = Add(both), il = Add(legacyOnly), iu = Add(unitOnly);
  Install();
  struct Case {
    int device;
    int result, vendor, legacy;
    bool unit;
  } cases[] = {{ib, 1, 1, 0, true}, {il, 0, 0, 1, false}, {iu, 1, 0, 0, true}};
  for (const Case& c : cases) {
    DeviceContext context;
    ASSERT_EQ(BuildDeviceContext(context, FunctionNode(c.device)), 0u);
    int unit = -7, legacy = -7, vendor = -7;
    EXPECT_EQ(ProbeCommandPaths(context, unit, legacy, vendor), c.result) << c.device;
    EXPECT_EQ(vendor, c.vendor) << c.device;
    EXPECT_EQ(legacy, c.legacy) << c.device;
    EXPECT_EQ(unit >= 0, c.unit) << c.device;
    CloseDeviceContext(context);
  }
}

// Parents that never reach a root hub.
class EndlessChainTree final : public usb::DeviceTree {
 public:
  EndlessChainTree(std::shared_ptr<usb::DeviceTree> inner, usb::DevInst from) : keep_(std::move(inner)), inner_(*keep_), from_(from) {}
  uint32_t ClassMembers(const std::string& c, std::vector<usb::DevInst>& out) override { return inner_.ClassMembers(c, out); }
  uint32_t InterfaceMembers(usb::InterfaceClass c, std::vector<usb::DevInst>& out) override { return inner_.InterfaceMembers(c, out); }
  uint32_t GetStatus(usb::DevInst n, uint32_t& s, uint32_t& p) override { return inner_.GetStatus(n, s, p); }
  uint32_t GetInstanceId(usb::DevInst n, std::string& out) override {
    if (n >= kFake) {
      out = "USB\\VID_05E3&PID_0610\\DEEP&" + std::to_string(n - kFake);
      return 0;
    }
    return inner_.GetInstanceId(n, out);
  }
  uint32_t LocateNode(const std::string& id, usb::DevInst& out) override { return inner_.LocateNode(id, out); }
  uint32_t GetParent(usb::DevInst n, usb::DevInst& out) override {
    ++parentCalls;
    if (n == from_) {
      out = kFake;
      return 0;
    }
    if (n >= kFake) {
      out = n + 1;
      return 0;
    }
    return inner_.GetParent(n, out);
  }
  uint32_t GetProperty(usb::DevInst n, usb::Property p, std::string& out) override { return inner_.GetProperty(n, p, out); }
  uint32_t GetAddress(usb::DevInst n, uint32_t& out) override { return inner_.GetAddress(n, out); }
  uint32_t OpenInterface(usb::DevInst n, usb::InterfaceClass c, usb::InterfaceHandle& out, std::string* path) override {
    uint32_t r = inner_.OpenInterface(n, c, out, path);
    if (r == 0) ++openHandles;
    return r;
  }
  void CloseInterface(usb::InterfaceHandle h) override {
    --openHandles;
    inner_.CloseInterface(h);
  }
  uint32_t NodeOfInterface(usb::InterfaceHandle h, usb::DevInst& out) override { return inner_.NodeOfInterface(h, out); }
  std::shared_ptr<usb::UsbDevice> OpenUsbDevice(usb::DevInst node) override { return inner_.OpenUsbDevice(node); }
  uint32_t GetCompanionPort(usb::DevInst hub, uint32_t port, uint32_t& companion) override {
    return inner_.GetCompanionPort(hub, port, companion);
  }

  static constexpr usb::DevInst kFake = 0x100000;
  int openHandles = 0;
  int parentCalls = 0;

 private:
  std::shared_ptr<usb::DeviceTree> keep_;
  usb::DeviceTree& inner_;
  usb::DevInst from_;
};

TEST_F(Enumeration, AChainOf31AncestorsWithoutRootHubFailsAndHoldsNothing) {
  int iv = Add(VideoDevice(4));
  Install();
  usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
  auto endless = std::make_shared<EndlessChainTree>(backend.tree, UsbDeviceNode(iv));
  usb::SetBackend(endless, backend.hotplug);
  int32_t attachedBefore = protocol::Proxy().Device()->Table().EntriesInUse();
  DeviceContext context;
  EXPECT_EQ(BuildDeviceContext(context, FunctionNode(iv)), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(context.ancestorCount, kMaxAncestors);
  EXPECT_EQ(endless->openHandles, 0);
  EXPECT_EQ(context.token1, 0u);
  EXPECT_EQ(context.interfaceHandle, 0u);
  EXPECT_EQ(protocol::Proxy().Device()->Table().EntriesInUse(), attachedBefore);
}

}  // namespace
