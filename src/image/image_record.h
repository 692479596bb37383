// The firmware image record a programmer holds: the loaded .rfw files and
// their working copies, the parse that locates the configuration area and
// derives the image's identity, the checks that decide whether an image
// belongs to the attached chip, the directory search for a matching image,
// and the serial-number preparation before a download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace settings {
class CICTypeIni;
}

namespace image {

// Which identity check a download applies.
enum class FwCheck { Strict, SwapTolerant, FlashWrite };

// The identity rule of the directory search: does an image of IC type f and
// chip identifier h fit a chip catalogued as kind g (v: chip-variant flag)?
bool ImageFitsChipKind(uint8_t g, uint8_t f, uint16_t h, bool v);

// Storage kind named by an area's storage-type code; -1 for codes that name
// none (they leave the storage kind alone).
int StorageKindOfCode(uint8_t code);

// What the last directory search for the chip's image found, so that a front
// end can say why no image was chosen.
struct ImageSearch {
  bool done = false;
  std::string folder;                 // the folder searched (with its trailing separator)
  std::string chipModel;              // the chip's catalogue model(s), "QM832/QM81"
  std::vector<std::string> fitting;   // .rfw files that fit the chip
  // .rfw files that do not, each with the models it is for ("" when it
  // names no catalogued model or is no image).
  std::vector<std::pair<std::string, std::string>> others;
};

// What the tool says of chips and images in catalogue models. Each answer
// names the models of the catalogue entries, in search order and without
// repeats, joined by "/" ("QM832/QM81"); empty for none. Each uses a
// catalogue object of its own, so the process's loaded entry stays.
//
// The model of catalogue entry `index` of `c` (whose list is built): its
// built-in name, or in file mode its file's name without the extension.
std::string CatalogueEntryModel(const settings::CICTypeIni& c, size_t index);
// The models of the entries for which pick(catalogue, index) holds.
std::string CatalogueModelsWhere(const std::function<bool(settings::CICTypeIni&, size_t)>& pick);
// The models whose identification pair the chip answers with.
std::string ChipModels(uint8_t r1, uint8_t r2);
// The models whose kind takes an image of IC type f and chip identifier h
// on a chip with variant flag v (ImageFitsChipKind of the entry's kind).
std::string ModelsOfImageKind(uint8_t f, uint16_t h, bool v);
// The models whose chip an image is built for, read from its area where
// each entry looks for it, on a chip of either variant.
std::string ModelsOfImage(const std::vector<uint8_t>& img);

// One sentence on why a search chose no image: no .rfw in the folder, the
// images there are for other models, or more than one fits (the search
// then refuses to choose). Empty when exactly one fits.
std::string ImageSearchProblem(const ImageSearch& search);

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
  // Chooses the one .rfw file of the program directory that fits the chip:
  // 1 with the image path set. None, or more than one (which of them is
  // meant cannot be told): 0 with the paths cleared; `search` says which.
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
  ImageSearch search;  // the last SearchFWFile's findings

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
