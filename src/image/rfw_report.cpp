// The engineers' report of an .rfw image: where its configuration area
// lies, the header, every descriptor with its decoded fields, the identity
// texts, and which catalogue entries and storage kind it fits.
#include "image/rfw_report.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include "image/desc_area.h"
#include "image/image_check.h"
#include "image/image_env.h"
#include "image/image_record.h"
#include "platform/text_format.h"
#include "settings/ic_catalogue.h"

namespace image {

namespace {

const char* KindName(int kind) {
  switch (kind) {
    case 0: return "FLASH";
    case 2: return "EEPROM8";
    case 3: return "EEPROM16";
    case 4: return "MTP";
    case 6: return "OTP";
    default: return "unchanged (unknown code)";
  }
}

struct CatalogueEntry {
  std::string model;
  uint32_t configAddress = 0;
  uint8_t chipKind = 0;
};

std::vector<CatalogueEntry> ReadCatalogue() {
  std::vector<CatalogueEntry> entries;
  for (size_t i = 0; i < settings::kBuiltInCatalogueCount; ++i) {
    settings::CICTypeIni& c = settings::RecreateICTypeIni();
    c.SelectCatalogueAt(i);  // the built-in text of entry i (file mode reads files instead)
    CatalogueEntry e;
    e.model = settings::kBuiltInCatalogue[i].name;
    int ca = 0;
    c.GetVendorInfo("ConfigAddress", &ca);
    e.configAddress = static_cast<uint32_t>(ca);
    c.ChipInfoOfRegisterSection(0, &e.chipKind);
    entries.push_back(e);
  }
  return entries;
}

void Out(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Out(std::string& out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  out += platform::StrVPrintf(fmt, ap);
  va_end(ap);
}

bool Signed(const CDescArea& a) { return a.HasHeader() && a.Header().signature == 0xA5; }
// The blank marker an area carries before it was ever written: the tool
// takes the area where it finds one and does not look at the image start.
bool BlankMarker(const CDescArea& a) {
  return a.HasHeader() && a.Header().signature == 0x5A && a.Header().storageType == 0xFF;
}

}  // namespace

EntryVerdict JudgeEntry(const std::vector<uint8_t>& img, size_t entry) {
  settings::CICTypeIni& c = settings::RecreateICTypeIni();
  c.SelectCatalogueAt(entry);
  c.ReadCatalogueBasics();
  int ca = 0;
  c.GetVendorInfo("ConfigAddress", &ca);
  uint8_t chipKind = 0;
  c.ChipInfoOfRegisterSection(0, &chipKind);
  CImageRecord record;
  record.image = img;
  // The parse reads and sets the process's storage kind; a report leaves it
  // as it found it.
  const uint32_t kind = GetStorageKind();
  const bool taken = EntryTakesImage(record, static_cast<uint32_t>(ca));
  SetStorageKind(kind);
  if (!taken) return EntryVerdict::NotTaken;
  if (ImageFitsChipKind(chipKind, record.icType, record.chipId, false)) return EntryVerdict::Fits;
  if (ImageFitsChipKind(chipKind, record.icType, record.chipId, true)) return EntryVerdict::FitsVariantChip;
  return EntryVerdict::OtherChip;
}

int ReportImage(const std::vector<uint8_t>& img, std::string& out) {
  const std::vector<CatalogueEntry> catalogue = ReadCatalogue();

  // Where the area lies: at a catalogue address, else at the image start.
  std::set<uint32_t> addresses;
  for (const auto& e : catalogue) addresses.insert(e.configAddress);
  long at = -1;
  for (uint32_t a : addresses) {
    if (a >= img.size()) continue;
    CDescArea probe;
    probe.Open(img.data() + a, img.size() - a);
    if (Signed(probe) || BlankMarker(probe)) {
      at = a;
      break;
    }
  }
  if (at < 0) {
    CDescArea probe;
    probe.Open(img.data(), img.size());
    if (Signed(probe)) at = 0;
  }
  if (at < 0) {
    Out(out, "no configuration area (no signature 0xA5 at any catalogue address or at 0)\n");
    return kReportNoArea;
  }

  CDescArea area;
  area.Open(img.data() + at, img.size() - static_cast<size_t>(at));
  const CDescGlobal& h = area.Header();
  Out(out, "area at 0x%05lX\n", at);
  std::vector<DescField> fields;
  h.Describe(fields);
  Out(out, "header:\n");
  for (const auto& x : fields) Out(out, "  %-14s %s\n", x.name.c_str(), x.value.c_str());
  Out(out, "head records:\n  HW/AP version  chip 0x%04X, second word 0x%04X\n", area.chipId, area.secondWord);
  if (area.eepInfoPresent) Out(out, "  EEPInfo        0x%02X\n", area.eepInfo);
  if (area.bankCopyInfoPresent) Out(out, "  BankCopyInfo   0x%02X\n", area.bankCopyInfo);
  if (area.forceUpdateInfoPresent) Out(out, "  ForceUpdate    0x%02X\n", area.forceUpdateInfo);

  Out(out, "descriptors:\n");
  std::string manufacturer, product, serial, iad, vidPid;
  const auto end = area.Walk([&](CDescriptor& d, size_t off, size_t len) {
    Out(out, "  +0x%04zX type 0x%02X %-30s %zu bytes\n", off, d.Type(), d.ClassName(), len);
    std::vector<DescField> df;
    d.Describe(df);
    for (const auto& x : df) Out(out, "      %-26s %s\n", x.name.c_str(), x.value.c_str());
    if (auto* s = dynamic_cast<CDescString*>(&d)) {
      if (d.Type() == 1) manufacturer = s->Text();
      if (d.Type() == 2) product = s->Text();
      if (d.Type() == 3) serial = s->Text();
      if (d.Type() == 7) iad = s->Text();
    }
    if (auto* v = dynamic_cast<CDescVIDPID*>(&d)) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "VID_%04X&PID_%04X REV %04x", v->Vendor(), v->Product(), v->Release());
      vidPid = buf;
    }
    return true;
  });

