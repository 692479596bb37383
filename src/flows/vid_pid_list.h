// "VidPidList.ini": the permitted devices, one "VID_xxxx&PID_xxxx" text per
// line (optionally followed by the revision), and the three ways device
// selection matches a device against it.
#pragma once

#include <string>
#include <vector>

namespace flows {

inline constexpr const char* kVidPidListName = "VidPidList.ini";

enum class ListFileState { Ok, Missing, Unopenable };

// Reads the file: each line upper-cased and stripped of surrounding white
// space, empty lines skipped.
ListFileState ReadVidPidList(const std::string& path, std::vector<std::string>& lines);
std::vector<std::string> PrepareVidPidLines(const std::string& text);

// A line equal to the device text (a line carrying a revision never matches
// a text without one).
bool MatchVidPidExact(const std::vector<std::string>& lines, const std::string& deviceText);
// Revisions ignored: a line's "REV" part and the separator before it are cut;
// the rest must occur in the device text, case-insensitively.
bool MatchVidPidNoRev(const std::vector<std::string>& lines, const std::string& deviceText);
// Revision required: a line that itself carries "REV" and occurs in the
// device text, case-insensitively.
bool MatchVidPidRev(const std::vector<std::string>& lines, const std::string& deviceText);

}  // namespace flows
