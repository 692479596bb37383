#include "device/device_trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "diag/log.h"

namespace device {

namespace {

std::mutex g_collectorMutex;
std::vector<std::string>* g_collector = nullptr;

}  // namespace

void DeviceTrace(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  diag::DebugTrace("%s", text);
  std::lock_guard<std::mutex> lock(g_collectorMutex);
  if (g_collector != nullptr) g_collector->emplace_back(text);
}

void SetTraceCollector(std::vector<std::string>* lines) {
  std::lock_guard<std::mutex> lock(g_collectorMutex);
  g_collector = lines;
}

}  // namespace device
