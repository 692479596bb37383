/*
 * Keeps a production line's position in step with the host's monotonic clock and stores it in a
 * small INI file between runs. AdvanceLine replays the elapsed time against the line's countdown
 * and gap lengths. ReadLineFile and WriteLineFile move a LinePosition in and out of the file.
 */
#include "sim/line.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "settings/ini_file.h"
#include "sim/persist.h"

namespace sim {

uint64_t HostMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds scaled to nanoseconds, plus the nanosecond part.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Milliseconds, truncated.
int64_t HostMonotonicMs() { return static_cast<int64_t>(HostMonotonicNs() / 1000000); }

// Steps through whole countdowns and gaps until nowHostMs falls inside one, so one call can move
// past several units. With unplugAfter 1000, gap 500, 3 units and unit 1 in since 0, now=2000
// takes unit 1 out at 1000 and brings unit 2 in at 1500, leaving 500 ms remaining.
bool AdvanceLine(LinePosition& p, int64_t nowHostMs, const LineSetup& line, int64_t& remainingMs) {
  int64_t start = p.sinceHostMs;  // of the countdown or gap the line stands in
  for (;;) {
    if (p.inSocket) {
      if (nowHostMs - start < line.unplugAfterMs) break;
      start += line.unplugAfterMs;
      p.inSocket = false;
    } else {
      // After the last unit leaves, sinceHostMs keeps the start of the gap that follows, and the
      // socket stays empty.
      if (p.unit >= line.units) {
        p.sinceHostMs = start;
        remainingMs = 0;
        return false;
      }
      if (nowHostMs - start < line.unitGapMs) break;
      start += line.unitGapMs;
      ++p.unit;
      p.inSocket = true;
      // Each new unit starts out unchanged.
      p.changed = false;
    }
  }
  p.sinceHostMs = start;
  remainingMs = (p.inSocket ? line.unplugAfterMs : line.unitGapMs) - (nowHostMs - start);
  return true;
}

namespace {

// A whole decimal number, sign allowed.
bool WholeNumber(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  // The whole text must parse; trailing characters and empty text are rejected.
  return ec == std::errc() && at == end && !text.empty();
}

}  // namespace

bool ReadLineFile(const std::string& path, LinePosition& out, std::string& error) {
  error.clear();
  struct stat st {};
  // Only a missing file counts as absent. Other stat failures go on to the read, which then
  // reports the error.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
  settings::CIniFile ini(path);
  int64_t unit = 0, inSocket = -1, since = 0, changed = 0;
  // Every key except Changed is required; Changed falls back to 0. Unit must be 1..UINT32_MAX, and
  // InSocket and Changed must be 0 or 1.
  if (!ini.ReadIni() || ini.FindSection("Line") < 0 ||
      !WholeNumber(ini.GetString("Line", "Unit", ""), unit) || unit < 1 || unit > UINT32_MAX ||
      !WholeNumber(ini.GetString("Line", "InSocket", ""), inSocket) || (inSocket != 0 && inSocket != 1) ||
      !WholeNumber(ini.GetString("Line", "Since", ""), since) ||
      !WholeNumber(ini.GetString("Line", "Changed", "0"), changed) || (changed != 0 && changed != 1)) {
    error = "\"" + path + "\" is not a line file (delete it to start the line anew)";
    return false;
  }
  // `out` is written only after every field has passed.
  out.unit = static_cast<uint32_t>(unit);
  out.inSocket = inSocket == 1;
  out.sinceHostMs = since;
  out.changed = changed == 1;
  return true;
}

bool WriteLineFile(const std::string& path, const LinePosition& p, std::string* error) {
  char text[160];
  // At its widest values the text is about 71 bytes, well under the buffer.
  std::snprintf(text, sizeof text, "[Line]\nUnit=%u\nInSocket=%d\nSince=%lld\nChanged=%d\n", p.unit, p.inSocket ? 1 : 0,
                static_cast<long long>(p.sinceHostMs), p.changed ? 1 : 0);
  const std::string s(text);
  // Replaced as a whole through WriteFileAtomic.
  return WriteFileAtomic(path, std::vector<uint8_t>(s.begin(), s.end()), error);
}

}  // namespace sim
