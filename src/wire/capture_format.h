// The capture file: the control transfers of one run, the arrivals and
// removals of its devices and who the devices were, as lines of text a person
// can read and diff (docs/capture.md). Lines are built and parsed here only;
// the recorder writes them, the bench's replay device and tarnel-capture read
// them.
//
//   tarnel-capture 1 data=full
//   device 1 vid=1234 pid=5678 port=3 hubport=0 bus=usb3 mi=0 class=Media name=QM840%20Audio ...
//   x 1.1 1 t=0 d=0 80 06 0100 0000 18 done 18 <12011001...
//   remove 1 t=812
//   arrive 1 t=2312
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/control_transfer.h"

namespace usb::capture {

inline constexpr int kVersion = 1;
inline constexpr const char* kMagic = "tarnel-capture";

// Who a recorded device was, as the device tree named it.
struct DeviceLine {
  uint32_t device = 0;  // the capture's number, from 1
  uint16_t vid = 0, pid = 0;
  std::string serial;            // "" when the instance ID ends in the port form
  bool usb2 = false;             // below a USB 2 root hub
  uint32_t hubPort = 0;          // 0: on the root hub
  uint32_t port = 0;             // port on its hub
  uint32_t interfaceNumber = 0;  // the function's control interface
  std::string className;         // the function node's class ("" when none was found)
  std::optional<std::string> friendlyName;
  std::string instanceId;  // the device node's, for the reader
  std::string location;    // the device node's location path
};

struct EventLine {
  bool arrival = true;
  uint32_t device = 0;
  uint64_t timeMs = 0;
};

struct TransferLine {
  uint32_t device = 0;
  uint32_t enumeration = 0;  // 1 for the device as first met, +1 per arrival
  uint32_t number = 0;       // counts from 1 per device
  uint64_t timeMs = 0;       // when the tool sent it
  uint64_t durationMs = 0;   // until it was answered
  SetupPacket setup;
  TransferOutcome outcome = TransferOutcome::Done;
  uint32_t length = 0;            // bytes moved in the data stage
  bool sentKept = true;           // false: the data sent was left out
  bool receivedKept = true;       // false: the data received was left out
  std::vector<uint8_t> sent;      // out transfers: wLength bytes
  std::vector<uint8_t> received;  // in transfers: `length` bytes
};

struct Record {
  enum Kind { Device, Event, Transfer } kind = Transfer;
  size_t line = 0;  // 1-based line of the file
  DeviceLine device;
  EventLine event;
  TransferLine transfer;
};

struct Capture {
  int version = kVersion;
  bool payloads = true;         // false: recorded with the data left out
  bool unfinished = false;      // the last line was cut off (a killed run) and is left out
  std::vector<Record> records;  // in file order
};

// Whether a transfer's data is kept when payloads are left out: command
// blocks (they name the command, not the customer's data) and descriptors.
bool KeptWithoutPayloads(const SetupPacket& setup);

const char* OutcomeToken(TransferOutcome outcome);

std::string FormatHeader(bool payloads);
std::string FormatDevice(const DeviceLine& d);
std::string FormatEvent(const EventLine& e);
std::string FormatTransfer(const TransferLine& t);
// A transfer in a report: the setup packet and the start of the data sent,
// e.g. "21 01 0A00 0200 8 >0085000000014000".
std::string DescribeTransfer(const TransferLine& t);

// Bounds of what a capture may hold: a line (a transfer of 64 KiB of data
// is about 128 KiB of text), a whole capture, and one transfer's duration.
inline constexpr size_t kMaxCaptureLine = 1 << 20;
inline constexpr size_t kMaxCaptureBytes = size_t{1} << 30;
inline constexpr uint64_t kMaxTransferMs = 3600000;

// Parses a whole capture; false with `error` as "line N: what".
bool ParseCapture(const std::string& text, Capture& out, std::string& error);
// Reads and parses a file; errors name the file.
bool ReadCapture(const std::string& path, Capture& out, std::string& error);

// The device a device node's instance ID and location path describe:
// VID, PID, serial, hub port and port.
void ParseDeviceNames(const std::string& instanceId, const std::string& location, DeviceLine& out);
// The instance ID inside a device-interface path ("\\?\usb#vid_..#..#{guid}").
std::string InstanceIdOfInterfacePath(const std::string& path);

}  // namespace usb::capture
