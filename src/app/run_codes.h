// Status codes of run outcomes that the front ends settle themselves, and
// what the operator reads beside every code a run can end with: a run that
// did not do its job always leaves one of these (or a flow's own code) in
// LastErrorCode, so it never exits 0, and ends with one line on standard
// error that says what failed, why, and what to do. The codes 421xx have no
// text in the status table; their texts are the front end's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Leaves a code in LastErrorCode for a run that failed: the stop code when a
// stop signal arrived, otherwise the code already there, or `fallback` when
// there is none.
void SettleFailureCode(int32_t fallback);

// The text of a status code: the status table's, or the front end's own for
// the 421xx codes above; "" for a code with neither.
std::string RunCodeText(int32_t code);

// One code a run can end with (40000-based), what it means and what the
// operator can do about it.
struct RunCodeHelp {
  int32_t code;
  const char* meaning;
  const char* action;
};

// Every code a run of the tool can end with, in code order. The README's
// and the man page's tables of codes are checked against it.
const std::vector<RunCodeHelp>& RunCodeTable();
// The entry of `code`; null for a code the table does not hold.
const RunCodeHelp* FindRunCode(int32_t code);

// The concrete reason of the run's failure (a path, an errno text, the
// chip's and the image's models), left by the code that met it; a later
// reason replaces an earlier one. `hasAction`: the text already says what to
// do, so the table's action is not added.
void NoteFailureReason(const std::string& reason, bool hasAction = false);
void ClearFailureReason();

// The line a run that ends with `code` (40000-based, non-zero) reports:
// "tarnel: error <code - 40000> "<text>": <reason>: <what to do>", where the
// reason is the noted one or, without one, the table's meaning.
std::string FailureLine(int32_t code);

// Writes FailureLine for LastErrorCode, when it is non-zero, on standard
// error and, when `toLog`, into the log; the outcome of the run is decided
// here, so this is the one place that says it. Clears the noted reason.
void ReportRunFailure(bool toLog);

}  // namespace app
