// The sample image of a catalogue model and storage kind.
#include "image/rfw_models.h"

#include "platform/text.h"
#include "settings/catalogue_texts.h"
#include "settings/ic_catalogue.h"
#include "settings/ini_file.h"

namespace image {

namespace {

constexpr uint32_t kDefaultCodeSize = 0x10000;
constexpr uint32_t k16K = 0x4000;
constexpr uint8_t kStorageOtp = 0x60;
constexpr uint8_t kPartKindConfigOnly = 1;
constexpr uint8_t kPartKindCodeAndConfig = 2;

// Layout and IC type of the catalogue text of `model`.
bool DescribeCatalogueModel(const std::string& model, RfwDescription& d) {
  int resource = -1;
  for (const auto& e : settings::kBuiltInCatalogue)
    if (model == e.model) resource = e.resource;
  if (resource < 0) return false;
  settings::CIniFile text;
  if (!text.ReadIniText(platform::AnsiToWide(settings::FindCatalogueResource(resource)))) return false;
  const int vendor = text.FindSection(settings::kSectionVendorInfo);
  const int ca = text.GetIntAt(vendor, "ConfigAddress", 0);
  const int tag = text.GetIntAt(vendor, "TagAddress", 0);
  const int code = text.GetIntAt(vendor, "CodeSize", 0);
  // The kind of the text's first register section.
  const int kind = text.GetIntAt(text.FindSection("Camera_Register_00"), "ChipInfo", 0) & 0xFF;
  if (ca <= 0 || kind == 0) return false;
  d.configAddress = static_cast<uint32_t>(ca);
  d.tagAddress = static_cast<uint32_t>(tag);
  d.imageSize = code > 0 ? static_cast<uint32_t>(code) : kDefaultCodeSize;
  d.icType = static_cast<uint8_t>(kind);
  return true;
}

}  // namespace

bool DescribeModelImage(const std::string& model, const std::string& storage, const std::string& form,
                        RfwDescription& d) {
  if (!DescribeCatalogueModel(model, d)) return false;
  if (form != "full" && form != "16k") return false;
  const RfwStorage* kind = nullptr;
  for (const auto& s : kRfwStorages)
    if (storage == s.name) kind = &s;
  if (kind == nullptr) return false;
  d.storageCode = kind->code;
  d.areaOnly = kind->areaOnly;
  if (kind->areaOnly) d.imageSize = 0;
  if (form == "16k") {
    d.areaOnly = true;
    d.imageSize = k16K;
  }
  SetOtpPartKind(d);
  // The QM81 shares its catalogue text and identification pair with the
  // QM832 (kind 23) and reads as the chip variant; its images carry kind 23
  // with the chip identifier 0x0081, which every identity check takes for it.
  if (model == "QM81") d.chipId = 0x0081;
  // The QM71 answers the pair (0x10, 0x70), which the QM820 entry lists too
  // and, coming first, identifies as kind 17: an image with its area at
  // offset 0 fits that entry, so it must carry kind 17. A full image has no
  // area at the QM820's address and goes on to the QM71's own entry.
  if (model == "QM71" && d.areaOnly) {
    d.icType = 17;
    d.chipId = 0x0071;
  }
  return true;
}

void SetOtpPartKind(RfwDescription& d) {
  if (d.storageCode != kStorageOtp) return;
  d.partKind = (d.smallCacheCode > 0 || d.codeBlock > 0) ? kPartKindCodeAndConfig : kPartKindConfigOnly;
}

}  // namespace image
