/*
 * Checks how device locations are compared and how device identifiers are read, using contexts
 * built by the helpers below. IsSameDevLocation is checked in its location-path form, its
 * port-and-ancestor-chain form and its overload that reads the process-wide platform flag.
 * IsCompanionPortPath, RootHubGeneration, IsRootHubId and InterfaceNumberOf are table-driven
 * against strings in the formats the enumeration sees. The companion port and platform flag are
 * process-wide state, so the tests that set them put them back before finishing.
 */
#include <gtest/gtest.h>

#include "device/device_context.h"
#include "device/enumeration.h"

using namespace device;

namespace {

// Only the path and ancestor count are set; the chain entries keep their defaults, so these
// contexts differ only by path.
DeviceContext WithPath(const std::string& path, uint32_t ancestors = 4) {
  DeviceContext c;
  c.signature = kContextSignature;
  c.locationPath = path;
  c.ancestorCount = ancestors;
  return c;
}

// The count becomes the number of values given, e.g. {3, 100, 50} fills entries 0 to 2 and sets
// ancestorCount to 3.
DeviceContext WithChain(std::initializer_list<uint32_t> chain) {
  DeviceContext c;
  c.signature = kContextSignature;
  uint32_t i = 0;
  for (uint32_t v : chain) c.portAndAncestors[i++] = v;
  c.ancestorCount = i;
  return c;
}

// Cut at the function part: the USBMI(2) and USBMI(0) paths in the first case compare equal, while
// a path without USBMI does not match one with it.
TEST(IsSameDevLocation, LocationPathsCutAtTheFunctionPart) {
  struct Case {
    const char* fresh;
    const char* old;
    uint8_t companion;
    int expected;
  } cases[] = {
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)", 0, 1},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", 0, 1},
      // Only one path has a function part: no cut, so they differ.
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", 0, 0},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USBMI(2)", 0, 0},
      // Companion ports: the USB 2 and USB 3 side of one connector.
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(17)#USBMI(0)", 3, 1},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(17)#USBMI(0)", 17, 1},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(17)#USBMI(0)", 5, 0},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(17)#USBMI(0)", 0, 0},
      // The part before the root marker does not count.
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", "PCIROOT(1)#PCI(0800)#USBROOT(0)#USB(3)", 0, 1},
      // RHUB form when either lacks USBROOT(.
      {"ACPI(_SB_)#ACPI(PCI0)#ACPI(RHUB)#ACPI(HS03)", "ACPI(_SB_)#ACPI(PCI0)#ACPI(RHUB)#ACPI(HS03)", 0, 1},
      {"PCIROOT(0)#USBROOT(0)#RHUB#USB(3)", "ACPI(RHUB)#USB(3)", 0, 0},
      // No marker at all: never the same.
      {"PCIROOT(0)#PCI(1400)#USB(3)", "PCIROOT(0)#PCI(1400)#USB(3)", 0, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    // Companion cases pass only when the set number is one of the two differing port numbers: 3 or
    // 17 match, 5 and 0 do not.
    SetCompanionPort(c.companion);
    // Called non-strict with location paths in use, so only the path comparison decides.
    EXPECT_EQ(IsSameDevLocation(WithPath(c.fresh), WithPath(c.old), false, true), c.expected)
        << c.fresh << " | " << c.old << " companion " << int(c.companion);
  }
  // The companion port would otherwise leak into later tests.
  SetCompanionPort(0);
}

// The chain comparison needs equal counts and equal entries up to that count. {3, 100} against {3,
// 100, 50} fails on count alone.
TEST(IsSameDevLocation, PortAndAncestorsWhenPathsAreNotUsedOrStrict) {
  DeviceContext a = WithChain({3, 100, 50});
  DeviceContext same = WithChain({3, 100, 50});
  DeviceContext otherPort = WithChain({4, 100, 50});
  DeviceContext otherHub = WithChain({3, 101, 50});
  DeviceContext shorter = WithChain({3, 100});
  EXPECT_EQ(IsSameDevLocation(a, same, false, false), 1);
  EXPECT_EQ(IsSameDevLocation(a, otherPort, false, false), 0);
  EXPECT_EQ(IsSameDevLocation(a, otherHub, false, false), 0);
  EXPECT_EQ(IsSameDevLocation(a, shorter, false, false), 0);
  // Entries past the count do not matter.
  same.portAndAncestors[5] = 77;
  EXPECT_EQ(IsSameDevLocation(a, same, false, false), 1);

  // Strict compares the chain even when paths are in use.
  DeviceContext pathA = WithChain({0, 100, 50});
  pathA.locationPath = "PCIROOT(0)#USBROOT(0)#USB(3)";
  DeviceContext pathB = WithChain({0, 200, 50});
  pathB.locationPath = "PCIROOT(0)#USBROOT(0)#USB(3)";
  // Equal paths win here even though the chains differ at 100 versus 200; strict mode or disabling
  // paths makes the chain decide.
  EXPECT_EQ(IsSameDevLocation(pathA, pathB, false, true), 1);
  EXPECT_EQ(IsSameDevLocation(pathA, pathB, true, true), 0);
  EXPECT_EQ(IsSameDevLocation(pathA, pathB, false, false), 0);
}

