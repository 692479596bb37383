// The firmware image record a programmer holds: the loaded .rfw files and
// their working copies, the parse that locates the configuration area and
// derives the image's identity, the checks that decide whether an image
// belongs to the attached chip, the directory search for a matching image,
// and the serial-number preparation before a download.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image {

// Which identity check a download applies.
enum class FwCheck { Strict, SwapTolerant, FlashWrite };

// The identity rule of the directory search: does an image of IC type f and
// chip identifier h fit a chip catalogued as kind g (v: chip-variant flag)?
bool ImageFitsChipKind(uint8_t g, uint8_t f, uint16_t h, bool v);

// Storage kind named by an area's storage-type code; -1 for codes that name
// none (they leave the storage kind alone).
int StorageKindOfCode(uint8_t code);

class CImageRecord {
 public:
  // ---- files ----
  int LoadFileData();
  int LoadSecondFile();
  int LoadExpandedFile();
  void PadTo16K();

  // ---- parse and identity ----
  const uint8_t* ParseFWFile(const uint8_t* b, size_t n);
  int ReadConfigDescriptors(const uint8_t* b, size_t n);
  int CheckConfigDescriptors(const uint8_t* b, size_t n);
  int FindSmallCacheCodeEnd(const uint8_t* b, size_t n, uint32_t& offset);
  // The storage drivers' parse slot: `p` is the image bytes or the second
  // buffer; non-zero when the parse found an area.
  int ParseData(const uint8_t* p);
  int IsFWForDevice(FwCheck check, bool chipVariant) const;
  int MatchFileToDevice(uint8_t r1, uint8_t r2, bool chipVariant);
  int SearchFWFile(uint8_t r1, uint8_t r2, bool chipVariant);

  // ---- serial number ----
  // Writes serialNumber into the image when the settings ask for it, after
  // the checks of CheckImageForDownload. 0 with the status on failure
  // (41713, or 41531 for an area that lies about its length); the image is
  // then unchanged.
  int PreActionForAllInOne(uint32_t& status);
  // The image as a download with serialNumber would program it (the image
  // itself is left alone); 0 when the serial cannot be placed. EEPROM and OTP
  // images grow up to the rewritten area's end; OTP images are cut to it.
  int BuildSerialImage(std::vector<uint8_t>& out, uint32_t& written) const;

  // Drops every buffer (programmer reset).
  void FreeBuffers();

  std::string imagePath;
  std::string secondPath;
  std::string thirdPath;
  std::string foundImagePath;

  std::vector<uint8_t> image;   // the main image as read (its size is the image length)
  std::vector<uint8_t> copy;    // working copy the download flows may change
  uint32_t copyLength = 0;
  std::vector<uint8_t> second;  // second or expanded image
  uint32_t secondLength = 0;
  std::vector<uint8_t> third;   // raw bytes of the third path's file

  const uint8_t* config = nullptr;        // last parse of the main image; null: failed
  const uint8_t* secondConfig = nullptr;  // last parse of the second buffer

  bool areaAtZero = false;
  uint8_t icType = 0xFF;
  uint16_t chipId = 0;
  uint32_t sectorAddress = 0;
  uint32_t sectorLength = 0;
  uint16_t areaLength = 0;
  uint32_t writtenAreaLength = 0;
  bool blankMarker = false;
  bool bankCopy = false;
  bool forceUpdate4 = false;
  bool forceUpdate6 = false;

  std::string manufacturerText;
  std::string serialText;
  std::string iadText;
  std::string vidPidText;
  std::string releaseText;
  std::string versionText;

  // The unit's serial number to write (the front end sets it).
  std::string serialNumber;
  // Set by the storage drivers once a download may have changed the chip's
  // storage; cleared when a download starts. A serial number handed out for
  // the unit is spent from then on, pass or fail.
  bool storageTouched = false;

 private:
  void ApplyStorageTypeCode(uint8_t code, uint8_t byte2);
  int Walk(const uint8_t* b, size_t n, size_t at, bool takeTexts);
};

}  // namespace image