  Out(out, "identity:\n  manufacturer \"%s\"\n  product      \"%s\"\n  serial       \"%s\"\n  IAD          \"%s\"\n"
              "  USB          %s\n",
              manufacturer.c_str(), product.c_str(), serial.c_str(), iad.c_str(), vidPid.c_str());
  if (img.size() > 0x1020)
    Out(out, "  version      0x%02X%02X%02X%02X%02X\n", img[0x1003], img[0x1005], img[0x1004], img[0x1007],
                img[0x1006]);
  Out(out, "storage kind: %s (code 0x%02X)\n", KindName(StorageKindOfCode(h.storageType)), h.storageType);
  // "takes": the command line's catalogue test passes for the entry;
  // "fits": and the write's identity check accepts the image for its chip.
  std::vector<EntryVerdict> verdicts;
  for (size_t i = 0; i < catalogue.size(); ++i) verdicts.push_back(JudgeEntry(img, i));
  Out(out, "takes:");
  int takes = 0;
  for (size_t i = 0; i < catalogue.size(); ++i) {
    if (verdicts[i] == EntryVerdict::NotTaken) continue;
    Out(out, " %s", catalogue[i].model.c_str());
    ++takes;
  }
  Out(out, takes ? "\n" : " no catalogue entry\n");
  Out(out, "fits:");
  int fits = 0;
  for (size_t i = 0; i < catalogue.size(); ++i) {
    const EntryVerdict v = verdicts[i];
    if (v == EntryVerdict::Fits) {
      Out(out, " %s", catalogue[i].model.c_str());
      ++fits;
    } else if (v == EntryVerdict::FitsVariantChip) {
      Out(out, " %s(variant chip)", catalogue[i].model.c_str());
      ++fits;
    }
  }
  Out(out, fits ? "\n" : " no catalogue entry\n");
  if (end == CDescArea::WalkEnd::Corrupt) {
    Out(out, "Config file corrupted\n");
    return kReportCorrupt;
  }
  return kReportClean;
}

}  // namespace image
