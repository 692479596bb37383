// The firmware image record.
#include "image/image_record.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "core/status.h"
#include "diag/log.h"
#include "image/desc_area.h"
#include "image/image_check.h"
#include "image/image_env.h"
#include "image/sn_writer.h"
#include "settings/ic_catalogue.h"

namespace image {

namespace {

// A reader never gets more than one area's maximum: with a 0x20000-byte image opened at 0xF000 it
// sees min(0x11000, kMaxAreaBytes) bytes.
constexpr size_t kMaxRead = CDescArea::kMaxAreaBytes;
constexpr uint8_t kSignature = 0xA5;
constexpr uint8_t kBlankMarker = 0x5A;
// The 16 KiB and 64 KiB sizes drive the 840 entry's area-at-zero rules and the expanded file's
// buffers.
constexpr uint32_t k16K = 0x4000;
constexpr uint32_t k64K = 0x10000;
// CheckConfigDescriptors looks for a flash area here, and ParseFWFile returns this offset for
// images of 64 KiB or more.
constexpr uint32_t kFlashAreaAddress = 0xF000;
constexpr uint32_t kVersionOffset = 0x1000;

struct CatalogueValues {
  uint32_t configAddress = 0;
  uint32_t configSize = 0;
  uint32_t tagAddress = 0;
  uint8_t chipInfo = 0;
  bool is840 = false;  // Ic Name "QM840": the 16 KiB and OTP area-at-zero rules apply
};

// Reads whichever entry of the process-wide catalogue is selected at the moment of the call, so
// callers see the entry MatchFileToDevice or SelectCatalogue last chose.
CatalogueValues Catalogue() {
  settings::CICTypeIni& c = settings::ICTypeIni();
  CatalogueValues v;
  int x = 0;
  c.GetVendorInfo("ConfigAddress", &x);
  v.configAddress = static_cast<uint32_t>(x);
  c.GetVendorInfo("ConfigSize", &x);
  v.configSize = static_cast<uint32_t>(x);
  c.GetVendorInfo("TagAddress", &x);
  v.tagAddress = static_cast<uint32_t>(x);
  v.chipInfo = c.chipKind;
  v.is840 = c.icName == "QM840";
  return v;
}

// An empty range counts as all 0xFF, so a zero-length buffer is refused as blank by the callers
// that test it.
bool AllFF(const uint8_t* b, size_t n) { return std::all_of(b, b + n, [](uint8_t x) { return x == 0xFF; }); }

// Opens a reader on the bytes at b + at (at most 2 MiB).
void OpenAt(CDescArea& r, const uint8_t* b, size_t n, size_t at) {
  // An offset at or past the end opens an empty reader, so callers may probe any offset without
  // checking the length first (a 0x800-byte image probed at 0xF000 lands here).
  if (at >= n) {
    r.Open(nullptr, 0);
    return;
  }
  r.Open(b + at, std::min(n - at, kMaxRead));
}

// A blank-marker area (0x5A) is not signed; callers that accept it test blankMarker separately.
bool Signed(const CDescArea& r) { return r.HasHeader() && r.Header().signature == kSignature; }

std::string Format(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0) {
  char buf[64];
  // All five values are always passed and snprintf ignores the surplus; the longest format used
  // here, the VID/PID text, needs 17 characters of the 64.
  std::snprintf(buf, sizeof buf, fmt, a, b, c, d, e);
  return buf;
}

// Reads a whole regular file; false when it cannot be read completely.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  // The length comes from seeking to the end; `out` is replaced only after a full read, so a
  // failed read leaves the caller's vector as it was, and an empty file gives an empty vector and
  // true.
  f.seekg(0, std::ios::end);
  const std::streamoff len = f.tellg();
  if (len < 0) return false;
  f.seekg(0, std::ios::beg);
  std::vector<uint8_t> data(static_cast<size_t>(len));
  if (len > 0 && !f.read(reinterpret_cast<char*>(data.data()), len)) return false;
  out = std::move(data);
  return true;
}

// A path given without a directory of its own is taken relative to the
// program directory; the file must exist and be a regular file (a FIFO
// would block the read, a device never end it).
bool ResolveImagePath(const std::string& path, std::string& full) {
  if (path.empty()) return false;
  // A leading '/', any ':' (a drive letter) or a doubled backslash counts as rooted; anything
  // else, even "sub/fw.rfw", is appended to the program directory, so "fw.rfw" becomes that
  // directory plus "fw.rfw".
  const bool rooted = path.front() == '/' || path.find(':') != std::string::npos ||
                      path.find("\\\\") != std::string::npos;
  std::string candidate = rooted ? path : ProgramDirectory() + path;
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  if (!std::filesystem::is_regular_file(candidate, ec)) return false;
  full = candidate;
  return true;
}

// Kinds 8 and 9 are accepted for each other, in either order.
bool IsSwapPair(uint8_t g, uint8_t f) { return (g == 8 && f == 9) || (g == 9 && f == 8); }

}  // namespace

