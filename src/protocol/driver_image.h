// The proxy driver images the tool carries, one per processor architecture,
// their file versions, and the decisions of the driver set-up that depend
// only on values: whether to copy the carried image over the installed one,
// and what to do with the service.
//
// On this port the driver runs inside the process; the carried images are
// stand-in files of the sizes of the real builds that carry a version record:
//   offset 0  "TRNLDRV\0"
//   offset 8  architecture code (16-bit)
//   offset 10 major, 12 minor, 14 build, 16 revision (16-bit each)
// and zeros up to the image size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol {

struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  bool operator==(const FileVersion&) const = default;
};

inline constexpr FileVersion kCarriedDriverVersion{1, 2, 3, 8};

// Image sizes by architecture code: 1 x86, 2 x64, 4 ARM64; any other code
// uses the x86 image.
uint32_t CarriedDriverImageSize(uint32_t archCode);
std::vector<uint8_t> CarriedDriverImage(uint32_t archCode, FileVersion version = kCarriedDriverVersion);

// The version of an image file; none when the file cannot be read or has no
// version record.
std::optional<FileVersion> ReadImageVersion(const std::string& path);

// Copy unless both versions are known and the installed file's major, minor
// and build are each at least the carried one's and its revision is not
// lower (the parts are compared one by one).
bool VersionTestSaysCopy(const std::optional<FileVersion>& installed, const std::optional<FileVersion>& carried);

struct ServiceActions {
  bool stop = false;
  bool remove = false;
  bool create = false;
  bool start = false;
  bool operator==(const ServiceActions&) const = default;
};

// exists: the service is registered; changed: the installed image was just
// replaced; stopped: its state is STOPPED; inUse: another instance holds
// the flag file.
ServiceActions DecideServiceActions(bool exists, bool changed, bool stopped, bool inUse);

}  // namespace protocol
