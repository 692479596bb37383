// A device tree that answers exactly as another one does, except that every
// USB device it hands out may be wrapped: the place to watch, count or fail
// the transfers of a backend without touching it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "usb/device_tree.h"

namespace usb {

class DeviceTreeFilter : public DeviceTree {
 public:
  explicit DeviceTreeFilter(std::shared_ptr<DeviceTree> inner) : inner_(std::move(inner)) {}

  uint32_t ClassMembers(const std::string& c, std::vector<DevInst>& out) override { return inner_->ClassMembers(c, out); }
  uint32_t InterfaceMembers(InterfaceClass c, std::vector<DevInst>& out) override {
    return inner_->InterfaceMembers(c, out);
  }
  uint32_t GetStatus(DevInst n, uint32_t& s, uint32_t& p) override { return inner_->GetStatus(n, s, p); }
  uint32_t GetInstanceId(DevInst n, std::string& out) override { return inner_->GetInstanceId(n, out); }
  uint32_t LocateNode(const std::string& id, DevInst& out) override { return inner_->LocateNode(id, out); }
  uint32_t GetParent(DevInst n, DevInst& out) override { return inner_->GetParent(n, out); }
  uint32_t GetProperty(DevInst n, Property p, std::string& out) override { return inner_->GetProperty(n, p, out); }
  uint32_t GetAddress(DevInst n, uint32_t& out) override { return inner_->GetAddress(n, out); }
  uint32_t OpenInterface(DevInst n, InterfaceClass c, InterfaceHandle& out, std::string* path = nullptr) override {
    return inner_->OpenInterface(n, c, out, path);
  }
  void CloseInterface(InterfaceHandle h) override { inner_->CloseInterface(h); }
  uint32_t NodeOfInterface(InterfaceHandle h, DevInst& out) override { return inner_->NodeOfInterface(h, out); }
  std::shared_ptr<UsbDevice> OpenUsbDevice(DevInst node) override {
    std::shared_ptr<UsbDevice> device = inner_->OpenUsbDevice(node);
    return device ? WrapDevice(node, std::move(device)) : nullptr;
  }
  uint32_t GetCompanionPort(DevInst hub, uint32_t port, uint32_t& companion) override {
    return inner_->GetCompanionPort(hub, port, companion);
  }
  uint32_t GetPortPath(DevInst n, std::string& out) override { return inner_->GetPortPath(n, out); }

 protected:
  // Called for every device the inner tree opens; the default hands it out
  // as it is.
  virtual std::shared_ptr<UsbDevice> WrapDevice(DevInst node, std::shared_ptr<UsbDevice> device) {
    (void)node;
    return device;
  }
  DeviceTree& Inner() { return *inner_; }

 private:
  std::shared_ptr<DeviceTree> inner_;
};

}  // namespace usb