// Equal kinds fit except kind 23 with chip id 0x0832 on a variant chip; then the 8/9 swap; then a
// per-kind table of chip ids. g=23, f=23, h=0x0832, v=true gives false; g=23, f=5, h=0x0081,
// v=true gives true through the table.
bool ImageFitsChipKind(uint8_t g, uint8_t f, uint16_t h, bool v) {
  if (f == g) return !(g == 23 && h == 0x0832 && v);
  if (IsSwapPair(g, f)) return true;
  switch (g) {
    case 21: return h == 0x0840;
    case 24: return h == 0x0842;
    case 23: return h == 0x0832 || (h == 0x0081 && v);
    case 25: return h == 0x0850 || h == 0x0851 || h == 0x0852;
    case 26: return h == 0x0880;
    case 28: return h == 0x0683;
    case 29: return h == 0x0685;
    case 30: return h == 0x0687;
    default: return false;
  }
}

// Three codes share FLASH; any other code gives -1, and ApplyStorageTypeCode then leaves the
// storage kind as it was.
int StorageKindOfCode(uint8_t code) {
  switch (code) {
    case 0x11: return core::StorageKind::EEPROM8;
    case 0x12: return core::StorageKind::EEPROM16;
    case 0x30:
    case 0x55:
    case 0x61: return core::StorageKind::FLASH;
    case 0x40: return core::StorageKind::MTP;
    case 0x60: return core::StorageKind::OTP;
    default: return -1;
  }
}

// ---- files ---------------------------------------------------------------------

int CImageRecord::LoadFileData() {
  std::string full;
  // A path that does not resolve returns before anything is cleared; after that the buffers are
  // emptied first, so a failed read leaves image and copy empty and config null while imagePath
  // already holds the full path.
  if (!ResolveImagePath(imagePath, full)) return 0;
  imagePath = full;
  image.clear();
  copy.clear();
  copyLength = 0;
  config = nullptr;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(full, data)) return 0;
  image = std::move(data);
  // The working copy starts as a byte copy of the image, with copyLength its size.
  copy = image;
  copyLength = static_cast<uint32_t>(image.size());
  return 1;
}

int CImageRecord::LoadSecondFile() {
  std::string full;
  if (!ResolveImagePath(secondPath, full)) return 0;
  secondPath = full;
  second.clear();
  secondLength = 0;
  secondConfig = nullptr;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(full, data)) return 0;
  second = std::move(data);
  secondLength = static_cast<uint32_t>(second.size());
  // Loading the second file also replaces the working copy, so copy follows the file loaded last.
  copy = second;
  copyLength = secondLength;
  return 1;
}

