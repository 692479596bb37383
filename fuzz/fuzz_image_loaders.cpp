// The whole-image loaders over any file a station folder may hold: the file
// is read as an image for one catalogue entry and one storage kind (flash,
// EEPROM8, EEPROM16, OTP; chosen by the first two bytes), parsed, checked as
// a download checks it, and given a serial number. No read may leave the
// file's bytes; a serial image keeps the rules of its storage.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/globals.h"
#include "image/image_check.h"
#include "image/image_env.h"
#include "image/image_record.h"
#include "platform/paths.h"
#include "settings/ic_catalogue.h"

namespace {

constexpr uint32_t kKinds[] = {core::StorageKind::FLASH, core::StorageKind::EEPROM8, core::StorageKind::EEPROM16, core::StorageKind::OTP};

const std::string& StationFolder() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/tarnel_fuzz_images_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    platform::SetProgramDirectory(pattern);
    return std::string(pattern) + "/";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t kind = kKinds[data[0] % 4];
  const size_t entry = data[1] % settings::kBuiltInCatalogueCount;
  data += 2;
  size -= 2;

  const std::string path = StationFolder() + "fw.rfw";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  settings::CICTypeIni& c = settings::RecreateICTypeIni();
  c.SelectCatalogueAt(entry);
  c.ReadCatalogueBasics();
  int configSize = 0;
  c.GetVendorInfo("ConfigSize", &configSize);
  core::SetCommandLineMode(true);
  image::SetStorageKind(kind);

  image::CImageRecord r;
  r.imagePath = "fw.rfw";
  if (!r.LoadFileData()) std::abort();
  if (r.image != std::vector<uint8_t>(data, data + size)) std::abort();
  r.ParseData(r.image.data());
  image::SetStorageKind(kind);  // the parse may have taken another from the area
  r.serialNumber = "FUZZ-0001";
  image::CheckImageForDownload(r);

  std::vector<uint8_t> out;
  uint32_t written = 0;
  if (r.BuildSerialImage(out, written)) {
    if (kind == core::StorageKind::OTP && out.size() > static_cast<size_t>(configSize)) std::abort();
    if ((kind == core::StorageKind::EEPROM8 || kind == core::StorageKind::EEPROM16) && out.size() < r.image.size()) std::abort();
    if (kind == core::StorageKind::FLASH && out.size() != r.image.size()) std::abort();
    image::CImageRecord again;
    again.image = out;
    again.ParseData(again.image.data());
  }
  return 0;
}
