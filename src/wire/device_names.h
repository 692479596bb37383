// The names Windows gives the nodes of a USB device tree, which the
// discovery code reads back: instance IDs, location paths, PDO names and
// device-interface paths. The bench builds its virtual tree with these and
// the Linux backend names the real topology with them, so that one set of
// rules serves both.
#pragma once

#include <cstdint>
#include <string>

namespace usb {

// Hash used for the parent-derived part of an instance ID.
uint32_t IdHash(const std::string& text);

// True when Windows would name a device by this serial number: not empty,
// printable ASCII, no comma.
bool UsableSerial(const std::string& serial);

// A device or hub: "USB\VID_1234&PID_5678\<serial>" when the serial number
// is usable, else "USB\VID_1234&PID_5678\<depth>&<hash of parent ID>&0&<port>".
std::string DeviceInstanceId(uint16_t vid, uint16_t pid, const std::string& serial, int depth,
                             const std::string& parentInstanceId, uint32_t port);

// A function of a composite device: "USB\VID_1234&PID_5678&MI_02\<depth>&<hash>&0&0002".
std::string FunctionInstanceId(uint16_t vid, uint16_t pid, uint8_t interfaceNumber, int depth,
                               const std::string& deviceInstanceId);

// Location-path steps below a node's own path: a root hub, a hub or device
// port, an interface of a composite device.
std::string RootHubLocation(const std::string& controllerLocation);  // "...#USBROOT(0)"
std::string PortLocation(const std::string& parentLocation, uint32_t port);    // "...#USB(3)"
std::string FunctionLocation(const std::string& deviceLocation, uint8_t interfaceNumber);  // "...#USBMI(0)"

// "\Device\USBPDO-<n>".
std::string PdoName(uint32_t number);

// Device-interface class GUIDs, as interface paths spell them.
inline constexpr const char* kGuidUsbDevice = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
inline constexpr const char* kGuidVideoKind = "{24e552d7-6523-47f7-a647-d3465bf1f5ca}";
inline constexpr const char* kGuidKsAudio = "{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
inline constexpr const char* kGuidKsVideo = "{6994ad05-93ef-11d0-a3cc-00a0c9223196}";
inline constexpr const char* kGuidUsbHub = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// The name of a node's device interface, as hot-plug events carry it:
// "\\?\usb#vid_1234&pid_5678&mi_00#...#{guid}", with "\global" after it for
// the kernel-streaming classes (`global`).
std::string InterfacePath(const std::string& instanceId, const char* classGuid, bool global);

}  // namespace usb
