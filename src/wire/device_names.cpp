/*
 * Builds Windows-style names for the nodes of a USB tree: instance IDs, location-path steps, PDO
 * names and device-interface paths. A node's names extend its parent's, so callers build from the
 * root down. A device without a usable serial gets an instance ID that depends on a hash of its
 * parent's instance ID.
 */
#include "wire/device_names.h"

#include <cctype>

#include "platform/text_format.h"

namespace usb {

// Folds in each byte by XOR and then multiply, with unsigned 32-bit wrap-around; an empty string
// returns the starting value.
uint32_t IdHash(const std::string& text) {
  uint32_t h = 2166136261u;
  for (char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

bool UsableSerial(const std::string& serial) {
  if (serial.empty()) return false;
  for (char c : serial) {
    unsigned char u = static_cast<unsigned char>(c);
    // A single control byte, a byte above 0x7E or a comma makes the whole serial unusable.
    if (u < 0x20 || u > 0x7E || c == ',') return false;
  }
  return true;
}

std::string DeviceInstanceId(uint16_t vid, uint16_t pid, const std::string& serial, int depth,
                             const std::string& parentInstanceId, uint32_t port) {
  std::string base = platform::StrPrintf("USB\\VID_%04X&PID_%04X\\", vid, pid);
  if (UsableSerial(serial)) return base + serial;
  // For example, depth 2 and port 3 give "USB\VID_1234&PID_5678\2&<8 hex digits>&0&3", with the
  // port in decimal rather than the function form's four hex digits.
  return base + platform::StrPrintf("%d&%08X&0&%u", depth, IdHash(parentInstanceId), port);
}

std::string FunctionInstanceId(uint16_t vid, uint16_t pid, uint8_t interfaceNumber, int depth,
                               const std::string& deviceInstanceId) {
  return platform::StrPrintf("USB\\VID_%04X&PID_%04X&MI_%02X\\%d&%08X&0&%04X", vid, pid, interfaceNumber, depth,
                             IdHash(deviceInstanceId), interfaceNumber);
}

std::string RootHubLocation(const std::string& controllerLocation) { return controllerLocation + "#USBROOT(0)"; }

std::string PortLocation(const std::string& parentLocation, uint32_t port) {
  return parentLocation + platform::StrPrintf("#USB(%u)", port);
}

std::string FunctionLocation(const std::string& deviceLocation, uint8_t interfaceNumber) {
  return deviceLocation + platform::StrPrintf("#USBMI(%u)", interfaceNumber);
}

std::string PdoName(uint32_t number) { return platform::StrPrintf("\\Device\\USBPDO-%u", number); }

std::string InterfacePath(const std::string& instanceId, const char* classGuid, bool global) {
  std::string id;
  // Backslashes become '#' and every other character is lowercased, so "USB\VID_1234" becomes
  // "usb#vid_1234".
  for (char c : instanceId) id += c == '\\' ? '#' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string path = "\\\\?\\" + id + "#" + classGuid;
  if (global) path += "\\global";
  return path;
}

}  // namespace usb
