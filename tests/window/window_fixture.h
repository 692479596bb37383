// The operator window on the virtual bench: a Qt application on the
// offscreen platform, a bench behind the USB seam with the proxy opened on
// it, a virtual clock, a program directory with its own settings, and a
// responder that answers the window's modal dialogs as the test says.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/private_runtime.h"
#include "window/main_window.h"
#include "platform/clock.h"
#include "sim/bench.h"
#include "usb/usb_device.h"

namespace window_test {

// A gate on the control transfers of the bench: once armed, the next
// transfer waits until the test opens the gate.
struct TransferGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool armed = false;
  bool holding = false;
  bool open = false;
  std::function<bool()> when;  // holds only once this holds (null: at once)
  // Holds only at a transfer this accepts (null: any).
  std::function<bool(const usb::SetupPacket&)> at;
};

// Answers modal dialogs while the window thread runs them: message boxes get
// their first button, the password dialog the scripted text.
class ModalResponder {
 public:
  ModalResponder();
  ~ModalResponder();
  std::vector<std::string> messages;  // texts of the message boxes shown
  std::vector<std::string> captions;  // titles of every modal dialog shown
  std::string password;               // typed into the password dialog
  bool acceptPassword = true;
  bool passwordMasked = false;

 private:
  QTimer timer_;
};

class WindowBench : public ::testing::Test {
 protected:
  // The command mutex and the other named objects of this test are its own.
  testsupport::PrivateRuntimeDirectory runtime_;

  void SetUp() override;
  void TearDown() override;

  int Add(const std::string& model, sim::StorageKind storage, uint32_t port = 3);
  // Installs the bench behind the USB seam and opens the proxy on it.
  void Install();
  void Settings(const std::string& lines);
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
  void WriteText(const std::string& name, const std::string& text);
  // A flash image for the model.
  static std::vector<uint8_t> ModelFlashImage(const std::string& model);
  // The same, written as fw.rfw into the program directory.
  std::vector<uint8_t> FlashImage(const std::string& model);
  // Builds the window and runs its opening.
  app::CMiravel_AllInOne_MoxproxyDlg& Open();
  // Handles window events until cond holds (false after a generous bound).
  bool WaitUntil(const std::function<bool()>& cond, int boundMs = 20000);
  // Handles the events that are already due.
  void Pump(int rounds = 20);
  // Handles the window's messages until none is left: each round posts a
  // marker behind what is queued and waits until it is handled; the rounds
  // end with one in which the window got no message (a message it posted to
  // itself meanwhile is handled in the next). A test that asserts that
  // something did not happen calls this first, so that whatever was posted
  // has had its turn however loaded the machine is. False after a generous
  // bound.
  bool HandleWindowMessages();
  void ClickStart();
  size_t JobCount(uint32_t message, int wParam = -1);
  std::string ReadLog();

  std::string dir_;
  std::shared_ptr<platform::VirtualClock> clock_;
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::shared_ptr<sim::Bench> bench_;
  std::shared_ptr<TransferGate> gate_ = std::make_shared<TransferGate>();
  std::unique_ptr<app::CMiravel_AllInOne_MoxproxyDlg> dlg_;
};

}  // namespace window_test
