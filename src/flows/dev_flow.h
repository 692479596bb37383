// Device selection (CDevFlow): which attached device a job talks to, the
// VID/PID checks against "VidPidList.ini" or the image, the port lock, the
// window's device list, finding the device again after a reset, choosing the
// firmware file; and the storage-driver interface, the eleven virtual slots
// that the leaf drivers fill in.
#pragma once

#include <cstdint>
#include <string>

#include "flows/mp_flow4.h"
#include "settings/user_ini.h"

namespace flows {

inline constexpr uint32_t kCodeNotSupport = 41500;
inline constexpr uint32_t kCodeDetectFail = 41511;
inline constexpr uint32_t kCodeVidPidMismatch = 41714;
inline constexpr uint32_t kCodeDeviceInfoOk = 41906;

class CDevTypeInfo : public CMpFlow_Customize, public settings::CDataInfo {};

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
