// The storage kind an image was built for, read from the storage-type code in
// its configuration area header, wherever the directory search found the area.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Kind named by the area's code (image::StorageKindOfCode); -1 when the
// image has no area or the code names none. configAddress: the catalogue's
// ConfigAddress of the chip; the area is there when the image reaches past
// it, otherwise at the image start.
int StorageKindOfImage(const std::vector<uint8_t>& bytes, uint32_t configAddress);
// The same for a file, with the current catalogue's ConfigAddress; -1 when
// the file cannot be read.
int StorageKindOfImageFile(const std::string& path);

}  // namespace app
