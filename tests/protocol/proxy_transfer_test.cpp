// The proxy transfers seen from the command layers: descriptor reads and their
// success rules, attach and release, the proxy not open, and the
// architecture decision.
#include "protocol/proxy_transfer.h"

#include <gtest/gtest.h>

#include "live_bench.h"
#include "platform/win32_error.h"
#include "protocol/architecture.h"

namespace {

using prototest::LiveBench;

// The descriptor reads go through the attachment made in SetUp, and each read succeeds only when
// exactly the requested number of bytes comes back.
TEST_F(LiveBench, DeviceAndConfigurationDescriptorsMustComeBackWhole) {
  uint8_t dev[18] = {};
  ASSERT_TRUE(protocol::ProxyGetDeviceDescriptor(token1, token2, dev));
  EXPECT_EQ(dev[0], 18);
  EXPECT_EQ(dev[1], 1);
  EXPECT_EQ(dev[8] | (dev[9] << 8), 0x1234);  // idVendor of the bench device

  uint8_t head[9] = {};
  ASSERT_TRUE(protocol::ProxyGetConfigDescriptor(token1, token2, head, 9));
  // wTotalLength sits little-endian at bytes 2 and 3 of the 9-byte configuration head, and it must
  // exceed 9 for the whole-read checks to mean anything.
  uint16_t total = static_cast<uint16_t>(head[2] | (head[3] << 8));
  ASSERT_GT(total, 9);
  std::vector<uint8_t> whole(total + 16u);
  // Asking more than the device has: fewer bytes arrive, which is a failure.
  EXPECT_FALSE(protocol::ProxyGetConfigDescriptor(token1, token2, whole.data(), total + 16u));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_DATA);
  // Asking exactly wTotalLength bytes into the same buffer succeeds.
  EXPECT_TRUE(protocol::ProxyGetConfigDescriptor(token1, token2, whole.data(), total));

  uint8_t str[256] = {};
  // Byte 14 of the device descriptor is a string index. The tap's last record shows the packet:
  // wValue carries type 3 in its high byte and the index in its low byte, and wIndex carries the
  // language.
  ASSERT_TRUE(protocol::ProxyGetStringDescriptor(token1, token2, str, 255, dev[14], 0x0409));
  EXPECT_EQ(str[1], 3);
  const auto& d = tap->log->back().setup;
  EXPECT_EQ(d.wValue, 0x0300 | dev[14]);
  EXPECT_EQ(d.wIndex, 0x0409);
}

// Attach is counted, and the second attach hands back the same two tokens. The first release
// therefore only drops that reference, and transfers still work. The second release ends the
// attachment, after which transfers fail with ERROR_INVALID_PARAMETER and a further release fails
// too.
TEST_F(LiveBench, ReleaseGivesTheAttachmentBackAndLaterTransfersFail) {
  uint32_t t1 = 0, t2 = 0;
  ASSERT_TRUE(protocol::ProxyAttach(handle, t1, t2));  // a second reference
  EXPECT_EQ(t1, token1);
  EXPECT_EQ(t2, token2);
  ASSERT_TRUE(protocol::ProxyRelease(t1, t2));
  uint8_t dev[18];
  EXPECT_TRUE(protocol::ProxyGetDeviceDescriptor(token1, token2, dev));
  ASSERT_TRUE(protocol::ProxyRelease(token1, token2));
  EXPECT_FALSE(protocol::ProxyGetDeviceDescriptor(token1, token2, dev));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(protocol::ProxyRelease(token1, token2));
}

TEST_F(LiveBench, ADeviceGoneReachesTheCallerAs1167) {
  bench->Unplug(device);
  uint8_t dev[18];
  EXPECT_FALSE(protocol::ProxyGetDeviceDescriptor(token1, token2, dev));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
}

// This is a plain TEST with no bench, and Close makes sure no proxy is open. The last error is
// cleared before the checks so that a stale code cannot pass them.
TEST(ProxyNotOpen, EveryOperationFailsAndAttachSaysPathNotFound) {
  protocol::Proxy().Close();
  uint32_t t1 = 7, t2 = 7;
  platform::SetLastError(0);
  EXPECT_FALSE(protocol::ProxyAttach(0x100, t1, t2));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
  uint8_t buf[18];
  platform::SetLastError(0);
  EXPECT_FALSE(protocol::ProxyGetDeviceDescriptor(1, 2, buf));
  EXPECT_NE(platform::GetLastError(), 0u);  // never mapped into a success further up
  EXPECT_FALSE(protocol::ProxyClassTransfer(1, 2, 0xA1, 0x81, 10, 2, 0, buf, 8, true, nullptr, 5000));
  EXPECT_FALSE(protocol::ProxyVendorTransfer(1, 2, 0xC0, 0x25, 0, 0, buf, 2, 1, nullptr, 5000));
  EXPECT_FALSE(protocol::ProxyRelease(1, 2));
}

// The queries come in two shapes: with IsWow64Process2 (process and native machine) and without it
// (a processor-architecture value and a Wow64 flag). The flag is 1 whenever the process runs under
// Wow64. An unrecognised machine gives code 0 but keeps the flag.
TEST(Architecture, TheWindowsDecisionTable) {
  using protocol::ArchitectureQuery;
  struct Case {
    const char* name;
    ArchitectureQuery q;
    uint32_t flag, code;
  } cases[] = {
      {"Wow64 on x64 (IsWow64Process2)", {true, 0x014C, 0x8664, 0, false}, 1, 2},
      {"Wow64 on ARM64 (IsWow64Process2)", {true, 0x014C, 0xAA64, 0, false}, 1, 4},
      {"native x86 (IsWow64Process2)", {true, 0, 0x014C, 0, false}, 0, 1},
      {"unknown machine (IsWow64Process2)", {true, 0x014C, 0x01C4, 0, false}, 1, 0},
      {"old system, x86", {false, 0, 0, 0, false}, 0, 1},
      {"old system, x64 under Wow64", {false, 0, 0, 9, true}, 1, 2},
      {"old system, ARM64", {false, 0, 0, 12, true}, 1, 4},
      {"old system, other", {false, 0, 0, 6, false}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = protocol::DecideArchitecture(c.q);
    EXPECT_EQ(a.flag, c.flag);
    EXPECT_EQ(a.code, c.code);
  }
  // For the running process the flag follows the pointer size of the build. LayoutOfFlag maps 1 to
  // k64 and 0 to k32.
  auto self = protocol::ArchitectureOfThisProcess();
  EXPECT_EQ(self.flag, sizeof(void*) == 8 ? 1u : 0u);
  EXPECT_EQ(protocol::LayoutOfFlag(self.flag), sizeof(void*) == 8 ? driver::Layout::k64 : driver::Layout::k32);
}

}  // namespace
