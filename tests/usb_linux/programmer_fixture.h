// The programmer over the real Linux backend: the bench's chips behind
// libusb and udev (linux_fixture.h), plus what a job needs around it: a
// program directory and settings of the test's own, the catalogue, a window
// sink that records every report, a message box that answers yes, a stop
// source, and a hook on every control transfer sent through libusb.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/report.h"
#include "core/thread_flag.h"
#include "flows/programmer.h"
#include "linux_fixture.h"
#include "platform/message_box.h"

namespace usb_linux_test {

class RecordingSink final : public core::WindowSink {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // wParam of every report of one message, in order.
  std::vector<uint32_t> Codes(uint32_t message);
  void Clear();

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> reports_;
};

class YesBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string& text, const std::string& caption, uint32_t type) override;
  std::vector<std::string> texts;
};

// Sees each control transfer before libusb sends it (called on the thread
// that sends it).
using WireHook = std::function<void(const usb::SetupPacket& setup, const uint8_t* outData)>;

// True for the SPI flash write command on either command path.
bool IsSpiWrite(const usb::SetupPacket& setup, const uint8_t* outData);

class LinuxProgrammer : public LinuxBench {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the Linux backend and puts the transfer hook in front of its tree.
  void StartWithHook();
  void SetHook(WireHook hook);
  // Rebuilds the programmer for a storage kind, opens device `index` and
  // reads its information (null when it cannot be opened).
  flows::CDevFlow* OpenProgrammer(uint32_t kind, uint32_t index = 0);
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);

  std::vector<uint32_t> Fails() { return sink_->Codes(core::UM_FAIL); }
  std::vector<uint32_t> Passes() { return sink_->Codes(core::UM_PASS); }

  std::string dir_;
  std::shared_ptr<RecordingSink> sink_;
  std::shared_ptr<YesBox> box_;
  std::shared_ptr<core::CThreadFlag> stop_;

 private:
  std::unique_ptr<platform::ScopedMessageBox> scopedBox_;
  std::shared_ptr<std::mutex> hookMutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<WireHook> hook_ = std::make_shared<WireHook>();
};

}  // namespace usb_linux_test