int CImageRecord::LoadExpandedFile() {
  std::string full;
  if (!ResolveImagePath(thirdPath, full)) return 0;
  thirdPath = full;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(full, data)) return 0;
  third = std::move(data);
  // Both buffers become 64 KiB of zeros and the process image size 64 KiB, while copyLength is set
  // to 16 KiB although copy holds 64 KiB.
  secondLength = k64K;
  copyLength = k16K;
  SetImageSize(k64K);
  second.assign(k64K, 0);
  copy.assign(k64K, 0);
  // A file larger than the expanded buffer gives it only its first 64 KiB.
  const size_t n = std::min<size_t>(third.size(), k64K);
  std::copy(third.begin(), third.begin() + static_cast<long>(n), second.begin());
  // A third file of exactly 4096 bytes goes into second only; copy stays all zeros.
  if (third.size() != 4096) std::copy(third.begin(), third.begin() + static_cast<long>(n), copy.begin());
  return 1;
}

void CImageRecord::PadTo16K() {
  // At most 16 KiB is kept, bounded by copyLength and by the real size; a copyLength of 0x2800
  // gets 0x1800 zero bytes appended, and second and copy end as identical 16 KiB buffers.
  const size_t n = std::min<size_t>({copyLength, copy.size(), k16K});
  std::vector<uint8_t> padded(k16K, 0);
  std::copy(copy.begin(), copy.begin() + static_cast<long>(n), padded.begin());
  second = padded;
  secondLength = k16K;
  copy = std::move(padded);
  copyLength = k16K;
}

void CImageRecord::FreeBuffers() {
  // Paths, identity fields, texts and search are left as they are.
  image.clear();
  copy.clear();
  second.clear();
  third.clear();
  copyLength = secondLength = 0;
  config = secondConfig = nullptr;
}

// ---- parse -----------------------------------------------------------------------

void CImageRecord::ApplyStorageTypeCode(uint8_t code, uint8_t byte2) {
  // In command-line mode the code sets the storage kind; in window mode the low three bits of
  // byte2 set the area mode: 6 gives 1, 7 gives 2, anything else 0.
  if (IsCommandLineMode()) {
    const int kind = StorageKindOfCode(code);
    if (kind >= 0) SetStorageKind(static_cast<uint32_t>(kind));
    return;
  }
  const int part = byte2 & 7;
  SetAreaMode(part == 6 ? 1 : part == 7 ? 2 : 0);
}

const uint8_t* CImageRecord::ParseFWFile(const uint8_t* b, size_t n) {
  const CatalogueValues cat = Catalogue();
  size_t ca = cat.configAddress;
  // The 840 entry looks at offset 0 when the process image size is 16 KiB.
  if (cat.is840 && GetImageSize() == k16K) ca = 0;
  // icType is reset before any check, so a failed parse leaves no earlier image's identity behind.
  icType = 0xFF;
  if (b == nullptr) return nullptr;
  // The value returned for an area found at the image start: the start for images under 64 KiB,
  // else offset 0xF000.
  const uint8_t* tail = n < k64K ? b : b + kFlashAreaAddress;

  CDescArea r;
  // Only an image longer than the address probes it; bankCopy, blankMarker and forceUpdate6 are
  // recomputed from the probe, while forceUpdate4 is only ever set here and so stays true across
  // later parses.
  if (n > ca) {
    OpenAt(r, b, n, ca);
    const CDescGlobal& h = r.Header();
    bankCopy = r.bankCopyInfoPresent && r.bankCopyInfo == 0x5A;
    blankMarker = r.HasHeader() && h.signature == kBlankMarker && h.storageType == 0xFF;
    if (r.forceUpdateInfoPresent && (r.forceUpdateInfo & 0x10)) forceUpdate4 = true;
    forceUpdate6 = r.forceUpdateInfoPresent && (r.forceUpdateInfo & 0x40);
    if (Signed(r) || blankMarker) {
      // BuildSerialImage reads areaAtZero to decide where the area is rewritten.
      areaAtZero = ca == 0;
      icType = h.icType;
      chipId = r.chipId;
      const uint16_t len = h.areaLength;
      if (!ReadConfigDescriptors(b, n)) return nullptr;
      // Its result is not used; its walk can again change the storage kind or area mode and
      // overwrite areaLength with the area at 0xF000 (or 0).
      CheckConfigDescriptors(b, n);
      if (ca == 0) {
        uint32_t f = 0;
        if (!FindSmallCacheCodeEnd(b, n, f)) return nullptr;
        sectorAddress = f & 0xFFF0;
        // The sector runs from the small-cache-code end to the area end, both rounded down to 16
        // bytes, plus 0x30: f=0x1234 and len=0x2345 give address 0x1230 and length 0x2340 - 0x1230
        // + 0x30 = 0x1140.
        sectorLength = (len & 0xFFF0) - (f & 0xFFF0) + 0x30;
        return b + f;
      }
      // Otherwise the sector is the 4 KiB block holding the area: ca=0xF800 gives address 0xF000,
      // length 0x1000.
      sectorAddress = static_cast<uint32_t>(ca & ~size_t{0xFFF});
      sectorLength = 0x1000;
      return n < k64K ? b + ca : b + kFlashAreaAddress;
    }
  }
  // No area at the catalogue's address (or the image ends before it): look
  // at the image start.
  OpenAt(r, b, n, 0);
  // Here a blank marker is not enough: only a signed area at the start is taken, and areaAtZero is
  // set even for 64 KiB images, whose returned pointer is still offset 0xF000.
  if (!Signed(r)) {
    icType = 0xFF;
    return nullptr;
  }
  icType = r.Header().icType;
  chipId = r.chipId;
  if (!ReadConfigDescriptors(b, n)) return nullptr;
  CheckConfigDescriptors(b, n);
  areaAtZero = true;
  return tail;
}

