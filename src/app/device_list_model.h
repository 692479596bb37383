// The window's device list as device selection fills it: the entries, the
// selected one, the chosen device's text, the serial-number text and the
// device-ready event of the automatic start. Device selection calls it
// synchronously on the worker thread; it changes the list under its own lock
// and returns at once, and the window shows the list when told it changed,
// so the worker never waits for the window thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "flows/selection_view.h"
#include "platform/event.h"

namespace app {

class CDeviceListModel final : public flows::SelectionView {
 public:
  // changed: called (on the calling thread) after every change of the
  // entries, selection or serial text; ready: after the device-ready event
  // was set.
  CDeviceListModel(std::function<void()> changed, std::function<void()> ready);

  void ListReset() override;
  void ListInsert(int position, const std::string& text) override;
  void ListSetPortPath(int position, const std::string& portPath) override;
  void ListSelect(int position) override;
  int ListCount() override;
  std::string ListSelectedText() override;
  void SetChosenDeviceText(const std::string& text) override;
  void SetSerialNumberText(const std::string& text) override;
  void ResetDeviceReady() override;
  void SetDeviceReady() override;

  // For the window.
  std::vector<std::string> Items();
  // The port path of each entry ("" where none was given).
  std::vector<std::string> PortPaths();
  int Selected();
  std::string ChosenText();
  std::string SerialText();
  // The operator picked an entry.
  void SelectByOperator(int position);
  platform::Event& DeviceReady() { return deviceReady_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> items_;
  std::vector<std::string> ports_;  // beside items_, entry by entry
  int selected_ = -1;
  std::string chosen_;
  std::string serial_;
  platform::Event deviceReady_{true, false};
  std::function<void()> changed_;
  std::function<void()> ready_;
};

}  // namespace app
