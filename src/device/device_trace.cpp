#include "device/device_trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "diag/log.h"
#include "platform/text_format.h"

namespace device {

namespace {

std::mutex g_collectorMutex;
std::vector<std::string>* g_collector = nullptr;

}  // namespace

void DeviceTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::StrVPrintf(format, args);
  va_end(args);
  diag::DebugTrace("%s", text.c_str());
  std::lock_guard<std::mutex> lock(g_collectorMutex);
  if (g_collector != nullptr) g_collector->push_back(text);
}

void SetTraceCollector(std::vector<std::string>* lines) {
  std::lock_guard<std::mutex> lock(g_collectorMutex);
  g_collector = lines;
}

}  // namespace device
