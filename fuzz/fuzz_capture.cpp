// The capture reader over any text, as a hand-edited capture reaches it: the
// parse must end, and what it read, written back, must read again to the
// same lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wire/capture_format.h"

namespace {

std::string Written(const usb::capture::Capture& c) {
  namespace cap = usb::capture;
  std::string text = cap::FormatHeader(c.payloads) + "\n";
  for (const cap::Record& r : c.records) {
    if (r.kind == cap::Record::Device) text += cap::FormatDevice(r.device);
    else if (r.kind == cap::Record::Event) text += cap::FormatEvent(r.event);
    else text += cap::FormatTransfer(r.transfer);
    text += "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  usb::capture::Capture first;
  std::string error;
  if (!usb::capture::ParseCapture(std::string(reinterpret_cast<const char*>(data), size), first, error)) return 0;
  const std::string text = Written(first);
  usb::capture::Capture second;
  if (!usb::capture::ParseCapture(text, second, error)) std::abort();
  if (Written(second) != text) std::abort();
  return 0;
}
