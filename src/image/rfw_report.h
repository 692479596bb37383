// The engineers' report of an .rfw image (the rfwinfo tool).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image {

// Exit codes of the report.
inline constexpr int kReportClean = 0;
inline constexpr int kReportCorrupt = 1;
inline constexpr int kReportNoArea = 2;

// Appends the report of `img` to out and returns one of the codes above.
// Uses the built-in catalogue texts (the process-wide catalogue object is
// re-created for each entry).
int ReportImage(const std::vector<uint8_t>& img, std::string& out);

}  // namespace image
