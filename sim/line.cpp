#include "sim/line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "sim/persist.h"

namespace sim {

uint64_t HostMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t HostMonotonicMs() { return static_cast<int64_t>(HostMonotonicNs() / 1000000); }

bool AdvanceLine(LinePosition& p, int64_t nowHostMs, const LineSetup& line, int64_t& remainingMs) {
  int64_t start = p.sinceHostMs;  // of the countdown or gap the line stands in
  for (;;) {
    if (p.inSocket) {
      if (nowHostMs - start < line.unplugAfterMs) break;
      start += line.unplugAfterMs;
      p.inSocket = false;
    } else {
      if (p.unit >= line.units) {
        p.sinceHostMs = start;
        remainingMs = 0;
        return false;
      }
      if (nowHostMs - start < line.unitGapMs) break;
      start += line.unitGapMs;
      ++p.unit;
      p.inSocket = true;
      p.changed = false;
    }
  }
  p.sinceHostMs = start;
  remainingMs = (p.inSocket ? line.unplugAfterMs : line.unitGapMs) - (nowHostMs - start);
  return true;
}

bool ReadLineFile(const std::string& path, LinePosition& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, &error)) {
    if (errno == ENOENT) error.clear();
    return false;
  }
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  bool unit = false, inSocket = false, since = false, header = false;
  LinePosition p;
  for (std::string row; std::getline(in, row);) {
    unsigned long long u = 0;
    long long s = 0;
    int flag = 0;
    char tail = 0;
    if (row == "[Line]") header = true;
    else if (std::sscanf(row.c_str(), "Unit=%llu%c", &u, &tail) == 1 && u >= 1 && u <= UINT32_MAX) unit = true, p.unit = static_cast<uint32_t>(u);
    else if (std::sscanf(row.c_str(), "InSocket=%d%c", &flag, &tail) == 1 && (flag == 0 || flag == 1)) inSocket = true, p.inSocket = flag == 1;
    else if (std::sscanf(row.c_str(), "Since=%lld%c", &s, &tail) == 1) since = true, p.sinceHostMs = s;
    else if (std::sscanf(row.c_str(), "Changed=%d%c", &flag, &tail) == 1 && (flag == 0 || flag == 1)) p.changed = flag == 1;
    else if (!row.empty()) header = false;
  }
  if (!header || !unit || !inSocket || !since) {
    error = "\"" + path + "\" is not a line file (delete it to start the line anew)";
    return false;
  }
  out = p;
  return true;
}

bool WriteLineFile(const std::string& path, const LinePosition& p, std::string* error) {
  char text[160];
  std::snprintf(text, sizeof text, "[Line]\nUnit=%u\nInSocket=%d\nSince=%lld\nChanged=%d\n", p.unit, p.inSocket ? 1 : 0,
                static_cast<long long>(p.sinceHostMs), p.changed ? 1 : 0);
  const std::string s(text);
  return WriteFileAtomic(path, std::vector<uint8_t>(s.begin(), s.end()), error);
}

}  // namespace sim
