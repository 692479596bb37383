// CDevFlow: the window's device routines: the device list, the default
// device, the firmware for the chosen device and the list after a reset.
#include <unistd.h>

#include <cstdio>

#include "core/status.h"
#include "device/enumeration.h"
#include "device/port_claim.h"
#include "device/session.h"
#include "flows/dev_flow.h"
#include "flows/env.h"
#include "flows/selection_view.h"
#include "flows/session_access.h"
#include "flows/vid_pid_list.h"
#include "platform/text_format.h"
#include "settings/app_settings.h"

namespace flows {

namespace {

// Clamp shared with dev_flow.cpp's helpers; StationCandidates already caps its list at this size.
inline constexpr uint32_t kMaxDevices = 255;

void Entry(const char* name) { diag::DebugTrace("CDevFlow::%s()\n", name); }

}  // namespace

// The chip identity must be read before the firmware search, which is keyed on both chip-id bytes
// and m_st.subType. OTP usage is refreshed only when the storage is OTP. The routine always
// returns 1.
int CDevFlow::SelectFWForDevice() {
  Entry("SelectFWForDevice");
  MP_ReadChipIdent();
  m_image.SearchFWFile(m_st.chipId[0], m_st.chipId[1], m_st.subType);
  MP_GetDeviceInfo();
  if (GetStorageKind() == core::StorageKind::OTP) m_sel.otpUsage = MP_OTPGetUsage();
  return 1;
}

int CDevFlow::DEV_GetDefaultDeviceForAllInOne() {
  Entry("DEV_GetDefaultDeviceForAllInOne");
  if (IsConnected()) return 1;
  SelectionView* view = CurrentSelectionView();
  bool autoRun = ConfigInt("AutoRun", 0) != 0;
  if (autoRun) {
    diag::DebugTrace("Before SetEvent\n");
    // Under AutoRun the ready signal is cleared for the duration of the scan and set again at the
    // end, even when no device was found.
    if (view) view->ResetDeviceReady();
  }
  std::vector<DeviceCandidate> candidates = StationCandidates(ReadPortBinding());
  m_sel.deviceIndex = -1;
  if (view) view->ListReset();
  // p counts only devices that opened, so it stays equal to the row index in the window's list.
  int p = 0;
  bool found = false;
  bool noChecks = ConfigInt("CheckVIDPID_INI", 0) == 0 && ConfigInt("CheckVIDPID_BIN", 0) == 0;
  for (const DeviceCandidate& c : candidates) {
    if (!OpenCandidate(c)) continue;
    ReadIdentity();
    m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
    if (view) {
      view->ListInsert(p, m_st.vidPidRevText);
      view->ListSetPortPath(p, c.portPath);
    }
    // Firmware selection runs for each opened device until one is chosen. With checks on,
    // deviceIndex follows each checked device, so if none passes, the last one opened stays
    // selected and success is still posted.
    if (!found) {
      SelectFWForDevice();
      if (noChecks) {
        Locate(true);
        found = true;
        m_sel.deviceIndex = p;
      } else {
        int pass = RunWindowVidPidCheck();
        m_sel.deviceIndex = p;
        if (pass) {
          Locate(true);
          found = true;
        }
      }
    }
    ++p;
    // Each device is closed after listing, so the routine leaves no session open.
    DEV_CloseDevice();
  }
  if (m_sel.deviceIndex >= 0) {
    if (view) {
      view->ListSelect(m_sel.deviceIndex);
      view->SetChosenDeviceText(view->ListSelectedText());
    }
    Post(kUmDeviceInfo, core::status::kCheckDeviceInfoSucceed);
  } else {
    Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
  }
  if (autoRun && view) view->SetDeviceReady();
  return 1;
}

int CDevFlow::DEV_GetDeviceListForAllInOne(uint32_t argument) {
  Entry("DEV_GetDeviceListForAllInOne");
  if (IsConnected()) return 1;
  SelectionView* view = CurrentSelectionView();
  bool autoRun = ConfigInt("AutoRun", 0) != 0;
  if (autoRun) {
    diag::DebugTrace("Before SetEvent\n");
    if (view) view->ResetDeviceReady();
  }
  std::vector<DeviceCandidate> candidates = StationCandidates(ReadPortBinding());
  m_sel.deviceIndex = -1;
  if (view) view->ListReset();
  int p = 0;
  for (const DeviceCandidate& c : candidates) {
    if (!OpenCandidate(c)) continue;
    Locate(false);
    m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
    // The first pass lists every device and selects the one at the port and hub that the front end
    // recorded. Locate(false) leaves that record unchanged while comparing.
    if (m_sel.portNo == FrontEndPort().portNo && m_sel.hubNode == FrontEndPort().hubNode) {
      m_sel.deviceIndex = p;
      SelectFWForDevice();
    }
    std::string text = m_st.vidPidRevText;
    DEV_CloseDevice();
    diag::DebugTrace("MP_CloseDevice\n");
    // Under AutoRun the ready signal is set after each listed device, not only once at the end.
    if (autoRun) {
      diag::DebugTrace("SetEvent\n");
      if (view) view->SetDeviceReady();
    }
    if (view) {
      view->ListInsert(p, text);
      view->ListSetPortPath(p, c.portPath);
    }
    ++p;
  }
  // With no recorded unit found, the record is cleared, and the second pass chooses the first
  // device that opens (with checks off) or the first that passes the check; Locate(true) records
  // the choice. If every check fails, the last device opened stays selected.
  if (m_sel.deviceIndex < 0) {
    FrontEndPort().portNo = 0;
    FrontEndPort().hubNode = 0;
    bool noChecks = ConfigInt("CheckVIDPID_INI", 0) == 0 && ConfigInt("CheckVIDPID_BIN", 0) == 0;
    p = 0;
    for (const DeviceCandidate& c : candidates) {
      if (!OpenCandidate(c)) continue;
      Locate(true);
      m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
      if (noChecks) {
        m_sel.deviceIndex = p;
        SelectFWForDevice();
        DEV_CloseDevice();
        break;
      }
      SelectFWForDevice();
      int pass = RunWindowVidPidCheck();
      m_sel.deviceIndex = p;
      DEV_CloseDevice();
      if (pass) break;
      ++p;
    }
  }
  // Success also needs a window with rows. Without a view, failure is posted even when a device
  // was chosen.
  if (m_sel.deviceIndex >= 0 && view != nullptr && view->ListCount() > 0) {
    view->ListSelect(m_sel.deviceIndex);
    view->SetChosenDeviceText(view->ListSelectedText());
    Post(kUmDeviceInfo, core::status::kCheckDeviceInfoSucceed, argument);
  } else {
    Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
  }
  return 1;
}

int CDevFlow::DEV_GetDeviceListExist() {
  Entry("DEV_GetDeviceListExist");
  m_sel.familyAPresent = false;
  m_sel.familyBPresent = false;
  for (const DeviceCandidate& c : StationCandidates(ReadPortBinding())) {
    if (!OpenCandidate(c)) continue;
    MP_ReadChipIdent();
    // chipId[1] is shifted before the OR, so it forms the high byte, and the mask drops the low
    // nibble. For example, bytes 0x05 and 0xF0 give 0xF005, masked to 0xF000, which sets
    // familyAPresent.
    uint16_t v = static_cast<uint16_t>((m_st.chipId[0] | m_st.chipId[1] << 8) & 0xFFF0);
    if (v == 0xF000) m_sel.familyAPresent = true;
    if (v == 0x1010) m_sel.familyBPresent = true;
  }
  // Success is posted even when neither family was seen; callers read the two flags instead.
  Post(kUmDeviceInfo, core::status::kCheckDeviceInfoSucceed);
  return 1;
}

int CDevFlow::Dev_OpenDeviceForMultiCamera() {
  Entry("Dev_OpenDeviceForMultiCamera");
  if (IsConnected()) return 1;
  if (m_sel.deviceIndex < 0) {
    Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
    return 0;
  }
  RecordedPort want;
  if (CurrentSelectionView() != nullptr) want = FrontEndPort();
  // The device tree tells each device's port and hub: only the one the
  // window recorded is opened.
  for (const DeviceCandidate& c : StationCandidates(ReadPortBinding())) {
    // Candidates are filtered by the tree's port and hub before opening. Locate then confirms the
    // open session is really at that location, and on a match the device is left open.
    if (c.port != want.portNo || c.hubNode != want.hubNode) continue;
    if (!OpenCandidate(c)) continue;
    Locate(false);
    if (m_sel.portNo == want.portNo && m_sel.hubNode == want.hubNode) return 1;
    DEV_CloseDevice();
  }
  // No failure is posted here; the caller only sees 0.
  return 0;
}

int CDevFlow::DEV_GetDeviceListAfterReset() {
  Entry("DEV_GetDeviceListAfterReset");
  if (IsConnected()) return 1;
  if (m_sel.deviceIndex < 0) {
    Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
    return 0;
  }
  SelectionView* view = CurrentSelectionView();
  // The unit is found again by its VID/PID/REV text as shown in the selected row. Without a view
  // the wanted text is empty.
  std::string wanted = view ? view->ListSelectedText() : std::string();
  std::vector<DeviceCandidate> candidates = StationCandidates(ReadPortBinding());
  // The search starts at the stored index. q advances only for devices that opened and did not
  // match, so a candidate that fails to open does not shift the index.
  int q = m_sel.deviceIndex;
  for (size_t i = static_cast<size_t>(m_sel.deviceIndex); i < candidates.size(); ++i) {
    if (!OpenCandidate(candidates[i])) continue;
    ReadIdentity();
    m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
    if (m_st.vidPidRevText == wanted) {
      m_sel.deviceIndex = q;
      Locate(true);
      SelectFWForDevice();
      RunWindowVidPidCheck();
      DEV_CloseDevice();
      Post(kUmDeviceInfo, core::status::kCheckDeviceInfoSucceed);
      return 1;
    }
    DEV_CloseDevice();
    ++q;
  }
  Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
  // Returns 1 even after posting failure; only a missing stored index returns 0.
  return 1;
}

}  // namespace flows