int CImageRecord::Walk(const uint8_t* b, size_t n, size_t at, bool takeTexts) {
  CDescArea r;
  OpenAt(r, b, n, at);

  // The header's storage code is applied before the walk, whatever the walk's outcome.
  ApplyStorageTypeCode(r.Header().storageType, static_cast<uint8_t>(r.Header().partKind | (r.Header().icType << 3)));
  areaLength = r.Header().areaLength;
  const auto end = r.Walk([&](CDescriptor& d, size_t, size_t) {
    // Without texts the walk only checks the descriptors; every descriptor is accepted.
    if (!takeTexts) return true;
    if (auto* s = dynamic_cast<CDescString*>(&d)) {
      // String descriptors hold ANSI text and are kept converted to UTF-8.
      if (d.Type() == kTypeStringManu) manufacturerText = AnsiToWide(s->Text());
      if (d.Type() == kTypeStringSN) serialText = AnsiToWide(s->Text());
      if (d.Type() == kTypeStringIAD) iadText = AnsiToWide(s->Text());
    } else if (auto* v = dynamic_cast<CDescVIDPID*>(&d)) {
      vidPidText = Format("VID_%04X&PID_%04X", v->Vendor(), v->Product());
      releaseText = Format("%04x", v->Release());
      // The version needs an image longer than 0x1020; bytes 3, 5, 4, 7 and 6 after 0x1000 print
      // in that order, so 01, 02, 03, 04, 05 at those places give "0x0102030405".
      if (n > 0x1020) {
        const uint8_t* h = b + kVersionOffset;
        versionText = Format("0x%02X%02X%02X%02X%02X", h[3], h[5], h[4], h[7], h[6]);
      }
    }
    return true;
  });
  // Only a corrupt end shows the message and fails; any other end counts as success.
  if (end == CDescArea::WalkEnd::Corrupt) {
    ShowConfigCorrupted();
    return 0;
  }
  return 1;
}

