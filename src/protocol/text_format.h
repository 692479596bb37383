// printf-style formatting of the protocol's fixed trace texts into a string.
#pragma once

#include <string>

namespace protocol {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace protocol
