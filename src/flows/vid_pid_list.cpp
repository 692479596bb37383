// The VID/PID list file and its matchers.
#include "flows/vid_pid_list.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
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
  if (S_ISDIR(st.st_mode)) return ListFileState::Unopenable;
  std::ifstream f(path, std::ios::binary);
  if (!f) return ListFileState::Unopenable;
  std::ostringstream all;
  all << f.rdbuf();
  lines = PrepareVidPidLines(all.str());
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
