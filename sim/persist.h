// Storage files of the bench: whole-file reads, and writes that never leave a
// torn file behind (platform::ReplaceFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// False when the file does not exist or cannot be read; error names the file.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error = nullptr);
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error = nullptr);

}  // namespace sim
