// Recording a run: a backend wrapped so that every control transfer the tool
// makes and every arrival and removal of the devices it uses go to a capture
// file (capture_format.h, docs/capture.md) while the backend answers as it
// always does. Recording adds no transfers and changes no outcome; it only
// asks the device tree who a device is.
//
// The file is written a line at a time, so the capture of a run that was
// killed is readable up to its last transfer. It is created owner-only and
// never through a symbolic link.
#pragma once

#include <memory>
#include <string>

#include "usb/device_tree.h"

namespace usb {

// The capture file to record to; unset or empty: no recording.
inline constexpr const char* kRecordVariable = "TARNEL_RECORD";
// "0": leave the data payloads out (command blocks and descriptors stay).
inline constexpr const char* kRecordDataVariable = "TARNEL_RECORD_DATA";

struct RecordOptions {
  bool payloads = true;
};

struct RecordingBackend {
  std::shared_ptr<DeviceTree> tree;
  std::shared_ptr<HotplugSource> hotplug;
};

// Wraps a backend. Null members with `error` naming the file when it cannot
// be created. The file is complete when the last device handle and the tree
// are gone.
RecordingBackend RecordBackend(std::shared_ptr<DeviceTree> tree, std::shared_ptr<HotplugSource> hotplug,
                               const std::string& path, const RecordOptions& options, std::string& error);

// Start-up: with TARNEL_RECORD set, puts a recorder over the installed
// backend. False with `error` when the capture cannot be created.
bool InstallRecorderFromEnvironment(std::string& error);

}  // namespace usb