int CImageRecord::ReadConfigDescriptors(const uint8_t* b, size_t n) {
  // The texts are cleared first, so a refused or failed walk leaves them empty.
  manufacturerText.clear();
  serialText.clear();
  iadText.clear();
  vidPidText.clear();
  releaseText.clear();
  versionText.clear();
  if (b == nullptr || AllFF(b, n)) return 0;
  const CatalogueValues cat = Catalogue();
  size_t ca = cat.configAddress;
  // For the 840 entry, offset 0 is used for a 16 KiB image, for OTP storage, or for flash images
  // under 16 KiB; these tests use the given length n, not the process image size.
  if (cat.is840) {
    if (n == k16K) ca = 0;
    if (GetStorageKind() == core::StorageKind::OTP) ca = 0;
    if (GetStorageKind() == core::StorageKind::FLASH && n < k16K) ca = 0;
  }
  CDescArea probe;
  OpenAt(probe, b, n, ca);
  // blankMarker from ParseFWFile's earlier probe keeps an unsigned catalogue address; otherwise
  // the walk starts at 0 without checking for a signature there, since ParseFWFile calls this only
  // after finding a signed or blank area.
  const size_t at = (Signed(probe) || blankMarker) ? ca : 0;
  if (!Walk(b, n, at, true)) return 0;
  // writtenAreaLength starts as the header's area length; PreActionForAllInOne replaces it after
  // writing a serial.
  writtenAreaLength = areaLength;
  return 1;
}

int CImageRecord::CheckConfigDescriptors(const uint8_t* b, size_t n) {
  // The offset is fixed, not the catalogue's: 0xF000, or 0 under the 840 rules for 16 KiB or OTP;
  // an image shorter than it, or unsigned there, gives 0 without a walk.
  size_t at = kFlashAreaAddress;
  if (Catalogue().is840 && (n == k16K || GetStorageKind() == core::StorageKind::OTP)) at = 0;
  if (b == nullptr || n < at) return 0;
  CDescArea probe;
  OpenAt(probe, b, n, at);
  if (!Signed(probe)) return 0;
  return Walk(b, n, at, false);
}

int CImageRecord::FindSmallCacheCodeEnd(const uint8_t* b, size_t n, uint32_t& offset) {
  offset = 0;
  if (b == nullptr || AllFF(b, n)) return 0;
  const CatalogueValues cat = Catalogue();
  size_t ca = cat.configAddress;
  if (cat.is840 && GetImageSize() == k16K) ca = 0;
  // An image exactly as long as the address passes this test, probes an empty reader and falls
  // back to the start.
  if (n < ca) return 0;
  CDescArea r;
  OpenAt(r, b, n, ca);
  if (!Signed(r)) {
    OpenAt(r, b, n, 0);
    if (!Signed(r)) return 0;
  }
  const auto end = r.Walk([&](CDescriptor& d, size_t, size_t) {
    // The offset is the reader's cursor, relative to where it was opened, and the last
    // small-cache-code descriptor wins; 0 when there is none. ParseFWFile uses it only when that
    // start is 0.
    if (d.Type() == kTypeSmallCacheCode) offset = static_cast<uint32_t>(r.CursorOffset());
    return true;
  });
  return end == CDescArea::WalkEnd::Clean ? 1 : 0;
}

int CImageRecord::ParseData(const uint8_t* p) {
  // The buffer is chosen by pointer identity, the second buffer first; any other pointer, or null,
  // gives 0 without a parse. The second buffer is parsed for secondLength bytes, not its size.
  if (p != nullptr && !second.empty() && p == second.data()) {
    secondConfig = ParseFWFile(second.data(), secondLength);
    return secondConfig != nullptr;
  }
  if (p != nullptr && !image.empty() && p == image.data()) {
    config = ParseFWFile(image.data(), image.size());
    return config != nullptr;
  }
  return 0;
}

// ---- identity ------------------------------------------------------------------

int CImageRecord::IsFWForDevice(FwCheck check, bool v) const {
  const uint8_t g = settings::ICTypeIni().chipKind;
  const uint8_t f = icType;
  const uint16_t h = chipId;
  switch (check) {
    // FlashWrite keeps ImageFitsChipKind's first two rules and the kind-23/0x0081 case, but none
    // of its other per-kind entries.
    case FwCheck::Strict: return f == g;
    case FwCheck::SwapTolerant: return f == g || IsSwapPair(g, f);
    case FwCheck::FlashWrite:
      return (f == g && !(g == 23 && h == 0x0832 && v)) || IsSwapPair(g, f) || (g == 23 && h == 0x0081 && v);
  }
  return 0;
}

