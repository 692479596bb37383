/*
 * Formats printf-style into std::string in two passes: first it measures the length, then it
 * writes into a buffer of exactly that size plus the terminator.
 */
#include "platform/text_format.h"

#include <cstdio>
#include <vector>

namespace platform {

std::string StrVPrintf(const char* format, va_list args) {
  va_list copy;
  // The sizing call uses up a va_list, so it gets a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An encoding error (negative) and an empty result both give "".
  if (n <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string StrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = StrVPrintf(format, args);
  va_end(args);
  return s;
}

}  // namespace platform
