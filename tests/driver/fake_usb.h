// A small device tree and USB device for the driver's own tests: one composite
// device with one function, and a device that records what it was asked and
// answers with a chosen outcome.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "usb/device_tree.h"

namespace drivertest {

// Records each control transfer it gets and answers with the outcome chosen by the test.
class RecordingDevice : public usb::UsbDevice {
 public:
  // A chosen outcome other than Done returns that outcome with 0 bytes. An IN transfer copies
  // min(wLength, answer size) bytes, so wLength 64 with a 10-byte answer gives 10. An OUT transfer
  // reports its full wLength.
  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    setups.push_back(setup);
    timeouts.push_back(timeoutMs);
    // The OUT payload is saved before the outcome check, so a failed transfer still shows what was
    // sent.
    if (!setup.IsIn() && buffer) sent.assign(buffer, buffer + setup.wLength);
    if (outcome != usb::TransferOutcome::Done) return {outcome, 0};
    uint32_t n = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(answer.size()));
    if (setup.IsIn()) {
      if (n) std::memcpy(buffer, answer.data(), n);
      return {usb::TransferOutcome::Done, n};
    }
    return {usb::TransferOutcome::Done, setup.wLength};
  }
  // Set by a test to make every later transfer fail with this outcome.
  usb::TransferOutcome outcome = usb::TransferOutcome::Done;
  std::vector<uint8_t> answer;
  std::vector<uint8_t> sent;
  std::vector<usb::SetupPacket> setups;
  std::vector<uint32_t> timeouts;
};

// Nodes: 1 = composite USB device "USB\VID_1234&PID_5678\1", its function
// 2 = "USB\VID_1234&PID_5678&MI_00\2"; further plain devices from 10 on.
class FakeTree : public usb::DeviceTree {
 public:
  // Only node 1 has a device, so OpenUsbDevice on the function node 2 returns null and reaching
  // the device takes GetParent. Handles 0x100 and 0x101 both resolve to node 2.
  FakeTree() {
    ids[1] = "USB\\VID_1234&PID_5678\\1";
    ids[2] = "USB\\VID_1234&PID_5678&MI_00\\2";
    parents[2] = 1;
    devices[1] = std::make_shared<RecordingDevice>();
    handles[0x100] = 2;  // an opened interface of the function
    handles[0x101] = 2;  // a second open of the same function
  }
  // A plain (non-composite) device node with an open interface handle.
  void AddPlainDevice(usb::DevInst node, usb::InterfaceHandle handle) {
    ids[node] = "USB\\VID_1234&PID_0001\\" + std::to_string(node);
    devices[node] = std::make_shared<RecordingDevice>();
    handles[handle] = node;
  }
  // The node must be in devices, or at throws, and its device must be a RecordingDevice, as every
  // device this class inserts is.
  RecordingDevice& Device(usb::DevInst node) { return static_cast<RecordingDevice&>(*devices.at(node)); }

  // Enumeration, status, location, address and companion-port queries always fail, so code that
  // needs them sees an error, not data.
  uint32_t ClassMembers(const std::string&, std::vector<usb::DevInst>&) override { return platform::ERROR_NOT_SUPPORTED; }
  uint32_t InterfaceMembers(usb::InterfaceClass, std::vector<usb::DevInst>&) override { return platform::ERROR_NOT_SUPPORTED; }
  uint32_t GetStatus(usb::DevInst, uint32_t&, uint32_t&) override { return platform::ERROR_NOT_SUPPORTED; }
  uint32_t GetInstanceId(usb::DevInst node, std::string& out) override {
    auto it = ids.find(node);
    if (it == ids.end()) return platform::ERROR_FILE_NOT_FOUND;
    out = it->second;
    return 0;
  }
  uint32_t LocateNode(const std::string&, usb::DevInst&) override { return platform::ERROR_NOT_SUPPORTED; }
  uint32_t GetParent(usb::DevInst node, usb::DevInst& out) override {
    auto it = parents.find(node);
    if (it == parents.end()) return platform::ERROR_FILE_NOT_FOUND;
    out = it->second;
    return 0;
  }
  // GetProperty fails with ERROR_INVALID_DATA instead of ERROR_NOT_SUPPORTED.
  uint32_t GetProperty(usb::DevInst, usb::Property, std::string&) override { return platform::ERROR_INVALID_DATA; }
  uint32_t GetAddress(usb::DevInst, uint32_t&) override { return platform::ERROR_NOT_SUPPORTED; }
  // No interface can be opened, so tests rely on the preset handles only.
  uint32_t OpenInterface(usb::DevInst, usb::InterfaceClass, usb::InterfaceHandle&, std::string*) override {
    return platform::ERROR_NO_MORE_ITEMS;
  }
  void CloseInterface(usb::InterfaceHandle) override {}
  uint32_t NodeOfInterface(usb::InterfaceHandle handle, usb::DevInst& out) override {
    auto it = handles.find(handle);
    if (it == handles.end()) return platform::ERROR_INVALID_HANDLE;
    out = it->second;
    return 0;
  }
  std::shared_ptr<usb::UsbDevice> OpenUsbDevice(usb::DevInst node) override {
    auto it = devices.find(node);
    return it == devices.end() ? nullptr : it->second;
  }
  uint32_t GetCompanionPort(usb::DevInst, uint32_t, uint32_t&) override { return platform::ERROR_NOT_SUPPORTED; }

  // ids, parents and handles back GetInstanceId, GetParent and NodeOfInterface, and a missing key
  // gives each call's error code.
  std::map<usb::DevInst, std::string> ids;
  std::map<usb::DevInst, usb::DevInst> parents;
  // Devices are shared, so Device() and the driver reach the same recording object.
  std::map<usb::DevInst, std::shared_ptr<usb::UsbDevice>> devices;
  std::map<usb::InterfaceHandle, usb::DevInst> handles;
};

}  // namespace drivertest
