// printf-style formatting into std::string: the one helper for the system's
// fixed printf-style texts (trace lines, console texts, version texts).
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StrVPrintf(const char* format, va_list args);

}  // namespace platform