// The three-argument overload takes the path-or-chain choice from the platform flag instead of a
// parameter.
TEST(IsSameDevLocation, ProcessWideFlagSelectsTheForm) {
  DeviceContext pathA = WithChain({0, 100});
  pathA.locationPath = "PCIROOT(0)#USBROOT(0)#USB(3)";
  DeviceContext pathB = WithChain({0, 200});
  pathB.locationPath = "PCIROOT(0)#USBROOT(0)#USB(3)";
  SetPlatformVersionFlag(true);
  EXPECT_EQ(IsSameDevLocation(pathA, pathB, false), 1);
  SetPlatformVersionFlag(false);
  EXPECT_EQ(IsSameDevLocation(pathA, pathB, false), 0);
  // Resetting enumeration state restores the flag to true, as the next line checks, so later tests
  // start from the path form.
  ResetEnumerationState();
  EXPECT_TRUE(PlatformVersionFlag());
}

// Everything outside the one USB(n) pair must be identical, and one of the pair must equal the
// companion number. USB(259) against companion 3 fails, so the whole number is compared.
TEST(IsCompanionPortPath, NeedsEqualFramesAndOneCompanionNumber) {
  struct Case {
    const char* a;
    const char* b;
    uint8_t companion;
    int expected;
  } cases[] = {
      {"USBROOT(0)#USB(3)#", "USBROOT(0)#USB(17)#", 17, 1},
      {"USBROOT(0)#USB(3)#USB(1)", "USBROOT(0)#USB(17)#USB(1)", 3, 1},
      {"USBROOT(0)#USB(3)#USB(1)", "USBROOT(0)#USB(17)#USB(2)", 3, 0},  // tails differ
      {"USBROOT(1)#USB(3)", "USBROOT(0)#USB(17)", 3, 0},                // heads differ
      {"USBROOT(0)#USB()", "USBROOT(0)#USB(3)", 3, 0},                  // empty number
      {"USBROOT(0)#USB(3", "USBROOT(0)#USB(3", 3, 0},                   // no closing bracket
      {"USBROOT(0)#USB(3)", "USBROOT(0)", 3, 0},
      {"USBROOT(0)#USB(259)", "USBROOT(0)#USB(17)", 3, 0},              // 259 is not port 3
      {"USBROOT(0)#USB(3)", "USBROOT(0)#USB(17)", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCompanionPortPath(c.a, c.b, c.companion), c.expected) << c.a << " | " << c.b;
}

// Each root-hub form maps to a generation; an ordinary VID/PID id is not a root and reports
// generation 1.
TEST(RootHubIds, GenerationAndEndOfWalk) {
  struct Case {
    const char* id;
    int generation;
    bool root;
  } cases[] = {
      {"USB\\ROOT_HUB30\\4&1A2B&0&0", 3, true},  {"USB\\ROOT_HUB20\\4&1A2B&0&0", 2, true},
      {"USB\\ROOT_HUB\\4&1A2B&0", 1, true},      {"USB\\VIA_ROOT_HUB\\5&0", 3, true},
      {"USB\\ASMEDIAUSBD_HUB\\5&0", 3, true},    {"IWSEPAL\\VRHUB\\1", 2, true},
      {"VMUSB\\HUB\\1", 1, true},                {"USB\\VID_05E3&PID_0610\\5&2", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RootHubGeneration(c.id), c.generation) << c.id;
    EXPECT_EQ(IsRootHubId(c.id), c.root) << c.id;
  }
}

}  // namespace

// The two characters after MI_ are read as hexadecimal in either case, e.g. 0f gives 15 and 2A
// gives 42. Non-hex digits or a bare MI_ still count as composite, with interface 0.
TEST(InterfaceNumberOf, TwoHexadecimalDigitsAsWindowsWritesThem) {
  struct Case {
    const char* id;
    bool composite;
    uint32_t number;
  } cases[] = {
      {"USB\\VID_1234&PID_5678&MI_00\\7&1&0&0000", true, 0},
      {"USB\\VID_1234&PID_5678&MI_02\\7&1&0&0002", true, 2},
      {"USB\\VID_1234&PID_5678&MI_0A\\7&1&0&000A", true, 10},
      {"USB\\VID_1234&PID_5678&MI_0f\\7&1&0&000F", true, 15},
      {"USB\\VID_1234&PID_5678&MI_10\\7&1&0&0010", true, 16},
      {"USB\\VID_1234&PID_5678&MI_1A\\7&1&0&001A", true, 26},
      {"USB\\VID_1234&PID_5678&MI_2A\\7&1&0&002A", true, 42},
      {"USB\\VID_1234&PID_5678&MI_1F", true, 31},
      {"USB\\VID_1234&PID_5678&MI_G0\\x", true, 0},  // not a number: no interface beyond 0
      {"USB\\VID_1234&PID_5678&MI_", true, 0},
      {"USB\\VID_1234&PID_5678\\5&1&0&3", false, 0},
  };
  for (const Case& c : cases) {
    // 99 is a sentinel: any composite case must overwrite it with the parsed number.
    uint32_t number = 99;
    EXPECT_EQ(InterfaceNumberOf(c.id, number), c.composite) << c.id;
    if (c.composite) {
      EXPECT_EQ(number, c.number) << c.id;
    }
  }
}