int CImageRecord::MatchFileToDevice(uint8_t r1, uint8_t r2, bool v) {
  if (!LoadFileData()) {
    foundImagePath.clear();
    return 0;
  }
  bool taken = false;
  // The count comes from the catalogue before it is recreated; each try rebuilds the process
  // catalogue and selects entry i, so after the loop the selected entry is the one that took the
  // image, or the last one tried.
  const size_t entries = settings::ICTypeIni().EntryCount();
  for (size_t i = 0; i < entries && !taken; ++i) {
    settings::CICTypeIni& c = settings::RecreateICTypeIni();
    c.BuildCatalogueList();
    if (!c.SelectCatalogue(r1, r2, i)) continue;
    c.ReadCatalogueBasics();
    int caValue = 0;
    c.GetVendorInfo("ConfigAddress", &caValue);
    const size_t ca = static_cast<uint32_t>(caValue);
    const uint8_t* w = image.data();
    const size_t l = image.size();
    CDescArea r;
    // For an image shorter than the address, only a signed area at the start with one of six codes
    // is taken; 0x30, which StorageKindOfCode calls FLASH, is not among them.
    if (l < ca) {
      OpenAt(r, w, l, 0);
      const uint8_t code = r.Header().storageType;
      taken = Signed(r) && (code == 0x11 || code == 0x12 || code == 0x40 || code == 0x55 || code == 0x60 || code == 0x61);
    } else {
      OpenAt(r, w, l, ca);
      // As in ParseFWFile, the probe sets the side flags; a signed or blank-marker area takes the
      // image, otherwise a signed start does.
      bankCopy = r.bankCopyInfoPresent && r.bankCopyInfo == 0x5A;
      blankMarker = r.HasHeader() && r.Header().signature == kBlankMarker && r.Header().storageType == 0xFF;
      if (r.forceUpdateInfoPresent && (r.forceUpdateInfo & 0x10)) forceUpdate4 = true;
      forceUpdate6 = r.forceUpdateInfoPresent && (r.forceUpdateInfo & 0x40);
      if (Signed(r)) {
        taken = true;
      } else if (!blankMarker) {
        OpenAt(r, w, l, 0);
        taken = Signed(r);
      } else {
        taken = true;
      }
    }
  }
  if (!taken || image.empty()) {
    foundImagePath.clear();
    return 0;
  }
  if (!ParseData(image.data())) {
    foundImagePath.clear();
    return 0;
  }
  // The identity rule uses the chip kind of the entry that took the image and the identity
  // ParseData just set; success does not set foundImagePath, SearchFWFile does.
  if (!ImageFitsChipKind(settings::ICTypeIni().chipKind, icType, chipId, v)) {
    foundImagePath.clear();
    return 0;
  }
  return 1;
}

int CImageRecord::SearchFWFile(uint8_t r1, uint8_t r2, bool v) {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string dir = ProgramDirectory();
  // An unreadable directory yields no entries, and the search then reports no image; the extension
  // test ignores case, so "FW.RFW" counts.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code typeEc;
    if (entry.is_directory(typeEc)) continue;
    std::string ext = entry.path().extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == ".rfw") names.push_back(entry.path().filename().string());
  }
  // A stable order: the directory listing itself has none.
  std::sort(names.begin(), names.end());
  // The findings are reset on each call, and done is set even when nothing is found.
  search = ImageSearch{};
  search.done = true;
  search.folder = dir;
  search.chipModel = ChipModels(r1, r2);
  // Every file is judged: two that fit leave the choice to nobody.
  for (const std::string& name : names) {
    imagePath = dir + name;
    image.clear();
    // Each file is judged from FLASH, so the storage kind one file's code set does not carry into
    // the next.
    SetStorageKind(core::StorageKind::FLASH);
    if (MatchFileToDevice(r1, r2, v)) {
      search.fitting.push_back(name);
    } else {
      // An empty image means the file could not be read; it is listed with no models.
      search.others.emplace_back(name, image.empty() ? std::string() : ModelsOfImage(image));
    }
  }
  if (!search.fitting.empty()) {
    // The last file judged may have been another: a fitting one's parse,
    // catalogue entry and storage kind are taken again.
    foundImagePath = imagePath = dir + search.fitting.front();
    SetStorageKind(core::StorageKind::FLASH);
    // Only a single fitting file returns 1 with its paths kept; with several, the first is matched
    // again, so its catalogue entry stays selected, but 0 is returned and the paths cleared.
    if (MatchFileToDevice(r1, r2, v) && search.fitting.size() == 1) return 1;
  }
  SetStorageKind(core::StorageKind::FLASH);
  foundImagePath.clear();
  imagePath.clear();
  return 0;
}

