// Image checks before a download, and the catalogue-entry test.
#include "image/image_check.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/status.h"
#include "image/desc_area.h"
#include "image/image_env.h"
#include "image/image_record.h"
#include "image/sn_writer.h"
#include "settings/ic_catalogue.h"

namespace image {

namespace {

constexpr uint8_t kSignature = 0xA5;
constexpr uint8_t kBlankMarker = 0x5A;

// Storage-type codes an area may carry for a catalogue match.
constexpr std::array<uint8_t, 5> kAreaTypes = {0x55, 0x12, 0x11, 0x40, 0x60};

bool IsAreaType(uint8_t type, bool blankAllowed) {
  return std::find(kAreaTypes.begin(), kAreaTypes.end(), type) != kAreaTypes.end() ||
         (blankAllowed && type == 0xFF);
}

struct AreaId {
  uint8_t signature = 0;
  uint8_t type = 0;
  uint16_t length = 0;
};

AreaId ReadAreaId(const uint8_t* data, size_t length) {
  CDescArea area;
  if (length == 0 || area.Open(data, std::min(length, CDescArea::kMaxAreaBytes)) == nullptr) return {};
  return {area.Header().signature, area.Header().storageType, area.Header().areaLength};
}

uint32_t CatalogueConfigAddress() {
  int ca = 0;
  settings::ICTypeIni().GetVendorInfo("ConfigAddress", &ca);
  return static_cast<uint32_t>(ca);
}

// The signed area a download rewrites: at the catalogue's address, or at the
// image start where the parse found it there or the image ends before it.
bool AreaRunsPastEnd(const CImageRecord& r) {
  const size_t n = r.image.size();
  size_t at = r.areaAtZero ? 0 : CatalogueConfigAddress();
  if (at >= n) at = 0;
  AreaId id = ReadAreaId(r.image.data() + at, n - at);
  if (id.signature != kSignature && at != 0) {
    at = 0;
    id = ReadAreaId(r.image.data(), n);
  }
  return id.signature == kSignature && at + id.length > n;
}

}  // namespace

uint32_t CheckImageForDownload(const CImageRecord& record) {
  if (record.image.empty()) return 0;  // the load itself failed; that is reported where it happens
  if (AreaRunsPastEnd(record)) return core::status::kParseFwFileFail;
  if (ConfigInt("SaveSN", 0) == 0) return 0;

  const bool prefixed = ConfigInt("SN Function", 0) != 0 && ConfigInt("SN Address", 0) != 0;
  if (CheckSerialNumber(WideToAnsi(record.serialNumber), prefixed) != SerialProblem::None)
    return core::status::kSaveSnFail;

  std::vector<uint8_t> patched;
  uint32_t written = 0;
  if (!record.BuildSerialImage(patched, written)) return core::status::kSaveSnFail;
  const uint32_t kind = GetStorageKind();
  const size_t capacity = kind == core::StorageKind::EEPROM8 ? kEeprom8Capacity : kind == core::StorageKind::EEPROM16 ? kEeprom16Capacity : 0;
  // Only the growth the serial number brings is judged here; an image that
  // was too large to begin with is the oversize check's business.
  if (capacity != 0 && patched.size() > capacity && patched.size() > record.image.size())
    return core::status::kSaveSnFail;
  return 0;
}

bool AreaFitsCatalogueEntry(const uint8_t* data, size_t length, uint32_t configAddress) {
  if (data == nullptr || length == 0) return false;
  if (length < configAddress) {
    const AreaId id = ReadAreaId(data, length);
    return id.signature == kSignature && IsAreaType(id.type, false);
  }
  AreaId id = ReadAreaId(data + configAddress, length - configAddress);
  if (id.signature != kSignature && id.signature != kBlankMarker) id = ReadAreaId(data, length);
  return (id.signature == kSignature || id.signature == kBlankMarker) && IsAreaType(id.type, true);
}

bool EntryTakesImage(CImageRecord& record, uint32_t configAddress) {
  if (record.image.empty()) return false;
  if (!AreaFitsCatalogueEntry(record.image.data(), record.image.size(), configAddress)) return false;
  return record.ParseData(record.image.data()) != 0;
}

}  // namespace image
