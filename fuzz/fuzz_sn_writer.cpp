// The serial-number rewrite over any image: the first 8 bytes choose the
// area's place and size, the target record and the serial text's length; the
// rest is the image. The image changes only on success, and then its area
// reads again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/desc_area.h"
#include "image/sn_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  image::SNTarget target;
  target.configAddress = static_cast<uint32_t>(data[0] | (data[1] << 8)) % 0x2000;
  target.configSize = static_cast<uint32_t>(data[2] | (data[3] << 8));
  target.tagAddress = static_cast<uint32_t>(data[4] | (data[5] << 8)) % 0x2000;
  target.snFunction = data[6] & 0x80;
  const uint8_t targetType = (data[6] & 1) ? 1 : 3;
  const size_t serialLength = data[7] % 64;
  data += 8;
  size -= 8;
  const size_t take = std::min(serialLength, size);
  const std::string serial(reinterpret_cast<const char*>(data), take);
  std::vector<uint8_t> img(data + take, data + size);
  const std::vector<uint8_t> before = img;

  uint32_t written = 0;
  if (!image::WriteSNDescriptor(img, serial, targetType, target, written)) {
    if (img != before) std::abort();  // a refusal leaves the image alone
    return 0;
  }
  if (target.configAddress >= img.size()) std::abort();
  image::CDescArea reread;
  if (!reread.Open(img.data() + target.configAddress, img.size() - target.configAddress)) std::abort();
  reread.Walk([](image::CDescriptor&, size_t, size_t) { return true; });
  return 0;
}
