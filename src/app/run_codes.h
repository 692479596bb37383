// Status codes of run outcomes that the front ends settle themselves: a run
// that did not do its job always leaves one of these (or a flow's own code)
// in LastErrorCode, so it never exits 0. The codes 421xx have no text in the
// status table; the README's exit-status section lists them.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// "Not Support!": a command line the grammar rejects.
inline constexpr int32_t kCodeNotSupport = 41500;
// "Load File Data Fail!"
inline constexpr int32_t kCodeLoadFileFail = 41530;
// "FW Version Error!": "-version" could not read the version.
inline constexpr int32_t kCodeFwVersionError = 41716;
// Another instance runs from the same program directory.
inline constexpr int32_t kCodeAlreadyRunning = 42100;
// A job failed without a status code of its own, for example a dump whose
// file could not be written after the read passed.
inline constexpr int32_t kCodeJobFailedNoCode = 42101;
// The run was stopped by SIGINT, SIGTERM or SIGHUP.
inline constexpr int32_t kCodeStopped = 42102;
// The job's record could not be written to burn_result.txt (a full disk, no
// permission): a unit without a record is not finished, whatever the chip
// did.
inline constexpr int32_t kCodeRecordNotWritten = 42103;
// config.ini is a symbolic link or not a regular file: the run is refused.
inline constexpr int32_t kCodeConfigRefused = 42104;

// Leaves a code in LastErrorCode for a run that failed: the stop code when a
// stop signal arrived, otherwise the code already there, or `fallback` when
// there is none.
void SettleFailureCode(int32_t fallback);

// The text of a status code: the status table's, or the front end's own for
// the 421xx codes above; "" for a code with neither.
std::string RunCodeText(int32_t code);

}  // namespace app
