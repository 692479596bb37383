// CDevFlow: device selection (finding, opening and checking the device of a
// job) and the default answers of the driver slots.
#include "flows/dev_flow.h"

#include <unistd.h>

#include <cstdio>

#include "core/status.h"
#include "device/enumeration.h"
#include "device/port_claim.h"
#include "device/session.h"
#include "flows/env.h"
#include "flows/selection_view.h"
#include "flows/session_access.h"
#include "flows/vid_pid_list.h"
#include "platform/text_format.h"
#include "settings/app_settings.h"

namespace flows {

namespace {

// Upper bound on the device count and on the candidate list; CountDevices clamps to it, so an
// enumeration reporting 300 devices gives 255.
inline constexpr uint32_t kMaxDevices = 255;

// Traces the entry of a public routine as "CDevFlow::<name>()" so each selection attempt can be
// found in the debug trace.
void Entry(const char* name) { diag::DebugTrace("CDevFlow::%s()\n", name); }

}  // namespace

// ---- default slot answers: nothing supported
int CDevFlow::DEV_ParseData(const uint8_t*, uint32_t) { return 0; }
int CDevFlow::DEV_Read() { return 0; }
int CDevFlow::DEV_Erase() { return 0; }
int CDevFlow::DEV_Update() { return 0; }
int CDevFlow::DEV_Download() { return 0; }
int CDevFlow::DEV_SilenceWriteBin(const std::string&) {
  // Each Silence slot records kNotSupport as the last error code as well as returning 0, so a
  // caller can tell an unfilled slot from a failed run; the five slots above return 0 with no
  // code.
  SetLastErrorCode(core::status::kNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceWriteSNBin(const std::string&, const std::string&) {
  SetLastErrorCode(core::status::kNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceReadBin(const std::string&) {
  SetLastErrorCode(core::status::kNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceVerifyBin(const std::string&) {
  SetLastErrorCode(core::status::kNotSupport);
  return 0;
}
int CDevFlow::DEV_SilenceReadHex(const std::string&) {
  SetLastErrorCode(core::status::kNotSupport);
  return 0;
}
int CDevFlow::DEV_EraseEx(int) {
  SetLastErrorCode(core::status::kNotSupport);
  return 0;
}

// ---- helpers

uint32_t CDevFlow::CountDevices() {
  std::vector<device::DeviceListEntry> list;
  uint32_t count = 0;
  // A failed enumeration counts as no device, so callers take the "no device" path rather than an
  // error path.
  if (device::GetTargetDeviceList(&list, &count) != 0) return 0;
  return count > kMaxDevices ? kMaxDevices : count;
}

PortBinding CDevFlow::ReadPortBinding() const {
  // With LockPort off, path and number keep their defaults "" and 0, so Learning() is false and
  // StationCandidates accepts every device.
  PortBinding b;
  b.locked = ConfigInt(settings::kLockPort, 0) != 0;
  if (!b.locked) return b;
  b.path = settings::GetSettingsString(settings::kConfigSection, settings::kPortPath, "");
  b.number = static_cast<uint32_t>(ConfigInt(settings::kPortNo, 0));
  return b;
}

std::vector<DeviceCandidate> CDevFlow::StationCandidates(const PortBinding& binding) {
  std::vector<DeviceCandidate> out;
  std::vector<device::DeviceListEntry> list;
  uint32_t count = 0;
  if (device::GetTargetDeviceList(&list, &count) != 0) return out;
  // The loop is bounded by both the reported count and the vector size, so a count larger than the
  // list never indexes past it, and at most kMaxDevices candidates are kept.
  for (uint32_t i = 0; i < count && i < list.size() && out.size() < kMaxDevices; ++i) {
    DeviceCandidate c;
    c.index = i;
    c.node = list[i].deviceInstance;
    // Port and hub come from the device tree, not from an opened session, which is why candidates
    // can be filtered without sending anything to a device.
    usb::DevInst hub = 0;
    std::string instancePath;
    device::GetDeviceLocation(c.node, c.port, hub, instancePath);
    c.hubNode = hub;
    c.portPath = device::PortPathOf(c.node);
    bool can = true;
    // A locked station with a stored PortPath accepts only an exact path match. A learning station
    // (locked, no path) accepts a device with a known path, on port PortNo when that is nonzero,
    // that no other station has claimed. For example, with PortNo 3 a device on port 2 is skipped.
    if (binding.locked && !binding.path.empty()) {
      can = c.portPath == binding.path;
    } else if (binding.locked) {
      can = !c.portPath.empty() && (binding.number == 0 || c.port == binding.number) &&
            device::PortClaimOf(c.portPath) != device::PortClaim::Another;
    }
    if (can) out.push_back(std::move(c));
  }
  return out;
}

int CDevFlow::OpenCandidate(const DeviceCandidate& candidate) {
  diag::TraceScope trace("CDevFlow::OpenCandidate");
  // A stop request yields a failed open without touching the device, so every open loop also ends
  // early on a stop.
  if (StopRequested()) return 0;
  // Any session already open is closed first, so at most one device handle is held at a time.
  if (session::IsOpen() || m_hDevice != 0) MP_CloseDevice();
  m_hDevice = device::OpenSessionByNode(candidate.node);
  if (m_hDevice == 0) {
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "MP_OpenDevice Fail %d\n", static_cast<int>(candidate.index));
    // A failed open waits kOpenFailWaitMs before returning, which spaces out the retries of the
    // calling loops.
    platform::Sleep(kOpenFailWaitMs);
    return 0;
  }
  diag::TraceLine(trace, "port=%s\n", candidate.portPath.c_str());
  return 1;
}

int CDevFlow::OpenForJob(const DeviceCandidate& candidate, const PortBinding& binding, bool& claimed) {
  claimed = false;
  if (binding.Learning()) {
    // The claim state is read before claiming. If the path was already held before this attempt,
    // the claim is not this attempt's, and TakeOrRelease will not release it.
    const bool free = device::PortClaimOf(candidate.portPath) == device::PortClaim::Free;
    // When ClaimPort fails, claimed stays false, so TakeOrRelease releases nothing that belongs to
    // another station.
    if (!device::ClaimPort(candidate.portPath)) return 0;  // another station was quicker
    claimed = free;
  } else if (binding.locked) {
    // A station that knows its socket claims it again: the claims under /run
    // do not outlive a restart of the machine.
    device::ClaimPort(candidate.portPath);
  }
  // The open happens only after the claim, so two learning stations never open the same unit
  // together.
  return OpenCandidate(candidate);
}

void CDevFlow::TakeOrRelease(const DeviceCandidate& candidate, const PortBinding& binding, bool taken, bool claimed) {
  if (!taken) {
    // Only a claim made by this attempt is released; a pre-existing claim stays in place.
    if (claimed) device::ReleasePortClaim(candidate.portPath);
    return;
  }
  // Only a learning station records anything; a station that already has a PortPath keeps its
  // binding as it is.
  if (!binding.Learning()) return;
  // Once PortPath is written, the next ReadPortBinding returns a non-empty path and the station
  // stops learning. PortNo is taken from m_sel.portNo, so Locate must run before this call, as all
  // callers do.
  settings::SetSettingsString(settings::kConfigSection, settings::kPortPath, candidate.portPath);
  // An explicit PortNo is left untouched; only an unset one (0) is filled in from the unit's port.
  if (binding.number == 0) WriteConfigInt(settings::kPortNo, static_cast<int32_t>(m_sel.portNo));
  // The binding must outlive a crash of this run: the claim already does.
  settings::FlushSettings();
  diag::DebugTrace("Set Value\n");
}

void CDevFlow::ReportTakenUnit(const DeviceCandidate& candidate, size_t position, size_t choices) const {
  if (!IsCommandLineMode()) return;
  // "?" stands in for a device whose path the tree did not give.
  const char* where = candidate.portPath.empty() ? "?" : candidate.portPath.c_str();
  // position is the zero-based candidate index as passed by the caller. The choice hint appears
  // only when more than one candidate existed.
  std::string line = choices > 1 ? platform::StrPrintf("tarnel: unit at port %s (device %zu of %zu it could take; "
                                                       "choose with -d or LockPort)",
                                                       where, position, choices)
                                 : platform::StrPrintf("tarnel: unit at port %s", where);
  // On a terminal standard error is the one line the job's progress
  // rewrites in place: the unit starts it rather than breaking it.
  if (::isatty(STDERR_FILENO))
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
  else
    std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void CDevFlow::Locate(bool intoFrontEnd) {
  uint32_t port = 0;
  usb::DevInst hub = 0;
  std::string path;
  // The location is read for the currently open session's device instance, so a device must
  // already be open.
  device::GetDeviceLocation(session::DeviceInstance(), port, hub, path);
  m_sel.portNo = port;
  m_sel.hubNode = hub;
  m_st.devicePath = path;
  if (intoFrontEnd) {
    // The front end's record keeps the chosen port and hub. The list routines later compare
    // against it to find the same unit again.
    FrontEndPort().portNo = port;
    FrontEndPort().hubNode = hub;
  }
  diag::TraceScope trace("CDevFlow::Locate");
  diag::TraceLine(trace, "path=%s\n", path.c_str());
  // Identity is read last, so vid, pid and rev always belong to the device just located.
  ReadIdentity();
}

void CDevFlow::ReadIdentity() {
  std::string text;
  // Only vid, pid and rev are kept; the text returned alongside them is discarded.
  session::Identity(m_st.vid, m_st.pid, m_st.rev, text);
}

bool CDevFlow::IdentifyAndLoadCatalogue() {
  MP_ReadChipIdent();
  // The catalogue lookup is keyed on the two chip-id bytes that MP_ReadChipIdent stored in m_st.
  return LoadCatalogueForChip(m_st.chipId[0], m_st.chipId[1]);
}

std::string CDevFlow::VidPidListPath() const { return ProgramDirectory() + kVidPidListName; }

int CDevFlow::CheckVidPidList() {
  std::vector<std::string> lines;
  std::string path = VidPidListPath();
  // A missing or unopenable list file is only traced and counts as no match, so the device is not
  // taken.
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
  // The match is against m_st.vidPidText, which the caller must have built for the open device.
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
  // These variants differ from CheckVidPidList in two ways: they match the text passed in rather
  // than m_st's, and they report list-file problems through ShowMessage.
  if (!ReadListForWindow(VidPidListPath(), lines)) return 0;
  return MatchVidPidNoRev(lines, deviceText) ? 1 : 0;
}

int CDevFlow::CheckVidPidListRev(const std::string& deviceText) {
  std::vector<std::string> lines;
  if (!ReadListForWindow(VidPidListPath(), lines)) return 0;
  return MatchVidPidRev(lines, deviceText) ? 1 : 0;
}

// The test is exact string equality with the VID/PID text carried by the loaded image.
int CDevFlow::CheckVidPidBin() { return m_st.vidPidText == m_image.vidPidText() ? 1 : 0; }

int CDevFlow::RunWindowVidPidCheck() {
  int32_t ini = ConfigInt("CheckVIDPID_INI", 0);
  int result = m_sel.vidPidCheck;
  // A CheckVIDPID_INI value of 2 selects the check that includes the revision text; any other
  // nonzero value selects the check without it. CheckVIDPID_BIN is consulted only when the INI
  // check is off. With both off, the previous result (initially 1) is kept and returned.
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
  std::vector<DeviceCandidate> candidates = StationCandidates(ReadPortBinding());
  // At most the first three candidates are tried. This path neither claims ports nor locates the
  // device.
  for (size_t i = 0; i < 3 && i < candidates.size(); ++i)
    if (OpenCandidate(candidates[i])) return 1;
  // Reached when there are no candidates, when all three opens fail, or on a stop request.
  Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
  return 0;
}

int CDevFlow::DEV_OpenDeviceByICIni() {
  Entry("DEV_OpenDeviceByICIni");
  if (IsConnected()) return 1;
  PortBinding binding = ReadPortBinding();
  std::vector<DeviceCandidate> candidates = StationCandidates(binding);
  for (size_t i = 0; i < 3 && i < candidates.size(); ++i) {
    bool claimed = false;
    if (!OpenForJob(candidates[i], binding, claimed)) {
      TakeOrRelease(candidates[i], binding, false, claimed);
      continue;
    }
    // Locate must precede TakeOrRelease, since the learned PortNo is read from m_sel.portNo.
    Locate(true);
    TakeOrRelease(candidates[i], binding, true, claimed);
    IdentifyAndLoadCatalogue();
    Post(kUmDeviceOpened, 0);
    return 1;
  }
  Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
  return 0;
}

// With LockPort the index counts among the devices at the station's
// location; without it, among all devices, as it always did.
int CDevFlow::DEV_OpenDeviceByICIni(uint32_t index) {
  Entry("DEV_OpenDeviceByICIni");
  PortBinding binding = ReadPortBinding();
  std::vector<DeviceCandidate> candidates = StationCandidates(binding);
  // A learning station that finds the socket taken meanwhile (another
  // station learning at the same moment) goes on to the next free one.
  for (size_t k = index; k < candidates.size(); ++k) {
    bool claimed = false;
    if (OpenForJob(candidates[k], binding, claimed)) {
      Locate(true);
      TakeOrRelease(candidates[k], binding, true, claimed);
      ReportTakenUnit(candidates[k], k, candidates.size());
      IdentifyAndLoadCatalogue();
      Post(kUmDeviceOpened, 0);
      return 1;
    }
    TakeOrRelease(candidates[k], binding, false, claimed);
    // A station that is not learning tries only the candidate at the given index.
    if (!binding.Learning()) break;
  }
  Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
  return 0;
}

int CDevFlow::DEV_OpenDeviceByVIDPID() {
  Entry("DEV_OpenDeviceByVIDPID");
  diag::TraceScope trace("CDevFlow::DEV_OpenDeviceByVIDPID");
  if (IsConnected()) return 1;
  PortBinding binding = ReadPortBinding();
  uint32_t n = CountDevices();
  // The count is checked before any candidate is built, so an empty bus gets its own console
  // message.
  if (n == 0) {
    // UM_DEVICE_OPENED goes first: every report sets the run's code, and
    // posted last its 0 would wipe out the missing device's 41511, leaving
    // a run that found no device without its reason.
    Post(kUmDeviceOpened, 0);
    Post(kUmDeviceInfo, core::status::kDetectDeviceFail);
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, "Cannot find Ostrel Camera!\n");
    ConsolePrint("Cannot find Ostrel Camera!\n");
    return 0;
  }
  // Only devices that can be the station's are opened: the location comes
  // from the device tree, so no other station's unit is sent anything.
  std::vector<DeviceCandidate> candidates = StationCandidates(binding);
  for (size_t k = 0; k < candidates.size(); ++k) {
    const DeviceCandidate& c = candidates[k];
    bool claimed = false;
    if (!OpenForJob(c, binding, claimed)) {
      TakeOrRelease(c, binding, false, claimed);
      continue;
    }
    Locate(true);
    // The text is built from the located identity; vid 0x1234 and pid 0x00AB give
    // "VID_1234&PID_00AB", which must appear exactly in the list.
    m_st.vidPidText = platform::StrPrintf("VID_%04X&PID_%04X", m_st.vid, m_st.pid);
    bool take = CheckVidPidList() != 0;
    // An unmatched unit has its fresh claim released before the session is closed below, so a
    // learning station does not keep a socket it rejected.
    TakeOrRelease(c, binding, take, claimed);
    if (take) {
      ReportTakenUnit(c, k, candidates.size());
      IdentifyAndLoadCatalogue();
      Post(kUmDeviceOpened, 0);
      return 1;
    }
    DEV_CloseDevice();
  }
  // The mismatch is reported whenever no candidate was taken, including when none could be opened.
  Post(kUmFail, core::status::kVidPidDoesNotMatch);
  diag::TraceText(trace, "----------------: ");
  diag::TraceText(trace, "Check VID/PID Mismatch!\n");
  ConsolePrint("Check VID/PID Mismatch!\n");
  return 0;
}

int CDevFlow::DEV_GetDeviceInfo() {
  Entry("DEV_GetDeviceInfo");
  // The info is posted with code 0 and the routine always returns 1, whatever MP_GetDeviceInfo
  // found.
  MP_GetDeviceInfo();
  Post(kUmDeviceInfo, 0);
  return 1;
}

int CDevFlow::DEV_CloseDevice() {
  Entry("DEV_CloseDevice");
  MP_CloseDevice();
  return 1;
}

}  // namespace flows
