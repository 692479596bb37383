// The programmer's side of the image record.
#include "flows/image_access.h"

#include "image/desc_area.h"
#include "image/image_record.h"

namespace flows {

// The constructor always allocates the record, and copying is deleted, so every member below
// dereferences record_ without a null check.
ImageRecord::ImageRecord() : record_(std::make_unique<image::CImageRecord>()) {}
ImageRecord::~ImageRecord() = default;

// The target's buffers are freed first so its old image cannot outlive the carry-over; the
// source's buffers and image data are neither copied nor touched.
void ImageRecord::CarryOverFrom(ImageRecord& other) {
  image::CImageRecord& to = *record_;
  const image::CImageRecord& from = *other.record_;
  to.FreeBuffers();
  to.imagePath = from.imagePath;
  to.secondPath = from.secondPath;
  to.thirdPath = from.thirdPath;
  to.foundImagePath = from.foundImagePath;
  to.search = from.search;
  to.areaAtZero = from.areaAtZero;
  to.icType = from.icType;
  to.chipId = from.chipId;
  to.sectorAddress = from.sectorAddress;
  to.sectorLength = from.sectorLength;
  to.areaLength = from.areaLength;
  to.writtenAreaLength = from.writtenAreaLength;
  to.blankMarker = from.blankMarker;
  to.bankCopy = from.bankCopy;
  to.forceUpdate4 = from.forceUpdate4;
  to.forceUpdate6 = from.forceUpdate6;
  to.manufacturerText = from.manufacturerText;
  to.serialText = from.serialText;
  to.iadText = from.iadText;
  to.vidPidText = from.vidPidText;
  to.releaseText = from.releaseText;
  to.versionText = from.versionText;
  to.serialNumber = from.serialNumber;
}

void ImageRecord::FreeBuffers() { record_->FreeBuffers(); }

void ImageRecord::SetImagePath(const std::string& path) { record_->imagePath = path; }
std::string ImageRecord::ImagePath() const { return record_->imagePath; }
bool ImageRecord::LoadFileData() { return record_->LoadFileData() != 0; }
// Returns null rather than a pointer into an empty vector; the pointer is invalidated by anything
// that resizes the image, such as CheckSimulateOtpLayout.
uint8_t* ImageRecord::data() { return record_->image.empty() ? nullptr : record_->image.data(); }
uint32_t ImageRecord::length() const { return static_cast<uint32_t>(record_->image.size()); }
const uint8_t* ImageRecord::copyData() const { return record_->copy.empty() ? nullptr : record_->copy.data(); }
uint32_t ImageRecord::copyLength() const { return record_->copyLength; }

bool ImageRecord::Parse() {
  // With no image loaded the parser is not called and the result is false.
  if (record_->image.empty()) return false;
  return record_->ParseData(record_->image.data()) != 0;
}

bool ImageRecord::IsData(const uint8_t* p) const {
  // Pointer identity with the current image buffer, so a pointer taken before the buffer moved no
  // longer matches.
  return p != nullptr && !record_->image.empty() && p == record_->image.data();
}

bool ImageRecord::IsFWForDevice(FwCheck check, uint32_t subType) {
  // Any FwCheck value other than Strict and SwapTolerant maps to FlashWrite.
  image::FwCheck c = check == FwCheck::Strict         ? image::FwCheck::Strict
                     : check == FwCheck::SwapTolerant ? image::FwCheck::SwapTolerant
                                                      : image::FwCheck::FlashWrite;
  // subType is reduced to a flag: every non-zero value passes true.
  return record_->IsFWForDevice(c, subType != 0) != 0;
}

void ImageRecord::SearchFWFile(uint8_t id1, uint8_t id2, uint32_t subType) {
  // Same reduction of subType to a flag as IsFWForDevice.
  record_->SearchFWFile(id1, id2, subType != 0);
}

bool ImageRecord::CheckSimulateOtpLayout() {
  image::CDescArea area;
  // A temporary area object does the split on the image buffer; only a return value of exactly 1
  // counts as success.
  return area.SplitSimulatedOTP(record_->image) == 1;
}

// code is an out-parameter filled by the record; the boolean only reflects a non-zero return.
bool ImageRecord::PreActionForAllInOne(uint32_t& code) { return record_->PreActionForAllInOne(code) != 0; }

uint8_t ImageRecord::icType() const { return record_->icType; }
bool ImageRecord::areaAtZero() const { return record_->areaAtZero; }
bool ImageRecord::blankMarker() const { return record_->blankMarker; }
bool ImageRecord::bankCopy() const { return record_->bankCopy; }
bool ImageRecord::forceUpdate4() const { return record_->forceUpdate4; }
bool ImageRecord::forceUpdate6() const { return record_->forceUpdate6; }
std::string ImageRecord::vidPidText() const { return record_->vidPidText; }

}  // namespace flows