std::string CatalogueEntryModel(const settings::CICTypeIni& c, size_t index) {
  // Out-of-range indexes give an empty model; in file mode the name is cut at its last dot
  // ("a.ini" gives "a"), and a name without a dot is kept whole.
  if (!settings::CatalogueFileMode()) return index < settings::kBuiltInCatalogueCount ? settings::kBuiltInCatalogue[index].name : "";
  const std::string name = index < c.catalogueFiles.size() ? c.catalogueFiles[index] : std::string();
  return name.substr(0, name.rfind('.'));
}

std::string CatalogueModelsWhere(const std::function<bool(settings::CICTypeIni&, size_t)>& pick) {
  std::vector<std::string> models;
  // A catalogue of its own, read where the process's catalogue reads.
  settings::CICTypeIni c;
  c.SetDirectory(settings::ICTypeIni().Directory());
  c.BuildCatalogueList();
  for (size_t i = 0; i < c.EntryCount(); ++i) {
    if (!pick(c, i)) continue;
    const std::string model = CatalogueEntryModel(c, i);
    // Duplicates keep their first position, and the models are joined with "/".
    if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
  }
  std::string text;
  for (const std::string& m : models) text += (text.empty() ? "" : "/") + m;
  return text;
}

std::string ChipModels(uint8_t r1, uint8_t r2) {
  return CatalogueModelsWhere([&](settings::CICTypeIni& c, size_t i) { return c.SelectCatalogue(r1, r2, i); });
}

std::string ModelsOfImageKind(uint8_t f, uint16_t h, bool v) {
  return CatalogueModelsWhere([&](settings::CICTypeIni& c, size_t i) {
    // Each entry's chip kind is read from its register section 0.
    c.SelectCatalogueAt(i);
    uint8_t kind = 0;
    c.ChipInfoOfRegisterSection(0, &kind);
    return ImageFitsChipKind(kind, f, h, v);
  });
}

std::string ModelsOfImage(const std::vector<uint8_t>& img) {
  return CatalogueModelsWhere([&](settings::CICTypeIni& c, size_t i) {
    c.SelectCatalogueAt(i);
    uint8_t kind = 0;
    c.ChipInfoOfRegisterSection(0, &kind);
    int ca = 0;
    c.GetVendorInfo("ConfigAddress", &ca);
    // The area where this entry looks for it, else at the image start.
    CDescArea r;
    OpenAt(r, img.data(), img.size(), static_cast<size_t>(ca));
    if (!Signed(r)) OpenAt(r, img.data(), img.size(), 0);
    if (!Signed(r)) return false;
    const uint8_t f = r.Header().icType;
    // Both variant flags are tried, so an image counts for a model when it fits either chip
    // variant.
    return ImageFitsChipKind(kind, f, r.chipId, false) || ImageFitsChipKind(kind, f, r.chipId, true);
  });
}

std::string ImageSearchProblem(const ImageSearch& s) {
  if (s.fitting.size() == 1) return {};
  std::string folder = s.folder;
  // A trailing '/' is dropped, except for the root "/" itself.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string chip = s.chipModel.empty() ? std::string("this chip") : "this chip (" + s.chipModel + ")";
  if (s.fitting.size() > 1) {
    std::string text = "More than one image in " + folder + " fits " + chip + ": ";
    for (size_t i = 0; i < s.fitting.size(); ++i) text += (i ? ", " : "") + s.fitting[i];
    return text + "; keep only the one to program";
  }
  // Checked in order: one fitting gives empty, several are listed, then no files at all; otherwise
  // each other file is named with its models, so ("a.rfw", "M1") with chip model "M2" gives "a.rfw
  // is for M1; this chip is M2".
  if (s.others.empty()) return "No firmware image (*.rfw) in " + folder;
  std::string text;
  for (const auto& [name, models] : s.others) {
    text += text.empty() ? "" : ", ";
    text += name + (models.empty() ? " is for no known model" : " is for " + models);
  }
  return text + "; " + (s.chipModel.empty() ? std::string("not for this chip") : "this chip is " + s.chipModel);
}

