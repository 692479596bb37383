// The flash side of the chain: the SPI flash update, erase and read flows
// (CMpFlow_Flash), the flash storage drivers (CFlashInfo) and their leaves.
#pragma once

#include <string>
#include <vector>

#include "flows/eeprom_flow.h"

namespace flows {

inline constexpr uint32_t kSimulateOtpLength = 0x4000;

class CMpFlow_Flash : public CEepromInfo {
 public:
  // The area head held back from the image while it is written and compared:
  // the image carries 0xFF there until the head is written, last.
  struct AreaHead {
    bool held = false;
    uint32_t offset = 0;  // image offset of the head
    uint8_t bytes[2] = {0xFF, 0xFF};
  };
  // The flash update entry: non-zero on success; on failure UM_FAIL has been posted.
  int FF_Update(uint8_t* image, uint32_t length);
  int FF_UpdateEx_Standard(uint8_t* image, uint32_t length, uint32_t& code);
  int FF_UpdateEx_ForSimulateOTP(uint8_t* image, uint32_t length, uint32_t& code);
  int FF_EraseFlow();
  // Reads the image-size value's bytes into the read-back buffer: raw flash
  // offsets for a dump, the image's mapped addresses for a verify.
  int FF_ReadFlow(bool mapped = false);
  // 1 when the chip runs its cache code.
  int FF_IsCacheMode();

 protected:
  int FF_StandardWrapper(uint8_t* image, uint32_t length);
  int FF_SimulateOtpWrapper(uint8_t* image, uint32_t length);
  // 4 zero bytes at the tag so that a half-good code does not boot.
  void ClearTagAt(uint32_t address);
  // Flash address of image offset o as the download maps it (ChipInfo 23,
  // 26 and 30 keep the image away from flash offset 0).
  uint32_t FlashAddressOf(uint32_t o, uint32_t length);

  // Chips that boot from the configuration area rather than from a tag: the
  // register-based families and ChipInfo 30. For them the area's first two
  // bytes are what makes an image bootable.
  bool BootsByArea(uint8_t chipInfo) const { return m_st.familyB != 0 || chipInfo == 30; }
  AreaHead HoldBackAreaHead(uint8_t* image, uint32_t length, uint32_t offset);
  // Writes the head where the image went and reads it back into the
  // read-back buffer. 0 with the code set when that fails; a head that came
  // back wrong is zeroed again.
  int WriteAreaHead(const AreaHead& head, uint32_t length, uint32_t& code);
  // Any boot marker (area head, tag): its two bytes go where the download
  // put image offset `offset`, and are read back as the head is.
  int WriteBootMarker(uint32_t offset, const uint8_t bytes[2], uint32_t length, uint32_t& code);
  // Sector erases where the last empty check (in the read-back buffer) found
  // anything but 0xFF; false when nothing was left or an erase failed.
  bool EraseWhatIsLeft(uint32_t length);
  // After a flash erase: the region an image of the image-size value (at
  // most the catalogue's CodeSize) occupies reads 0xFF at its mapped place.
  bool ErasedRegionIsBlank();
  // Signature check of ChipInfo 26 after a forced update; true when passed.
  bool RunSignatureCheck();
  // Runs the signature check; when it does not pass, clears the marker
  // where the image went so that nothing unchecked boots, sets 42042 and
  // returns 0. The check runs in the chip's code, never in its loader.
  int CheckSignature(uint32_t length, uint32_t& code);
  // Hardware reboot pulse of ChipInfo 26 and 23 before the final reset.
  void RebootPulse(uint8_t chipInfo);
};

class CFlashConfigInfo : public CMpFlow_Flash {};

class CFlashInfo : public CFlashConfigInfo {
 public:
  int FFU_Download();
  int FFU_Silence_WriteBin(const std::string& path);
  int FFU_Silence_VerifyBin(const std::string& path);
  int FlashReadJob(bool mapped = false);
  int FlashEraseJob();

  // The code region of a chip kind that keeps its code away from flash
  // offset 0 (ChipInfo 23, 26, 30) as a download leaves it: the image's boot
  // tag bytes become what the tag handling puts there.
  void TagAsDownloaded(std::vector<uint8_t>& code);

  // Carries the type 0x50 descriptor of the flash's configuration area into
  // the image (the one product that keeps per-unit data there).
  void CarryOverType50();
  // Forgets the socket's kept copy of the carried data (after a pass).
  void DropKeptType50();
};

class CSPIFlashInfo_USB : public CFlashInfo {
 public:
  int DEV_ParseData(const uint8_t* data, uint32_t length) override { return ParseDataSet1(data, length); }
  int DEV_Read() override { return FlashReadJob(); }
  int DEV_Erase() override { return FlashEraseJob(); }
  int DEV_Download() override { return FFU_Download(); }
  int DEV_SilenceWriteBin(const std::string& path) override { return FFU_Silence_WriteBin(path); }
  int DEV_SilenceReadBin(const std::string& path) override;
  int DEV_SilenceVerifyBin(const std::string& path) override { return FFU_Silence_VerifyBin(path); }
  int DEV_EraseEx(int flag) override;
};

// Parallel NOR flash: a leaf of the chain that no storage kind selects.
class CNORFlashInfo_USB : public CFlashInfo {};

}  // namespace flows
