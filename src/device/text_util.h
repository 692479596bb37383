// Small text helpers of discovery: bounded copies of property texts.
#pragma once

#include <string>

namespace device {

// At most `chars` characters of a UTF-8 text, never cutting a character.
std::string TruncateText(const std::string& text, size_t chars);

inline bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace device
