// The programmer on the virtual bench: a bench behind the USB seam with the
// proxy opened on it, a virtual clock, a settings document and program
// directory of the test's own, a window sink that records every report, a
// message box that answers as the test says, and a hook on every control
// transfer through which a test fails, counts or interrupts commands.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/private_runtime.h"
#include "core/report.h"
#include "core/thread_flag.h"
#include "flows/programmer.h"
#include "image/rfw_builder.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "sim/bench.h"
#include "usb/device_tree.h"

namespace flows_test {

struct Report {
  uint32_t message;
  uint32_t wParam;
  int32_t lParam;
};

class RecordingSink final : public core::WindowSink {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  std::vector<Report> Take();
  std::vector<Report> All();

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
};

class AnsweringBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string& text, const std::string& caption, uint32_t type) override;
  int answer = platform::IDYES;
  std::vector<std::string> texts;
};

// One command as it went over the wire, decoded from either path.
struct WireCommand {
  bool vendor = false;      // vendor request (else extension-unit block)
  uint8_t cls = 0;          // command class (extension unit)
  uint8_t op = 0;           // opcode (extension unit) or request code (vendor)
  uint32_t addr = 0;
  uint32_t len = 0;
  uint16_t value = 0;       // the setup packet's wValue (vendor requests)
  bool isCommand = false;   // a command block or a vendor request (not a data block)
};
WireCommand Decode(const usb::SetupPacket& setup, const uint8_t* data);

// The operations a test looks for, on either path.
bool IsSpiWrite(const WireCommand& c);
bool IsSpiRead(const WireCommand& c);
bool IsWriteMem(const WireCommand& c, uint32_t addr);
bool IsStatusRegWrite(const WireCommand& c);
bool IsEepromWrite(const WireCommand& c);

// Returns an outcome to fail the transfer with, or nothing to let it through.
using TransferHook = std::function<std::optional<usb::TransferOutcome>(const WireCommand&)>;

class FlowsBench : public ::testing::Test {
 protected:
  // The command mutex and the other named objects of this test are its own.
  testsupport::PrivateRuntimeDirectory runtime_;

  void SetUp() override;
  void TearDown() override;

  int Add(sim::DeviceConfig config);
  sim::DeviceConfig Device(const std::string& model, sim::StorageKind storage, uint32_t port = 3);
  // Installs the bench behind the USB seam and opens the proxy on it.
  void Install();
  // Writes config.ini into the program directory and loads it.
  void Settings(const std::string& lines);
  // Rebuilds the programmer for a storage kind.
  flows::CDevFlow* Programmer(uint32_t kind);
  // Opens device `index`, identifies its chip and reads its information.
  flows::CDevFlow* OpenProgrammer(uint32_t kind, uint32_t index = 0);
  // Writes an image file into the program directory.
  std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Image(const image::RfwDescription& d);
  // An OTP image of the bench's QM840 with a small-cache code of that many
  // bytes (0: configuration only).
  static image::RfwDescription OtpDescription(size_t smallCache);
  // The image with its small-cache-code record moved right behind the
  // leading 15 bytes, where the chip's loader expects the code block to
  // begin: what the OTP reads back is then the image's area itself.
  std::vector<uint8_t> OtpImage(const image::RfwDescription& d);
  std::vector<uint8_t>& Storage(int device);

  std::vector<uint32_t> Codes(uint32_t message);
  // Every UM_FAIL posted so far.
  std::vector<uint32_t> Fails() { return Codes(core::UM_FAIL); }
  std::vector<uint32_t> Passes() { return Codes(core::UM_PASS); }
  std::string ReadLog();

  std::string dir_;  // the program directory of the test
  std::string cwd_;  // the current directory
  std::shared_ptr<platform::VirtualClock> clock_;
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::shared_ptr<sim::Bench> bench_;
  std::shared_ptr<RecordingSink> sink_;
  std::shared_ptr<AnsweringBox> box_;
  std::unique_ptr<platform::ScopedMessageBox> scopedBox_;
  std::shared_ptr<core::CThreadFlag> stop_;
  std::shared_ptr<std::mutex> hookMutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<TransferHook> hook_ = std::make_shared<TransferHook>();
  void SetHook(TransferHook hook);
};

}  // namespace flows_test
