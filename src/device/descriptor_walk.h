// Walks over descriptors a device sent: the command extension unit of a video
// or audio control interface, and the video function of a composite device.
// Every walk stays inside the bytes received and inside wTotalLength, whatever
// the lengths inside claim, so a broken or hostile device cannot push a read
// past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace device {

// Extension codes of the video command unit and the unit that may accompany
// it, as the bytes of guidExtensionCode appear on the wire.
extern const uint8_t kCommandUnitCode[16];  // {1229A78C-47B4-4094-B0CE-DB07386FB938}
extern const uint8_t kSecondUnitCode[16];   // {45B5DA73-23C1-4A3D-A368-610F078C4397}


// The interface association of a video function (result of CheckVideoFunction).
struct VideoFunctionRecord {
  uint8_t firstInterface = 0;
  uint8_t extraInterfaces = 0;  // bInterfaceCount - 1
  uint8_t functionClass = 0;
  uint8_t functionSubClass = 0;
  uint8_t functionProtocol = 0;
  uint8_t iFunction = 0;
  uint16_t controlInterfaceOffset = 0;  // of the video control interface descriptor
  uint16_t videoInterfaces = 0;          // video interfaces (alternate setting 0) in the configuration
};

// Unit ID of the command extension unit in video control interface n, or -1.
// secondUnit (may be null) is set when the accompanying unit is present.
int FindCommandUnitVideo(const uint8_t* config, size_t size, int* secondUnit, uint32_t interfaceNumber);

// Unit ID of the command extension unit of an audio control interface
// (class 1, subclass 1, alternate setting 0), or -1: the audio extension
// unit whose 16-bit code is the chip maker's vendor ID. The walk looks at
// interface `interfaceNumber` only, or with kAnyInterface at every audio
// control interface in turn, wherever it stands in the configuration (a HID
// or video interface may come first). `foundInterface` (may be null)
// receives the interface the unit belongs to.
inline constexpr int kAnyInterface = -1;
int FindCommandUnitAudio(const uint8_t* config, size_t size, uint16_t makerVendorId,
                         int interfaceNumber = kAnyInterface, uint32_t* foundInterface = nullptr);

// Where the command unit of a device listed as an audio entry lies.
struct CommandUnitPlace {
  int unitId = -1;               // -1: none
  uint32_t interfaceNumber = 0;  // its control interface
  bool video = false;            // in a video control interface
  int secondUnit = 0;            // video: the accompanying unit is there too
};

// The command unit of an audio entry: in the audio control interfaces the
// entry stands for (`controlInterfaces`, tried in that order; a unit ID is
// only ever taken together with the interface it was found in), and when
// none of them has one, the video command unit of the first video control
// interface that has one: the camera of a camera with a microphone is
// reached through its audio entry.
CommandUnitPlace FindCommandUnitOfAudioEntry(const uint8_t* config, size_t size, uint16_t makerVendorId,
                                             const std::vector<uint32_t>& controlInterfaces);

// 1 when the device is an interface-association composite whose video
// function starts at interface n and the configuration holds it whole.
int CheckVideoFunction(const uint8_t* deviceDescriptor, size_t deviceSize, const uint8_t* config,
                       size_t size, VideoFunctionRecord* record, uint32_t interfaceNumber);

}  // namespace device
