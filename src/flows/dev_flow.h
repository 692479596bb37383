// Device selection (CDevFlow): which attached device a job talks to, the
// VID/PID checks against "VidPidList.ini" or the image, the port lock, the
// window's device list, finding the device again after a reset, choosing the
// firmware file; and the storage-driver interface, the eleven virtual slots
// that the leaf drivers fill in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/loader_entry.h"
#include "settings/user_ini.h"

namespace flows {

class CDevTypeInfo : public CMpFlow_Customize, public settings::CDataInfo {};

// One device of the target list as the device tree shows it, before
// anything is sent to it.
struct DeviceCandidate {
  uint32_t index = 0;     // position in the target device list
  uint32_t node = 0;      // the entry's node (opened by node, never by index)
  std::string portPath;   // "1-2.1"; "" when the tree gives none
  uint32_t port = 0;      // port on its hub
  uint32_t hubNode = 0;   // the hub it sits on
};

// How LockPort binds the station, read from the settings at each selection.
struct PortBinding {
  bool locked = false;     // LockPort
  std::string path;        // PortPath: bound to this location
  uint32_t number = 0;     // PortNo: with no PortPath, only this port number
  bool Learning() const { return locked && path.empty(); }
};

// State of the selection layer that a rebuilt programmer carries over.
struct DevFlowState {
  int32_t deviceIndex = -1;
  uint32_t portNo = 0;
  uint32_t hubNode = 0;
  int32_t vidPidCheck = 1;
  bool familyAPresent = false;
  bool familyBPresent = false;
  uint32_t otpUsage = 0;
};

class CDevFlow : public CDevTypeInfo {
 public:
  CDevFlow() = default;
  ~CDevFlow() override = default;

  // ---- storage-driver interface (slot order is fixed)
  virtual int DEV_ParseData(const uint8_t* data, uint32_t length);        // 0
  virtual int DEV_Read();                                                 // 1
  virtual int DEV_Erase();                                                // 2
  virtual int DEV_Update();                                               // 3
  virtual int DEV_Download();                                             // 4
  virtual int DEV_SilenceWriteBin(const std::string& path);               // 5
  virtual int DEV_SilenceWriteSNBin(const std::string& path, const std::string& sn);  // 6
  virtual int DEV_SilenceReadBin(const std::string& path);                // 7
  virtual int DEV_SilenceVerifyBin(const std::string& path);              // 8
  virtual int DEV_SilenceReadHex(const std::string& path);                // 9
  virtual int DEV_EraseEx(int flag);                                      // 10

  // ---- selection
  int DEV_OpenDevice();
  int DEV_OpenDeviceByICIni();
  int DEV_OpenDeviceByICIni(uint32_t index);
  int DEV_OpenDeviceByVIDPID();
  int DEV_GetDeviceInfo();
  int DEV_CloseDevice();
  int DEV_GetDefaultDeviceForAllInOne();
  int DEV_GetDeviceListForAllInOne(uint32_t argument);
  int DEV_GetDeviceListExist();
  int Dev_OpenDeviceForMultiCamera();
  int DEV_GetDeviceListAfterReset();
  int SelectFWForDevice();
  int CheckVidPidList();
  int CheckVidPidListNoRev(const std::string& deviceText);
  int CheckVidPidListRev(const std::string& deviceText);
  int CheckVidPidBin();

  DevFlowState m_sel;

 protected:
  // Number of attached target devices (0..255).
  uint32_t CountDevices();
  PortBinding ReadPortBinding() const;
  // The devices this station may open, in list order (at most 255): all of
  // them without LockPort; with it those at the station's location, or,
  // while it is learning, those no other station folder claimed (and on
  // port PortNo when that is set). Nothing is sent to any device.
  std::vector<DeviceCandidate> StationCandidates(const PortBinding& binding);
  // MP_OpenDevice for a candidate: opens its node, whatever the list
  // looks like by now.
  int OpenCandidate(const DeviceCandidate& candidate);
  // Opening for a job: while learning the location is claimed first, and a
  // station that finds it claimed by another skips it. `claimed` tells
  // TakeOrRelease whether the claim is this attempt's.
  int OpenForJob(const DeviceCandidate& candidate, const PortBinding& binding, bool& claimed);
  // After OpenForJob: a taken device teaches a learning station its
  // location; one not taken gives back the claim this attempt made.
  void TakeOrRelease(const DeviceCandidate& candidate, const PortBinding& binding, bool taken, bool claimed);
  // Command line: names on standard error the location of the unit taken,
  // and how many there were to choose from.
  void ReportTakenUnit(const DeviceCandidate& candidate, size_t position, size_t choices) const;
  // Port, hub, path and identity of the open device; with intoFrontEnd the
  // port and hub also go to the front end's record.
  void Locate(bool intoFrontEnd);
  void ReadIdentity();
  // Chip identification and the catalogue entry of the open device.
  bool IdentifyAndLoadCatalogue();
  // The window's VID/PID check; stores and returns the result.
  int RunWindowVidPidCheck();
  std::string VidPidListPath() const;
};

}  // namespace flows
