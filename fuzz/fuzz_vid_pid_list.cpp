// The VID/PID list reader over any file content: the read must end, every
// prepared line is upper-cased, stripped and non-empty, and the three
// matchers answer for any device text without fault. A line that matches
// exactly also matches with revisions ignored.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "flows/vid_pid_list.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::FILE* f = std::fopen(fuzz::ScratchFile("vidpid").c_str(), "wb");
    if (!f) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  std::vector<std::string> lines;
  if (flows::ReadVidPidList(fuzz::ScratchFile("vidpid"), lines) != flows::ListFileState::Ok) std::abort();
  if (lines != flows::PrepareVidPidLines(std::string(reinterpret_cast<const char*>(data), size))) std::abort();
  for (const std::string& l : lines) {
    if (l.empty() || std::isspace(static_cast<unsigned char>(l.front())) ||
        std::isspace(static_cast<unsigned char>(l.back())))
      std::abort();
    for (char c : l)
      if (std::islower(static_cast<unsigned char>(c))) std::abort();
  }
  const std::string devices[] = {"VID_1234&PID_5678", "VID_1234&PID_5678&REV_0100",
                                 lines.empty() ? std::string() : lines.front()};
  for (const std::string& d : devices) {
    const bool exact = flows::MatchVidPidExact(lines, d);
    (void)flows::MatchVidPidRev(lines, d);
    const bool noRev = flows::MatchVidPidNoRev(lines, d);
    if (exact && d.find("REV") == std::string::npos && !noRev) std::abort();
  }
  return 0;
}
