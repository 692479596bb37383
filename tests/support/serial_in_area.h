// Reads back the serial number a download left in a storage: the text of
// the serial-number string descriptor of the configuration area at `at`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/desc_area.h"
#include "image/descriptor.h"

namespace testsupport {

// "<none>" when the area has no serial-number string, "<no area>" when the
// storage ends before `at`.
inline std::string SerialInArea(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() <= at) return "<no area>";
  image::CDescArea area;
  area.Open(bytes.data() + at, bytes.size() - at);
  std::string found = "<none>";
  area.Walk([&](image::CDescriptor& d, size_t, size_t) {
    if (auto* s = dynamic_cast<image::CDescString*>(&d); s != nullptr && d.Type() == image::kTypeStringSN)
      found = s->Text();
    return true;
  });
  return found;
}

}  // namespace testsupport
