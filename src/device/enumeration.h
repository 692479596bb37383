// Finding the attached audio and video functions and turning one into an
// opened device context; the location queries that let the tool recognise a
// device after it re-enumerated; the probes of its command paths.
//
// Everything runs synchronously on the caller's thread. Results are Win32
// error numbers (0 = success) unless stated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/descriptor_walk.h"
#include "device/device_context.h"

namespace device {

// Mode 0: audio functions (class "Media"), each entry carrying its composite
// parent; mode 1: video functions ("Image", then "Camera"). Mode 2 is the
// composite-parent pass of mode 0: it reads *count entries of *list (an audio
// list) and assigns them the USB-device nodes they belong to. Problem nodes
// are neither counted nor listed. On failure the list is empty and the count 0.
uint32_t GetDeviceList(std::vector<DeviceListEntry>* list, uint32_t* count, int mode);

// The devices a job can open, by index: the audio list with one entry per
// device (a device with several audio functions keeps the entry of its first
// function, which names the USB device, at that place), then the video
// functions of devices that have no audio function (cameras without a
// microphone), in video-list order. A device with one audio function has the
// index the audio list gives it, so a station that names a device by index
// finds the same one as before. `audioCount`, when given, receives the number
// of audio entries.
uint32_t GetTargetDeviceList(std::vector<DeviceListEntry>* list, uint32_t* count, uint32_t* audioCount = nullptr);

// Builds a context for entry `index` of a fresh list of mode 0 or 1; past the
// end: ERROR_FILE_NOT_FOUND. A mode 0 context takes the entry's display name.
uint32_t MoxCam_OpenDevice(DeviceContext& context, uint32_t index, int mode);

// Opens and attaches one device node; see the device context for the fields.
uint32_t BuildDeviceContext(DeviceContext& context, usb::DevInst node);
// The part of a build that the device tree answers alone (kind, names,
// location path or port, interface number, hub chain): nothing is opened
// and nothing is sent to the device, so a search can tell where a device
// sits before it talks to it. Nothing to close afterwards.
uint32_t LocateDeviceContext(DeviceContext& context, usb::DevInst node);
// Releases everything the context holds; the signature stays.
void CloseDeviceContext(DeviceContext& context);

// Opens interface 0 of the class on the node (ERROR_NO_MORE_ITEMS: none).
uint32_t OpenDeviceInterface(usb::DevInst node, usb::InterfaceClass cls, usb::InterfaceHandle& handle);

// The audio control interfaces the node of an audio entry stands for: a
// function node its own (MI_nn); a USB device node those of its audio
// functions, the usable Media nodes below it in list order; any other node
// (a device that is its own function) interface 0. The device tree answers;
// nothing is sent to the device.
std::vector<uint32_t> AudioControlInterfacesOf(usb::DevInst node);

// Port on the parent hub, the hub node above the device (the composite parent
// for a function) and the node's instance ID.
uint32_t GetDeviceLocation(usb::DevInst node, uint32_t& port, usb::DevInst& hubNode, std::string& instancePath);

// The node's physical device object name. `size` is the buffer size in bytes
// of the UTF-16 name with its terminator; a larger need sets it and gives
// ERROR_INSUFFICIENT_BUFFER.
uint32_t GetDevInstPdoName(usb::DevInst node, std::string& name, uint32_t& size);
inline constexpr uint32_t kPdoNameBytes = 200;

// 1 when the fresh context is at the location of the old one, else 0:
// location paths when `locationPaths` is set and not strict, otherwise the
// port and the recorded ancestors. Without the last argument the
// process-wide platform version flag decides.
int IsSameDevLocation(const DeviceContext& fresh, const DeviceContext& old, bool strict);
int IsSameDevLocation(const DeviceContext& fresh, const DeviceContext& old, bool strict, bool locationPaths);
// 1 when the paths differ only in the number of one "#USB(n)" and either
// number is the companion port.
int IsCompanionPortPath(const std::string& a, const std::string& b);
int IsCompanionPortPath(const std::string& a, const std::string& b, uint8_t companionPort);

// Which command paths the device answers: 1 when the vendor path or the
// extension unit does; 0 otherwise (also when the configuration read fails).
// The command unit of an audio entry (kinds 0 and 2) is looked for in the
// control interfaces its node stands for, wherever they stand in the
// configuration, and the context's interface number becomes that
// interface's.
int ProbeCommandPaths(DeviceContext& context, int& unitId, int& legacyVendor, int& vendor);

// The command unit of an audio entry in its configuration: in the audio
// control interfaces its node stands for (`AudioControlInterfacesOf`), else
// a video one; when there is one, the context's interface number becomes
// the interface it belongs to, so its unit ID is only ever sent there.
CommandUnitPlace LocateCommandUnitOfAudioEntry(DeviceContext& context, const std::vector<uint8_t>& config);

// The companion port of the root-hub port above a chip of family 0x1010: 1
// with the port, else 0.
int FindCompanionPort(DeviceContext& context, usb::DevInst node, uint8_t& port);

// The root hub generation of an instance ID (3, 2 or 1) and whether the ID
// names a root hub that ends the ancestor walk.
int RootHubGeneration(const std::string& instanceId);
bool IsRootHubId(const std::string& instanceId);

}  // namespace device
