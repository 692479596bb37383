/*
 * Formats a printf-style argument list into one string and passes that text to the trace observer.
 */
#include "device/device_trace.h"

#include <cstdarg>
#include <string>

#include "diag/trace_observer.h"
#include "platform/text_format.h"

namespace device {

void DeviceTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::StrVPrintf(format, args);
  va_end(args);
  diag::ObservedTrace(text);
}

}  // namespace device
