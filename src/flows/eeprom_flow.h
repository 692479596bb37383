// The EEPROM side of the chain: the EEPROM16 update flow (CMpFlow_Eeprom),
// the image preparation shared by every download driver (CEepromConfigInfo),
// the EEPROM storage drivers (CEepromInfo) and their two leaves.
#pragma once

#include <string>

#include "flows/dev_flow.h"

namespace flows {

class CMpFlow_Eeprom : public CDevFlow {
 public:
  // The EEPROM16 update entry: non-zero on success; on failure UM_FAIL has
  // been posted.
  int EE16_Update(uint8_t* image, uint32_t length);
  int EE16_UpdateEx_Cmd2(uint8_t* image, uint32_t length, uint32_t& code);

 protected:
  // Replaces the read-back buffer; false after posting 41708.
  bool AllocReadBack(uint32_t length);
  // Logs "----------------: " and the line under the scope.
  static void LogFail(const diag::TraceScope& trace, const char* line);
};

class CEepromConfigInfo : public CMpFlow_Eeprom {
 public:
  int PreActionForAllInOne(uint32_t& code);
  // With SaveSN set, makes the loaded image the one a download with the
  // programmer's serial number programs, so that a verify compares against
  // what was written; refuses (posting the code) what the download would
  // refuse. 1 when the verify may go on.
  int PatchSerialForVerify();

 protected:
  // Slot 0 of every leaf: the area parse of data set 1.
  int ParseDataSet1(const uint8_t* data, uint32_t length);
  // Load, parse and identity check of a command-line write; 0 after posting.
  int SilencePrologue(const diag::TraceScope& trace, const std::string& path, FwCheck check);
  // Writes the read-back buffer as raw bytes to the path.
  int WriteReadBackToFile(const std::string& path);
  // Compares data set 1 with the read-back buffer; 41709 as last error when different.
  int CompareDataSet1();
  // The serial-number display step of the window.
  void SerialNumberDisplayStep();
  // From here on the download may change the chip's storage: the unit's
  // serial number is spent whatever the outcome.
  void MarkStorageTouched();
  // Every download's checks before its first storage command: the image's
  // own, then the chip's: it has storage of the image's kind (a wrong-kind
  // image costs the unit nothing), and a flash image fits the boot rule.
  // 0, or the code the caller posts.
  uint32_t DEV_PreflightCheck(ImageRecord& image, uint32_t kind);
  // True when the chip answers a read of its storage of `kind`.
  bool StorageAnswers(uint32_t kind);
};

class CEepromInfo : public CEepromConfigInfo {
 public:
  int EEU16_Download();
  int EEU8_Download();
  int EEU16_Silence_WriteBin(const std::string& path);
  int EEU8_Silence_WriteBin(const std::string& path);
  int EEU16_Silence_VerifyBin(const std::string& path);
  int EEU8_Silence_VerifyBin(const std::string& path);

  int EEPROM_ReadJob(bool sixteen);
  int EEPROM_EraseJob(bool sixteen);
  // Bytes the attached part holds, found by reading; 0 when it answers none.
  uint32_t EepromSize(bool sixteen);
};

class CEepromInfo16_USB : public CEepromInfo {
 public:
  int DEV_ParseData(const uint8_t* data, uint32_t length) override { return ParseDataSet1(data, length); }
  int DEV_Read() override { return EEPROM_ReadJob(true); }
  int DEV_Erase() override { return EEPROM_EraseJob(true); }
  int DEV_Download() override { return EEU16_Download(); }
  int DEV_SilenceWriteBin(const std::string& path) override { return EEU16_Silence_WriteBin(path); }
  int DEV_SilenceReadBin(const std::string& path) override;
  int DEV_SilenceVerifyBin(const std::string& path) override { return EEU16_Silence_VerifyBin(path); }
  int DEV_EraseEx(int flag) override;
};

class CEepromInfo8_USB : public CEepromInfo {
 public:
  int DEV_ParseData(const uint8_t* data, uint32_t length) override { return ParseDataSet1(data, length); }
  int DEV_Read() override { return EEPROM_ReadJob(false); }
  int DEV_Erase() override { return EEPROM_EraseJob(false); }
  int DEV_Download() override { return EEU8_Download(); }
  int DEV_SilenceWriteBin(const std::string& path) override { return EEU8_Silence_WriteBin(path); }
  int DEV_SilenceReadBin(const std::string& path) override;
  int DEV_SilenceVerifyBin(const std::string& path) override { return EEU8_Silence_VerifyBin(path); }
  int DEV_EraseEx(int flag) override;
};

}  // namespace flows
