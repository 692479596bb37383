#include "device/device_trace.h"

#include <cstdarg>
#include <cstdio>

#include "diag/trace_observer.h"

namespace device {

void DeviceTrace(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  diag::ObservedTrace(text);
}

}  // namespace device
