// The sample image of a catalogue model and storage kind.
#include "image/rfw_models.h"

#include "settings/chip_models.h"

namespace image {

namespace {

constexpr uint32_t kDefaultCodeSize = 0x10000;
constexpr uint32_t k16K = 0x4000;
constexpr uint8_t kStorageOtp = 0x60;
constexpr uint8_t kPartKindConfigOnly = 1;
constexpr uint8_t kPartKindCodeAndConfig = 2;

// Layout and IC type of the built-in catalogue entry `model` (exact name).
bool DescribeCatalogueModel(const std::string& model, RfwDescription& d) {
  const settings::ChipModel* m = settings::FindChipModel(model);
  if (m == nullptr || model != m->name) return false;
  d.configAddress = m->configAddress;
  d.tagAddress = m->tagAddress;
  d.imageSize = m->codeSize > 0 ? m->codeSize : kDefaultCodeSize;
  d.icType = m->chipInfo;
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
