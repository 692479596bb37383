// The serial-number source shared by the window and the command line.
#include "app/serial_source.h"

#include <cctype>
#include <limits>

#include "diag/log.h"
#include "image/sn_writer.h"
#include "platform/text.h"
#include "settings/app_settings.h"

namespace app {

namespace {

struct Generator {
  std::string prefix;
  unsigned radix = 10;
  unsigned width = 6;
  uint64_t next = 1;
  uint64_t step = 1;
  uint64_t last = 0;
};

int Setting(const char* key, int def) { return settings::GetSettingsInt(settings::kConfigSection, key, def); }
std::string Text(const char* key) { return settings::GetSettingsString(settings::kConfigSection, key, ""); }

// A counter value written in the counter's radix ("0x" also taken for 16).
bool ParseCounter(std::string text, unsigned radix, uint64_t& value) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (radix == 16 && text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    if (d >= radix || v > (std::numeric_limits<uint64_t>::max() - d) / radix) return false;
    v = v * radix + d;
  }
  value = v;
  return true;
}

std::string FormatCounter(uint64_t value, unsigned radix, unsigned width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % radix]);
    value /= radix;
  } while (value != 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Highest value `width` digits hold.
uint64_t WidthMax(unsigned radix, unsigned width) {
  uint64_t m = 1;
  for (unsigned i = 0; i < width; ++i) m *= radix;
  return m - 1;
}

bool ReadGenerator(Generator& g, std::string& message) {
  g.prefix = Text(kSnPrefix);
  const int radix = Setting(kSnRadix, 10);
  const int width = Setting(kSnWidth, 6);
  const int step = Setting(kSnStep, 1);
  if (radix != 10 && radix != 16) {
    message = "SN Radix must be 10 or 16";
    return false;
  }
  g.radix = static_cast<unsigned>(radix);
  // The counter must fit 64 bits: 19 decimal or 16 hexadecimal digits.
  const int maxWidth = radix == 10 ? 19 : 16;
  if (width < 1 || width > maxWidth) {
    message = "SN Width must be 1 to " + std::to_string(maxWidth);
    return false;
  }
  g.width = static_cast<unsigned>(width);
  if (step < 1) {
    message = "SN Step must be 1 or more";
    return false;
  }
  g.step = static_cast<uint64_t>(step);
  const std::string next = Text(kSnNext);
  if (next.empty()) {
    g.next = 1;
  } else if (!ParseCounter(next, g.radix, g.next)) {
    message = "SN Next is not a number in the counter's radix";
    return false;
  }
  g.last = WidthMax(g.radix, g.width);
  const std::string last = Text(kSnLast);
  if (!last.empty()) {
    uint64_t l = 0;
    if (!ParseCounter(last, g.radix, l)) {
      message = "SN Last is not a number in the counter's radix";
      return false;
    }
    if (l < g.last) g.last = l;
  }
  return true;
}

bool Storable(const std::string& serial, std::string& message) {
  const bool prefixed = Setting(settings::kSnFunction, 0) != 0 && Setting(settings::kSnAddress, 0) != 0;
  const image::SerialProblem p = image::CheckSerialNumber(platform::WideToAnsi(serial), prefixed);
  if (p == image::SerialProblem::None) return true;
  message = image::SerialProblemText(p);
  return false;
}

}  // namespace

bool SerialNumbersOn() { return Setting(settings::kSaveSn, 0) != 0; }
bool GeneratorOn() { return Setting(kSnSource, 0) == 1; }

bool PeekGenerated(std::string& serial, std::string& message) {
  Generator g;
  if (!ReadGenerator(g, message)) return false;
  if (g.next > g.last) {
    message = "Serial number range used up (SN Next " + FormatCounter(g.next, g.radix, g.width) + " is past SN Last " +
              FormatCounter(g.last, g.radix, g.width) + ")";
    return false;
  }
  serial = g.prefix + FormatCounter(g.next, g.radix, g.width);
  return true;
}

SerialChoice ChooseSerial(const std::string& given) {
  SerialChoice c;
  if (!SerialNumbersOn()) {
    c.ok = true;
    c.serial = given;
    c.origin = given.empty() ? SerialOrigin::None : SerialOrigin::Given;
    return c;
  }
  if (!given.empty()) {
    c.serial = given;
    c.origin = SerialOrigin::Given;
  } else if (GeneratorOn()) {
    if (!PeekGenerated(c.serial, c.message)) return c;
    c.origin = SerialOrigin::Generator;
  } else {
    c.message = "No serial number";
    return c;
  }
  c.ok = Storable(c.serial, c.message);
  return c;
}

bool SpendSerial(const SerialChoice& choice) {
  if (choice.origin != SerialOrigin::Generator) return true;
  Generator g;
  std::string message;
  if (!ReadGenerator(g, message)) return false;
  // Only the number the generator would hand out now moves it on: a second
  // report for the same unit spends nothing more.
  if (g.prefix + FormatCounter(g.next, g.radix, g.width) != choice.serial) return true;
  const uint64_t next = g.next > std::numeric_limits<uint64_t>::max() - g.step ? std::numeric_limits<uint64_t>::max()
                                                                               : g.next + g.step;
  settings::SetSettingsString(settings::kConfigSection, kSnNext, FormatCounter(next, g.radix, g.width));
  const bool ok = settings::FlushSettings();
  diag::DebugTrace("Serial number %s spent; SN Next %s%s\n", choice.serial.c_str(),
                   FormatCounter(next, g.radix, g.width).c_str(), ok ? "" : " (config.ini not written)");
  return ok;
}

}  // namespace app
