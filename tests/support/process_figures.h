// What a running process holds, as /proc shows it: resident memory, threads
// and open file descriptors. A soak test reads them at two points of a long
// run to see that nothing grows with the work done.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

struct ProcessFigures {
  long vmRssKiB = -1;  // VmRSS of /proc/<pid>/status
  long threads = -1;   // Threads of /proc/<pid>/status
  long fds = -1;       // entries of /proc/<pid>/fd
};

// -1 in a figure that could not be read (the process is gone).
inline ProcessFigures ReadProcessFigures(int pid) {
  ProcessFigures f;
  const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
  std::ifstream status(dir / "status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = -1;
    fields >> key >> value;
    if (key == "VmRSS:") f.vmRssKiB = value;
    if (key == "Threads:") f.threads = value;
  }
  std::error_code ec;
  long fds = 0;
  for (std::filesystem::directory_iterator it(dir / "fd", ec), end; !ec && it != end; it.increment(ec)) ++fds;
  if (!ec) f.fds = fds;
  return f;
}

}  // namespace testsupport