// ---- serial number -----------------------------------------------------------

int CImageRecord::BuildSerialImage(std::vector<uint8_t>& out, uint32_t& written) const {
  const CatalogueValues cat = Catalogue();
  const uint32_t kind = GetStorageKind();
  const bool otp = kind == core::StorageKind::OTP;
  const bool eeprom = kind == core::StorageKind::EEPROM8 || kind == core::StorageKind::EEPROM16;
  // An OTP image is padded to the configuration size; one already longer
  // would lose its tail.
  if (otp && image.size() > cat.configSize) return 0;
  SNTarget target;
  // An image whose area the parse found at its start (OTP and EEPROM
  // images) is rewritten there; the catalogue's address lies beyond its end.
  target.configAddress = areaAtZero ? 0 : cat.configAddress;
  target.configSize = cat.configSize;
  target.tagAddress = cat.tagAddress;
  target.snFunction = ConfigInt("SN Function", 0) != 0;
  // A non-zero "SN Address" writes the serial as the serial-number string, otherwise as the
  // manufacturer string.
  const uint8_t type = ConfigInt("SN Address", 0) != 0 ? kTypeStringSN : kTypeStringManu;
  const size_t areaEnd = size_t{target.configAddress} + target.configSize;
  std::vector<uint8_t> work = image;
  // The writer needs the whole configuration region to build the area in;
  // an image that ends inside it gets the rest as blank bytes.
  if (otp) work.resize(cat.configSize, 0xFF);
  if (eeprom && work.size() < areaEnd) work.resize(areaEnd, 0xFF);
  uint32_t w = 0;
  if (!WriteSNDescriptor(work, WideToAnsi(serialNumber), type, target, w)) return 0;
  // Keep the original length, or what the rewritten area now needs.
  if (otp) work.resize(std::min<size_t>(w, work.size()));
  // EEPROM keeps at least its original size and grows only to the area's written end: a 0x300-byte
  // image with its area at 0 and w=0x120 stays 0x300 bytes.
  if (eeprom) work.resize(std::max(image.size(), std::min(work.size(), size_t{target.configAddress} + w)));
  out = std::move(work);
  written = w;
  return 1;
}

int CImageRecord::PreActionForAllInOne(uint32_t& status) {
  diag::TraceScope trace("CEepromConfigInfo::PreActionForAllInOne");
  // Cleared first, so the storage drivers' flag describes this download only.
  storageTouched = false;
  auto fail = [&](uint32_t code) {
    diag::TraceText(trace, "----------------: ");
    diag::TraceText(trace, code == core::status::kSaveSnFail ? "Save SN Fail\n" : "Parse FW File Fail!\n");
    status = code;
    return 0;
  };
  const uint32_t refused = CheckImageForDownload(*this);
  if (refused != 0) return fail(refused);
  // Without SaveSN the image is left as it was and the checks alone decide.
  if (ConfigInt("SaveSN", 0) == 0) return 1;
  std::vector<uint8_t> work;
  uint32_t written = 0;
  if (!BuildSerialImage(work, written)) return fail(core::status::kSaveSnFail);
  writtenAreaLength = written;
  // areaLength keeps only the low 16 bits of the written length; writtenAreaLength keeps it whole.
  areaLength = static_cast<uint16_t>(written);
  // The image is replaced only after the whole serial image was built, so a failure leaves it
  // unchanged.
  image = std::move(work);
  return 1;
}

}  // namespace image
