// CDevFlow: device selection and the default answers of the driver slots.
#include "flows/dev_flow.h"

#include "device/enumeration.h"
#include "flows/env.h"
#include "flows/selection_view.h"
#include "flows/session_access.h"
#include "platform/text_format.h"
#include "flows/vid_pid_list.h"

namespace flows {

namespace {

inline constexpr uint32_t kMaxDevices = 255;

void Entry(const char* name) { diag::DebugTrace("CDevFlow::%s()\n", name); }

}  // namespace

// ---- default slot answers: nothing supported
int CDevFlow::DEV_ParseData(const uint8_t*, uint32_t) { return 0; }
int CDevFlow::DEV_Read() { return 0; }
int CDevFlow::DEV_Erase() { return 0; }
int CDevFlow::DEV_Update() { return 0; }
int CDevFlow::DEV_Download() { return 0; }
int CDevFlow::DEV_SilenceWriteBin(const std::string&) {
  SetLastErrorCode(kCodeNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceWriteSNBin(const std::string&, const std::string&) {
  SetLastErrorCode(kCodeNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceReadBin(const std::string&) {
  SetLastErrorCode(kCodeNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceVerifyBin(const std::string&) {
  SetLastErrorCode(kCodeNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceReadHex(const std::string&) {
  SetLastErrorCode(kCodeNotSupport);
  return 0;
}
int CDevFlow::DEV_EraseEx(int) {
  SetLastErrorCode(kCodeNotSupport);
  return 0;
}

// ---- helpers

uint32_t CDevFlow::CountDevices() {
  std::vector<device::DeviceListEntry> list;
  uint32_t count = 0;
  if (device::GetTargetDeviceList(&list, &count) != 0) return 0;
  return count > kMaxDevices ? kMaxDevices : count;
}

void CDevFlow::Locate(bool intoFrontEnd) {
  uint32_t port = 0;
  usb::DevInst hub = 0;
  std::string path;
  device::GetDeviceLocation(session::DeviceInstance(), port, hub, path);
  m_sel.portNo = port;
  m_sel.hubNode = hub;
  m_st.devicePath = path;
  if (intoFrontEnd) {
    FrontEndPort().portNo = port;
    FrontEndPort().hubNode = hub;
  }
  diag::TraceScope trace("CDevFlow::Locate");
  diag::TraceLine(trace, "path=%s\n", path.c_str());
  ReadIdentity();
}

void CDevFlow::ReadIdentity() {
  std::string text;
  session::Identity(m_st.vid, m_st.pid, m_st.rev, text);
}

bool CDevFlow::IdentifyAndLoadCatalogue() {
  MP_ReadChipIdent();
  return LoadCatalogueForChip(m_st.chipId[0], m_st.chipId[1]);
}

std::string CDevFlow::VidPidListPath() const { return ProgramDirectory() + kVidPidListName; }

int CDevFlow::CheckVidPidList() {
  std::vector<std::string> lines;
  std::string path = VidPidListPath();
  switch (ReadVidPidList(path, lines)) {
    case ListFileState::Missing:
      diag::DebugTrace("%s does not exist\n", path.c_str());
      return 0;
    case ListFileState::Unopenable:
      diag::DebugTrace("Fail to open file %s\n", path.c_str());
      return 0;
    case ListFileState::Ok:
      break;
  }
  return MatchVidPidExact(lines, m_st.vidPidText) ? 1 : 0;
}

namespace {

// The window variants show the file problem to the operator.
bool ReadListForWindow(const std::string& path, std::vector<std::string>& lines) {
  switch (ReadVidPidList(path, lines)) {
    case ListFileState::Missing:
      ShowMessage(platform::StrPrintf("%s does not exist", path.c_str()));
      return false;
    case ListFileState::Unopenable:
      ShowMessage(platform::StrPrintf("Fail to open file %s", path.c_str()));
      return false;
    case ListFileState::Ok:
      break;
  }
  return true;
}

}  // namespace

int CDevFlow::CheckVidPidListNoRev(const std::string& deviceText) {
  std::vector<std::string> lines;
  if (!ReadListForWindow(VidPidListPath(), lines)) return 0;
  return MatchVidPidNoRev(lines, deviceText) ? 1 : 0;
}

int CDevFlow::CheckVidPidListRev(const std::string& deviceText) {
  std::vector<std::string> lines;
  if (!ReadListForWindow(VidPidListPath(), lines)) return 0;
  return MatchVidPidRev(lines, deviceText) ? 1 : 0;
}

int CDevFlow::CheckVidPidBin() { return m_st.vidPidText == m_image.vidPidText() ? 1 : 0; }

int CDevFlow::RunWindowVidPidCheck() {
  int32_t ini = ConfigInt("CheckVIDPID_INI", 0);
  int result = m_sel.vidPidCheck;
  if (ini != 0) {
    result = ini == 2 ? CheckVidPidListRev(m_st.vidPidRevText) : CheckVidPidListNoRev(m_st.vidPidText);
  } else if (ConfigInt("CheckVIDPID_BIN", 0) != 0) {
    result = CheckVidPidBin();
  }
  m_sel.vidPidCheck = result;
  return result;
}

// ---- opening

int CDevFlow::DEV_OpenDevice() {
  Entry("DEV_OpenDevice");
  if (IsConnected()) return 1;
  for (uint32_t i = 0; i < 3; ++i)
    if (MP_OpenDevice(i)) return 1;
  Post(kUmDeviceInfo, kCodeDetectFail);
  return 0;
}

int CDevFlow::DEV_OpenDeviceByICIni() {
  Entry("DEV_OpenDeviceByICIni");
  if (IsConnected()) return 1;
  for (uint32_t i = 0; i < 3; ++i) {
    if (!MP_OpenDevice(i)) continue;
    Locate(true);
    IdentifyAndLoadCatalogue();
    Post(kUmDeviceOpened, 0);
    return 1;
  }
  Post(kUmDeviceInfo, kCodeDetectFail);
  return 0;
}

int CDevFlow::DEV_OpenDeviceByICIni(uint32_t index) {
  Entry("DEV_OpenDeviceByICIni");
  if (!MP_OpenDevice(index)) {
    Post(kUmDeviceInfo, kCodeDetectFail);
    return 0;
  }
  Locate(true);
  IdentifyAndLoadCatalogue();
  Post(kUmDeviceOpened, 0);
  return 1;
}

int CDevFlow::DEV_OpenDeviceByVIDPID() {
  Entry("DEV_OpenDeviceByVIDPID");
  diag::TraceScope trace("CDevFlow::DEV_OpenDeviceByVIDPID");
  if (IsConnected()) return 1;
  int32_t lockPort = ConfigInt("LockPort", 0);
  int32_t portNo = ConfigInt("PortNo", 0);
  uint32_t n = CountDevices();
  if (n == 0) {
    Post(kUmDeviceInfo, kCodeDetectFail);
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "Cannot find Ostrel Camera!\n");
    ConsolePrint("Cannot find Ostrel Camera!\n");
    Post(kUmDeviceOpened, 0);
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (!MP_OpenDevice(i)) continue;
    Locate(true);
    m_st.vidPidText = platform::StrPrintf("VID_%04X&PID_%04X", m_st.vid, m_st.pid);
    bool listed = CheckVidPidList() != 0;
    bool take = false;
    if (listed && lockPort == 0) {
      take = true;
    } else if (listed && portNo == 0) {
      WriteConfigInt("PortNo", static_cast<int32_t>(m_sel.portNo));
      portNo = static_cast<int32_t>(m_sel.portNo);
      diag::DebugTrace("Set Value\n");
      take = true;
    } else if (listed && static_cast<uint32_t>(portNo) == m_sel.portNo) {
      take = true;
    }
    if (take) {
      IdentifyAndLoadCatalogue();
      Post(kUmDeviceOpened, 0);
      return 1;
    }
    DEV_CloseDevice();
  }
  Post(kUmFail, kCodeVidPidMismatch);
  diag::TraceText(trace, "----------------: ");
  diag::TraceText(trace, "Check VID/PID Mismatch!\n");
  ConsolePrint("Check VID/PID Mismatch!\n");
  return 0;
}

int CDevFlow::DEV_GetDeviceInfo() {
  Entry("DEV_GetDeviceInfo");
  MP_GetDeviceInfo();
  Post(kUmDeviceInfo, 0);
  return 1;
}

int CDevFlow::DEV_CloseDevice() {
  Entry("DEV_CloseDevice");
  MP_CloseDevice();
  return 1;
}

// ---- window routines

int CDevFlow::SelectFWForDevice() {
  Entry("SelectFWForDevice");
  MP_ReadChipIdent();
  m_image.SearchFWFile(m_st.chipId[0], m_st.chipId[1], m_st.subType);
  MP_GetDeviceInfo();
  if (GetStorageKind() == kKindOtp) m_sel.otpUsage = MP_OTPGetUsage();
  return 1;
}

int CDevFlow::DEV_GetDefaultDeviceForAllInOne() {
  Entry("DEV_GetDefaultDeviceForAllInOne");
  if (IsConnected()) return 1;
  SelectionView* view = CurrentSelectionView();
  bool autoRun = ConfigInt("AutoRun", 0) != 0;
  if (autoRun) {
    diag::DebugTrace("Before SetEvent\n");
    if (view) view->ResetDeviceReady();
  }
  uint32_t n = CountDevices();
  m_sel.deviceIndex = -1;
  if (view) view->ListReset();
  int p = 0;
  bool found = false;
  bool noChecks = ConfigInt("CheckVIDPID_INI", 0) == 0 && ConfigInt("CheckVIDPID_BIN", 0) == 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!MP_OpenDevice(i)) continue;
    ReadIdentity();
    m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
    if (view) view->ListInsert(p, m_st.vidPidRevText);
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
    DEV_CloseDevice();
  }
  if (m_sel.deviceIndex >= 0) {
    if (view) {
      view->ListSelect(m_sel.deviceIndex);
      view->SetChosenDeviceText(view->ListSelectedText());
    }
    Post(kUmDeviceInfo, kCodeDeviceInfoOk);
  } else {
    Post(kUmDeviceInfo, kCodeDetectFail);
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
  uint32_t n = CountDevices();
  m_sel.deviceIndex = -1;
  if (view) view->ListReset();
  int p = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!MP_OpenDevice(i)) continue;
    Locate(false);
    m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
    if (m_sel.portNo == FrontEndPort().portNo && m_sel.hubNode == FrontEndPort().hubNode) {
      m_sel.deviceIndex = p;
      SelectFWForDevice();
    }
    std::string text = m_st.vidPidRevText;
    DEV_CloseDevice();
    diag::DebugTrace("MP_CloseDevice\n");
    if (autoRun) {
      diag::DebugTrace("SetEvent\n");
      if (view) view->SetDeviceReady();
    }
    if (view) view->ListInsert(p, text);
    ++p;
  }
  if (m_sel.deviceIndex < 0) {
    FrontEndPort().portNo = 0;
    FrontEndPort().hubNode = 0;
    bool noChecks = ConfigInt("CheckVIDPID_INI", 0) == 0 && ConfigInt("CheckVIDPID_BIN", 0) == 0;
    p = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (!MP_OpenDevice(i)) continue;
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
  if (m_sel.deviceIndex >= 0 && view != nullptr && view->ListCount() > 0) {
    view->ListSelect(m_sel.deviceIndex);
    view->SetChosenDeviceText(view->ListSelectedText());
    Post(kUmDeviceInfo, kCodeDeviceInfoOk, argument);
  } else {
    Post(kUmDeviceInfo, kCodeDetectFail);
  }
  return 1;
}

int CDevFlow::DEV_GetDeviceListExist() {
  Entry("DEV_GetDeviceListExist");
  m_sel.familyAPresent = false;
  m_sel.familyBPresent = false;
  uint32_t n = CountDevices();
  for (uint32_t i = 0; i < n; ++i) {
    if (!MP_OpenDevice(i)) continue;
    MP_ReadChipIdent();
    uint16_t v = static_cast<uint16_t>((m_st.chipId[0] | m_st.chipId[1] << 8) & 0xFFF0);
    if (v == 0xF000) m_sel.familyAPresent = true;
    if (v == 0x1010) m_sel.familyBPresent = true;
  }
  Post(kUmDeviceInfo, kCodeDeviceInfoOk);
  return 1;
}

int CDevFlow::Dev_OpenDeviceForMultiCamera() {
  Entry("Dev_OpenDeviceForMultiCamera");
  if (IsConnected()) return 1;
  if (m_sel.deviceIndex < 0) {
    Post(kUmDeviceInfo, kCodeDetectFail);
    return 0;
  }
  RecordedPort want;
  if (CurrentSelectionView() != nullptr) want = FrontEndPort();
  uint32_t n = CountDevices();
  for (uint32_t i = static_cast<uint32_t>(m_sel.deviceIndex); i < n; ++i) {
    if (!MP_OpenDevice(i)) continue;
    Locate(false);
    if (m_sel.portNo == want.portNo && m_sel.hubNode == want.hubNode) return 1;
    DEV_CloseDevice();
  }
  return 0;
}

int CDevFlow::DEV_GetDeviceListAfterReset() {
  Entry("DEV_GetDeviceListAfterReset");
  if (IsConnected()) return 1;
  if (m_sel.deviceIndex < 0) {
    Post(kUmDeviceInfo, kCodeDetectFail);
    return 0;
  }
  SelectionView* view = CurrentSelectionView();
  std::string wanted = view ? view->ListSelectedText() : std::string();
  uint32_t n = CountDevices();
  int q = m_sel.deviceIndex;
  for (uint32_t i = static_cast<uint32_t>(m_sel.deviceIndex); i < n; ++i) {
    if (!MP_OpenDevice(i)) continue;
    ReadIdentity();
    m_st.vidPidRevText = platform::StrPrintf("VID_%04X&PID_%04X&REV_%04X", m_st.vid, m_st.pid, m_st.rev);
    if (m_st.vidPidRevText == wanted) {
      m_sel.deviceIndex = q;
      Locate(true);
      SelectFWForDevice();
      RunWindowVidPidCheck();
      DEV_CloseDevice();
      Post(kUmDeviceInfo, kCodeDeviceInfoOk);
      return 1;
    }
    DEV_CloseDevice();
    ++q;
  }
  Post(kUmDeviceInfo, kCodeDetectFail);
  return 1;
}

}  // namespace flows
