// The VID/PID list file and its matchers.
#include "flows/vid_pid_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

namespace flows {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Strip(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
  return Upper(haystack).find(Upper(needle)) != std::string::npos;
}

}  // namespace

std::vector<std::string> PrepareVidPidLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string p = Strip(Upper(line));
    if (!p.empty()) lines.push_back(p);
  }
  return lines;
}

ListFileState ReadVidPidList(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ListFileState::Missing;
  // Only a regular file is read: a FIFO or a device there would block the
  // run or never end. The open does not wait for a FIFO's writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ListFileState::Unopenable;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ListFileState::Unopenable;
  }
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return ListFileState::Unopenable;
  lines = PrepareVidPidLines(all);
  return ListFileState::Ok;
}

bool MatchVidPidExact(const std::vector<std::string>& lines, const std::string& deviceText) {
  for (const std::string& l : lines)
    if (l == deviceText) return true;
  return false;
}

bool MatchVidPidNoRev(const std::vector<std::string>& lines, const std::string& deviceText) {
  for (std::string l : lines) {
    size_t rev = l.find("REV");
    if (rev != std::string::npos) l = l.substr(0, rev == 0 ? 0 : rev - 1);
    // A line that is nothing but a revision would otherwise match every device.
    if (l.empty()) continue;
    if (ContainsNoCase(deviceText, l)) return true;
  }
  return false;
}

bool MatchVidPidRev(const std::vector<std::string>& lines, const std::string& deviceText) {
  for (const std::string& l : lines)
    if (l.find("REV") != std::string::npos && ContainsNoCase(deviceText, l)) return true;
  return false;
}

}  // namespace flows
