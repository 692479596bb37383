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

// What the command line makes of an image for one built-in catalogue entry:
// not taken (no area where the entry looks, or the parse fails), taken but
// for another chip (the write's identity check refuses it), or taken for
// the entry's chip (on its variant chip only).
enum class EntryVerdict { NotTaken, OtherChip, Fits, FitsVariantChip };
// Selects built-in entry `entry` in the process-wide catalogue object (it is
// re-created) and judges `img` with the tool's own test.
EntryVerdict JudgeEntry(const std::vector<uint8_t>& img, size_t entry);

// Appends the report of `img` to out and returns one of the codes above.
// Uses the built-in catalogue texts (the process-wide catalogue object is
// re-created for each entry).
int ReportImage(const std::vector<uint8_t>& img, std::string& out);

}  // namespace image
