// What device selection needs from the window: its device list box, the text
// of the chosen entry, the device-ready event of the automatic start, the
// serial-number text, and the port and hub of the chosen device. The Qt
// window implements it and registers itself; in command-line mode there is
// none, and the port record is kept by the command-line object through the
// same process-wide record below.
#pragma once

#include <cstdint>
#include <string>

namespace flows {

// Called synchronously from the worker thread; the window marshals to its
// own thread and returns when the list has changed.
class SelectionView {
 public:
  virtual ~SelectionView() = default;
  virtual void ListReset() = 0;
  virtual void ListInsert(int position, const std::string& text) = 0;
  // The port location of the entry at `position` ("1-2.1"), shown beside
  // its text so that two units of one VID/PID are told apart; the entry's
  // text stays what it is.
  virtual void ListSetPortPath(int position, const std::string& portPath) {
    (void)position;
    (void)portPath;
  }
  virtual void ListSelect(int position) = 0;
  virtual int ListCount() = 0;
  // Text of the selected entry ("" when nothing is selected).
  virtual std::string ListSelectedText() = 0;
  // The window's copy of the chosen device's text.
  virtual void SetChosenDeviceText(const std::string& text) = 0;
  // The serial-number field of the window.
  virtual void SetSerialNumberText(const std::string& text) = 0;
  // The device-ready event that the automatic start waits for.
  virtual void ResetDeviceReady() = 0;
  virtual void SetDeviceReady() = 0;
};

SelectionView* CurrentSelectionView();
void SetCurrentSelectionView(SelectionView* view);

// Port number and hub node of the chosen device as the front end recorded
// them (the window, or the command-line object without a window).
struct RecordedPort {
  uint32_t portNo = 0;
  uint32_t hubNode = 0;
};
RecordedPort& FrontEndPort();
void ResetFrontEndPort();

}  // namespace flows
