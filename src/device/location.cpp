// Recognising a device after a reset: the same port and hub chain, or the
// same location path (allowing for the companion port of a USB 3 connector).
#include <algorithm>
#include <cstring>

#include "device/enumeration.h"
#include "device/text_util.h"

namespace device {

namespace {

// The part of a location path from the root marker on, without the function
// suffix when both have one; false when a path has no root marker.
bool RootRemainders(const std::string& a, const std::string& b, std::string& ra, std::string& rb) {
  size_t pa = a.find("USBROOT(");
  size_t pb = b.find("USBROOT(");
  if (pa == std::string::npos || pb == std::string::npos) {
    pa = a.find("RHUB");
    pb = b.find("RHUB");
    if (pa == std::string::npos || pb == std::string::npos) return false;
  }
  ra = a.substr(pa);
  rb = b.substr(pb);
  size_t ma = ra.find("USBMI(");
  size_t mb = rb.find("USBMI(");
  if (ma != std::string::npos && mb != std::string::npos) {
    ra.resize(ma);
    rb.resize(mb);
  }
  return true;
}

// Decimal value of the leading digits (saturating); false when there are none.
bool ParsePort(const std::string& text, uint32_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value > 100000000u ? value : value * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

}  // namespace

int IsCompanionPortPath(const std::string& a, const std::string& b, uint8_t companionPort) {
  if (companionPort == 0) return 0;
  static constexpr char kUsb[] = "#USB(";
  const size_t markerLength = std::strlen(kUsb);
  size_t pa = a.find(kUsb);
  size_t pb = b.find(kUsb);
  if (pa == std::string::npos || pb == std::string::npos) return 0;
  if (pa != pb || a.compare(0, pa + markerLength, b, 0, pb + markerLength) != 0) return 0;
  size_t na = pa + markerLength;
  size_t nb = pb + markerLength;
  size_t ca = a.find(')', na);
  size_t cb = b.find(')', nb);
  if (ca == std::string::npos || cb == std::string::npos) return 0;
  if (a.compare(ca, std::string::npos, b, cb, std::string::npos) != 0) return 0;
  uint32_t portA = 0, portB = 0;
  if (!ParsePort(a.substr(na, ca - na), portA) || !ParsePort(b.substr(nb, cb - nb), portB)) return 0;
  return (portA == companionPort || portB == companionPort) ? 1 : 0;
}

int IsCompanionPortPath(const std::string& a, const std::string& b) {
  return IsCompanionPortPath(a, b, CompanionPort());
}

int IsSameDevLocation(const DeviceContext& fresh, const DeviceContext& old, bool strict, bool locationPaths) {
  if (fresh.ancestorCount != old.ancestorCount) return 0;
  if (strict || !locationPaths) {
    uint32_t count = std::min(fresh.ancestorCount, kMaxAncestors);
    for (uint32_t i = 0; i < count; ++i)
      if (fresh.portAndAncestors[i] != old.portAndAncestors[i]) return 0;
    return 1;
  }
  std::string ra, rb;
  if (!RootRemainders(fresh.locationPath, old.locationPath, ra, rb)) return 0;
  if (ra == rb) return 1;
  return IsCompanionPortPath(ra, rb);
}

int IsSameDevLocation(const DeviceContext& fresh, const DeviceContext& old, bool strict) {
  return IsSameDevLocation(fresh, old, strict, PlatformVersionFlag());
}

}  // namespace device
