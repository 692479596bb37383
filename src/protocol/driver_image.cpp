/*
 * Builds the carried driver images as zero-filled buffers of a per-architecture size, with a
 * version record at the front, and reads that record back from a file. It also makes the set-up
 * decisions that depend only on values: whether to copy the carried image over the installed one,
 * and which service steps to take.
 */
#include "protocol/driver_image.h"

#include <cstring>
#include <fstream>

#include "driver/le_bytes.h"

namespace protocol {

namespace {
constexpr char kMagic[8] = {'T', 'R', 'N', 'L', 'D', 'R', 'V', 0};
constexpr size_t kArchOffset = 8;
constexpr size_t kMajorOffset = 10;
constexpr size_t kMinorOffset = 12;
constexpr size_t kBuildOffset = 14;
constexpr size_t kRevisionOffset = 16;
constexpr size_t kRecordEnd = 18;
}  // namespace

uint32_t CarriedDriverImageSize(uint32_t archCode) {
  switch (archCode) {
    case 2: return 30328;
    case 4: return 30040;
    default: return 26752;
  }
}

std::vector<uint8_t> CarriedDriverImage(uint32_t archCode, FileVersion version) {
  // Codes other than 2 and 4 become 1, so the architecture field matches the size chosen. For
  // example, code 7 yields a 26752-byte image marked 1.
  uint32_t code = archCode == 2 || archCode == 4 ? archCode : 1;
  std::vector<uint8_t> image(CarriedDriverImageSize(code), 0);
  std::memcpy(image.data(), kMagic, sizeof kMagic);
  driver::Put16(image.data(), kArchOffset, static_cast<uint16_t>(code));
  driver::Put16(image.data(), kMajorOffset, version.major);
  driver::Put16(image.data(), kMinorOffset, version.minor);
  driver::Put16(image.data(), kBuildOffset, version.build);
  driver::Put16(image.data(), kRevisionOffset, version.revision);
  return image;
}

std::optional<FileVersion> ReadImageVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[kRecordEnd];
  // A file shorter than the 18-byte record fails the read and gives no version.
  if (!in || !in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0) return std::nullopt;
  return FileVersion{driver::Get16(head, kMajorOffset), driver::Get16(head, kMinorOffset),
                     driver::Get16(head, kBuildOffset), driver::Get16(head, kRevisionOffset)};
}

bool VersionTestSaysCopy(const std::optional<FileVersion>& installed, const std::optional<FileVersion>& carried) {
  if (!installed || !carried) return true;
  bool keep = installed->major >= carried->major && installed->minor >= carried->minor &&
              installed->build >= carried->build && installed->revision >= carried->revision;
  return !keep;
}

ServiceActions DecideServiceActions(bool exists, bool changed, bool stopped, bool inUse) {
  // A missing service is only created and started.
  if (!exists) return {false, false, true, true};
  if (changed) {
    // A replaced image is re-registered: a stopped service is removed, recreated and started, and
    // a running one not in use is first stopped. One still in use is left alone.
    if (stopped) return {false, true, true, true};
    if (!inUse) return {true, true, true, true};
    return {};
  }
  // An unchanged image only leads to starting a service that is stopped.
  return stopped ? ServiceActions{false, false, false, true} : ServiceActions{};
}

}  // namespace protocol
