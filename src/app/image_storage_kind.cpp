// Reads the storage-type code of an image's configuration area.
#include "app/image_storage_kind.h"

#include <fstream>
#include <iterator>

#include "image/image_record.h"
#include "settings/ic_catalogue.h"

namespace app {

namespace {

constexpr size_t kStorageTypeOffset = 0;
constexpr size_t kSignatureOffset = 1;
constexpr uint8_t kAreaSignature = 0xA5;

// The area counts as present only when the byte after its start lies inside the buffer and holds
// the signature.
bool SignedAt(const std::vector<uint8_t>& b, size_t at) {
  return at + kSignatureOffset < b.size() && b[at + kSignatureOffset] == kAreaSignature;
}

}  // namespace

int StorageKindOfImage(const std::vector<uint8_t>& bytes, uint32_t configAddress) {
  size_t at = 0;
  // The config address is tried first. When it is past the image end or unsigned, the image start
  // is tried instead: a 0x800-byte image with ConfigAddress 0x1000 is read at offset 0.
  if (bytes.size() > configAddress && SignedAt(bytes, configAddress))
    at = configAddress;
  else if (!SignedAt(bytes, 0))
    return -1;
  return image::StorageKindOfCode(bytes[at + kStorageTypeOffset]);
}

int StorageKindOfImageFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return -1;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Starts at 0, so only the image start is tried when the catalogue lookup leaves the value
  // unchanged.
  int configAddress = 0;
  settings::ICTypeIni().GetVendorInfo("ConfigAddress", &configAddress);
  return StorageKindOfImage(bytes, static_cast<uint32_t>(configAddress));
}

}  // namespace app
