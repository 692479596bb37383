/*
 * Turns Linux sysfs names into the Windows-style names and port numbers the device tree reports.
 * These cover controller and root hub identifiers built from the controller's sysfs path, and
 * interface paths. They also cover the merged port numbering of a controller's two root hubs and
 * the port numbers parsed from sysfs device and port names. Every function here works on strings
 * and numbers alone.
 */
#include "usb/linux/linux_names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/text_format.h"
#include "wire/device_names.h"

namespace usb::linux_backend {

namespace {

// Splits on '/' and drops empty parts: "/sys/devices/pci0000:00/0000:00:14.0" gives four
// components, the last being "0000:00:14.0".
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "0000:00:14.0": domain, bus, device and function of a PCI device.
bool ParsePciName(const std::string& name, unsigned& device, unsigned& function) {
  unsigned domain = 0, bus = 0;
  char tail = 0;
  // The name needs exactly 12 characters and exactly four conversions: a trailing character would
  // fill the %c as a fifth, and "pci0000:00" fails the length test.
  if (name.size() != 12) return false;
  if (std::sscanf(name.c_str(), "%4x:%2x:%2x.%1u%c", &domain, &bus, &device, &function, &tail) != 4) return false;
  return true;
}

const char* Guid(InterfaceClass cls) {
  switch (cls) {
    case InterfaceClass::UsbDevice: return kGuidUsbDevice;
    case InterfaceClass::VideoKind: return kGuidVideoKind;
    case InterfaceClass::KsAudio: return kGuidKsAudio;
    case InterfaceClass::KsVideo: return kGuidKsVideo;
    case InterfaceClass::UsbHub: return kGuidUsbHub;
  }
  // Reached only for a value outside the enumeration.
  return "{}";
}

uint32_t ParseNumber(const std::string& text) {
  // Empty text or any non-digit gives 0, which callers read as "not a number", since bus and port
  // numbers start at 1.
  if (text.empty()) return 0;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

std::string ControllerLocation(const std::string& controllerSyspath) {
  std::string pci;
  std::string last;
  for (const std::string& c : Components(controllerSyspath)) {
    unsigned device = 0, function = 0;
    // Each PCI component on the path adds one entry, with device and function parsed as hex and
    // printed as two hex digits each: "0000:00:14.0" gives "#PCI(1400)".
    if (ParsePciName(c, device, function)) pci += platform::StrPrintf("#PCI(%02X%02X)", device, function);
    last = c;
  }
  if (!pci.empty()) return "PCIROOT(0)" + pci;
  // When the path has no PCI component, the controller is named after its last path component.
  return "PLATFORM(" + last + ")";
}

std::string ControllerInstanceId(const std::string& controllerSyspath, uint16_t vendor, uint16_t device) {
  std::string name = Components(controllerSyspath).empty() ? "" : Components(controllerSyspath).back();
  unsigned dev = 0, fn = 0;
  // The slot packs device and function as PCI does: device 0x14 with function 0 gives 0xA0.
  unsigned slot = ParsePciName(name, dev, fn) ? (dev << 3 | fn) : 0;
  return platform::StrPrintf("PCI\\VEN_%04X&DEV_%04X\\3&%08X&0&%02X", vendor, device, IdHash(controllerSyspath), slot);
}

std::string RootHubInstanceId(const std::string& controllerSyspath, bool superSpeed) {
  return platform::StrPrintf("USB\\%s\\4&%08X&0&0", superSpeed ? "ROOT_HUB30" : "ROOT_HUB20", IdHash(controllerSyspath));
}

std::string InterfacePath(const std::string& instanceId, InterfaceClass cls) {
  return usb::InterfacePath(instanceId, Guid(cls), cls == InterfaceClass::KsAudio || cls == InterfaceClass::KsVideo);
}

uint32_t MergedRootPort(uint32_t port, bool superSpeedSide, uint32_t usb2SidePorts) {
  // Example: with 4 USB 2 ports, SuperSpeed port 2 becomes 6 and USB 2 port 3 stays 3.
  return superSpeedSide ? usb2SidePorts + port : port;
}

bool SplitRootPort(uint32_t merged, uint32_t usb2SidePorts, bool hasSuperSpeedSide, bool& superSpeedSide,
                   uint32_t& port) {
  if (merged == 0) return false;
  // Example with 4 USB 2 ports: 6 splits to SuperSpeed port 2 and 3 to USB 2 port 3. Port 0 is the
  // only input rejected.
  if (hasSuperSpeedSide && merged > usb2SidePorts) {
    superSpeedSide = true;
    port = merged - usb2SidePorts;
    return true;
  }
  superSpeedSide = false;
  port = merged;
  // Without a SuperSpeed side, every nonzero number is taken as a USB 2 port.
  return merged <= usb2SidePorts || !hasSuperSpeedSide;
}

std::vector<uint32_t> PortChain(const std::string& sysname) {
  // "<bus>-<port>[.<port>...]"; interfaces ("1-3:1.0") and root hubs are not devices on a port.
  size_t dash = sysname.find('-');
  // "1-3.2.4" passes, while "usb1" has no dash and "1-3:1.0" has a colon.
  if (dash == std::string::npos || dash == 0 || sysname.find(':') != std::string::npos) return {};
  if (ParseNumber(sysname.substr(0, dash)) == 0) return {};
  std::vector<uint32_t> ports;
  size_t start = dash + 1;
  while (true) {
    size_t dot = sysname.find('.', start);
    std::string part = sysname.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    uint32_t p = ParseNumber(part);
    // An empty or non-numeric part, as in "1-3..2", rejects the whole name.
    if (p == 0) return {};
    ports.push_back(p);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return ports;
}

uint32_t PortOfPortName(const std::string& name) {
  size_t at = name.rfind("-port");
  // The last "-port" is used, so "2-1-port4" gives 4.
  if (at == std::string::npos) return 0;
  return ParseNumber(name.substr(at + 5));
}

uint32_t BusOfRootPortName(const std::string& name) {
  // Only root-hub port names start with "usb": "usb2-port3" gives bus 2, while "2-1-port4" gives
  // 0.
  if (name.rfind("usb", 0) != 0) return 0;
  size_t at = name.find("-port");
  if (at == std::string::npos) return 0;
  return ParseNumber(name.substr(3, at - 3));
}

}  // namespace usb::linux_backend
