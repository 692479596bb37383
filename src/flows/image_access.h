// The image record as the programmer uses it: the loaded firmware (data set
// 1), its working copy, the identity and flags the configuration-area parse
// sets, and the serial-number preparation. Forwards to the image module's
// record, which it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace image {
class CImageRecord;
}

namespace flows {

// Which identity check a download applies.
enum class FwCheck { Strict, SwapTolerant, FlashWrite };

class ImageRecord {
 public:
  ImageRecord();
  ~ImageRecord();
  ImageRecord(const ImageRecord&) = delete;
  ImageRecord& operator=(const ImageRecord&) = delete;

  // Paths, flags and identity carried into a rebuilt programmer; the
  // buffers are not.
  void CarryOverFrom(ImageRecord& other);
  void FreeBuffers();

  void SetImagePath(const std::string& path);
  std::string ImagePath() const;
  bool LoadFileData();
  uint8_t* data();
  uint32_t length() const;
  const uint8_t* copyData() const;
  uint32_t copyLength() const;

  // The configuration-area parse of data set 1; true when an area was found.
  bool Parse();
  bool IsData(const uint8_t* p) const;
  bool IsFWForDevice(FwCheck check, uint32_t subType);
  // Directory search for the chip's image; sets the image path or clears it.
  void SearchFWFile(uint8_t id1, uint8_t id2, uint32_t subType);
  // Rearranges a 16 KiB image into the simulated-OTP layout; false when the
  // image's area does not allow it. data() may move.
  bool CheckSimulateOtpLayout();
  // Serial number written into the image when configured; false with the code.
  bool PreActionForAllInOne(uint32_t& code);

  uint8_t icType() const;
  bool areaAtZero() const;
  bool blankMarker() const;
  bool bankCopy() const;
  bool forceUpdate4() const;
  bool forceUpdate6() const;
  std::string vidPidText() const;

  // The image module's record (for the front ends: serial number, texts).
  image::CImageRecord& record() { return *record_; }

 private:
  std::unique_ptr<image::CImageRecord> record_;
};

}  // namespace flows
