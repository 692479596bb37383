/*
 * Turns a run's last status code into the single failure line printed on standard error. A table
 * sorted by code pairs each code with a meaning and an operator action. A mutex-guarded,
 * process-wide slot holds the most concrete reason the run noted. Failing code paths call
 * NoteFailureReason and SettleFailureCode. ReportRunFailure then builds the line through
 * FailureLine, prints it, optionally logs it, and empties the slot. Codes without a table entry
 * still print, with their status text and a generic reason.
 */
#include "app/run_codes.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/stop_signals.h"
#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "diag/log.h"

namespace app {

namespace {

// Meanings read as the reason of a failure when nothing more concrete is
// known; actions are what the operator at the station can do. No "|" in
// either: the README shows them in a table.
const std::vector<RunCodeHelp> kRunCodes = {
    {41500, "the command line is not one the tool takes, or the storage kind has no driver",
     "correct the command line (tarnel --help)"},
    {41501, "USB (libusb, udev) or the bench file named by TARNEL_BENCH cannot be opened",
     "on a station leave TARNEL_BENCH unset and check that USB works"},
    {41511, "no device answered", "check the plug, the VID/PID list and the udev rule"},
    {41512, "the chip did not come back after a reset, or stopped answering",
     "plug the unit in again and repeat; if it keeps happening check the cable and hub and raise Wait Time"},
    {41530, "the image file cannot be read", "put the image in the station folder or give its full path"},
    {41531, "the image holds no valid configuration area (a damaged or truncated file)",
     "copy the image again from its source; rfwinfo shows what is wrong with it"},
    {41702, "the image does not fit the chip's storage, or its code size cannot be worked out",
     "use the image built for this chip and storage"},
    {41704, "reading the SPI flash failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41705, "erasing the SPI flash failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41706, "writing the SPI flash failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41708, "no memory for the image or its read-back", "close other programs and repeat"},
    {41709, "the storage read back differs from the image", "write the unit again; reject it if the compare fails again"},
    {41710, "the flash's write protection cannot be lifted",
     "plug the unit in again and repeat; reject the unit if it fails again"},
    {41711, "the flash's write protection cannot be set again",
     "plug the unit in again and repeat; reject the unit if it fails again"},
    {41712, "the boot tag cannot be written after the image",
     "plug the unit in again and repeat; reject the unit if it fails again"},
    {41713, "no serial number, an invalid one, or none left to issue",
     "give a valid -sn, or correct the SN keys in config.ini"},
    {41714, "the device's VID/PID pair is not in VidPidList.ini",
     "add the pair to VidPidList.ini, or set CheckVIDPID_INI=0"},
    {41715, "the image is built for another chip model or storage kind",
     "use the image built for this chip (rfwinfo names the models an image fits)"},
    {41716, "the chip's firmware version cannot be read", "plug the unit in again and repeat"},
    {41717, "the storage is not blank after the erase", "repeat; reject the unit if it fails again"},
    {41802, "reading the EEPROM failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41803, "erasing the EEPROM failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41804, "writing the EEPROM failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41914, "writing the OTP failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41915, "a transfer of an OTP block failed; what the chip programmed of it is unknown",
     "plug the unit in again and repeat; reject the unit if it fails again"},
    {41916, "the OTP has no free block left for another image", "the part takes no further image: reject it"},
    {41917, "the image does not fit in the OTP space that is left", "the part takes no further image: reject it"},
    {41918, "the OTP is locked, or the OTP password was refused",
     "check OTP Password in config.ini; a locked part cannot be programmed"},
    {41919, "more OTP bits failed than the error correction repairs", "reject the unit"},
    {41923, "the OTP's error-correction records are used up", "reject the unit"},
    {41924, "the OTP directory has no free entry", "the part takes no further image: reject it"},
    {41925, "the OTP blocks cannot be built from the image", "use an OTP image built for this chip"},
    {41926, "the chip reported failed OTP bits outside the block", "reject the unit"},
    {41927, "committing an OTP block failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41928, "reading the OTP failed", "plug the unit in again and repeat; reject the unit if it fails again"},
    {41933, "the OTP holds no firmware", "write the OTP first"},
    {41935, "the chip did not start its cache code after the write",
     "plug the unit in again and check its firmware version (-version)"},
    {41937, "the OTP holds data behind its newest block whose end cannot be read",
     "plug the unit in again and write again; if this repeats, the part cannot be programmed any further"},
    {42042, "the chip refused the signature of the signed image", "use the image signed for this chip"},
    {42043, "the OTP data written or read back is all zero",
     "check the image; reject the unit if its read-back is all zero"},
    {42100, "another instance runs from this station folder", "wait for it to end; run one tool per station folder"},
    {42101, "the job failed without a code of its own (a dump file that cannot be written, no device by the VID/PID list)",
     "for a dump free disk space or correct the folder's permissions; else check the plug and VidPidList.ini"},
    {42102, "the run was stopped by SIGINT, SIGTERM or SIGHUP", "run the job again on the unit"},
    {42103, "the run's record (burn_result.txt or Result.txt) cannot be written",
     "free disk space or correct the permissions, then run the unit again"},
    {42104, "config.ini is a symbolic link or not a regular file",
     "make config.ini a regular file of the station folder"},
};

// Guards both the reason text and its action flag; every read and write of either one takes this
// lock.
std::mutex g_reasonMutex;
std::string g_reason;        // under g_reasonMutex
// True when the noted reason already tells the operator what to do, so FailureLine leaves out the
// table's action.
bool g_reasonHasAction = false;

}  // namespace

// Five run-level codes have fixed texts here. Any other code asks core::StatusText, and a null
// answer becomes an empty string, which FailureLine then leaves out.
std::string RunCodeText(int32_t code) {
  switch (code) {
    case core::status::kAlreadyRunning:
      return "Application already exists!";
    case core::status::kJobFailedNoCode:
      return "Job failed without a status code!";
    case core::status::kStopped:
      return "Stopped by a signal!";
    case core::status::kRecordNotWritten:
      return "Record not written!";
    case core::status::kConfigRefused:
      return "config.ini refused!";
    default: {
      const char* text = core::StatusText(code);
      return text != nullptr ? text : "";
    }
  }
}

void SettleFailureCode(int32_t fallback) {
  // A received stop signal overrides any code already set, so a run stopped after a write error
  // reports the stop, not the write error.
  if (StopSignalReceived()) {
    core::SetLastErrorCode(core::status::kStopped);
  } else if (core::LastErrorCode() == 0) {
    core::SetLastErrorCode(fallback);
  }
}

const std::vector<RunCodeHelp>& RunCodeTable() { return kRunCodes; }

const RunCodeHelp* FindRunCode(int32_t code) {
  // Binary search, which relies on kRunCodes staying in ascending code order; a new entry must go
  // in its numeric place, or later codes may not be found.
  auto it = std::lower_bound(kRunCodes.begin(), kRunCodes.end(), code,
                             [](const RunCodeHelp& e, int32_t c) { return e.code < c; });
  // The equality test turns a gap such as 41503 into null, rather than returning the next entry
  // up.
  return it != kRunCodes.end() && it->code == code ? &*it : nullptr;
}

void NoteFailureReason(const std::string& reason, bool hasAction) {
  std::lock_guard<std::mutex> g(g_reasonMutex);
  // Each call replaces the previous reason and flag, so the last one noted before the report is
  // the one printed.
  g_reason = reason;
  g_reasonHasAction = hasAction;
}

// An empty reason counts as none, and FailureLine then falls back to the table meaning.
void ClearFailureReason() { NoteFailureReason(std::string()); }

std::string FailureLine(int32_t code) {
  std::string reason;
  bool hasAction = false;
  {
    std::lock_guard<std::mutex> g(g_reasonMutex);
    reason = g_reason;
    hasAction = g_reasonHasAction;
  }
  const RunCodeHelp* help = FindRunCode(code);
  // With no reason noted, the table meaning is used; for a code outside the table, the generic
  // "the run failed".
  if (reason.empty()) reason = help != nullptr ? help->meaning : "the run failed";
  std::string line = "tarnel: error " + std::to_string(core::ExitCodeFromLastError(code));
  const std::string text = RunCodeText(code);
  if (!text.empty()) line += " \"" + text + "\"";
  line += ": " + reason;
  // The table action is added only when the reason brought none. For example, 41511 with nothing
  // noted ends in ": no device answered: check the plug, the VID/PID list and the udev rule".
  if (!hasAction && help != nullptr) line += std::string(": ") + help->action;
  return line;
}

void ReportRunFailure(bool toLog) {
  const int32_t code = core::LastErrorCode();
  // A device the user may not open: the command line keeps the notice for
  // here, where it is the reason of a run that found no device, or said
  // after a run that went on with another device.
  const std::string notice = core::TakeDeviceNotice();
  // The device notice is folded into the report only in command-line mode.
  if (!notice.empty() && core::CommandLineMode()) {
    bool noted = false;
    {
      std::lock_guard<std::mutex> g(g_reasonMutex);
      noted = !g_reason.empty();
    }
    // The notice stands alone on standard error when the run has no code or already has a reason.
    // Otherwise it becomes the reason, marked as carrying its own action so no table action
    // follows it.
    if (code == 0 || noted) {
      std::fprintf(stderr, "%s\n", notice.c_str());
    } else {
      NoteFailureReason(notice, true);
    }
  }
  // A run whose last code is zero prints no failure line, though any notice above may still be
  // printed.
  if (code != 0) {
    const std::string line = FailureLine(code);
    std::fprintf(stderr, "%s\n", line.c_str());
    // Flushed at once so the line reaches the terminal ahead of anything written after it.
    std::fflush(stderr);
    if (toLog) {
      diag::TraceScope scope("CTarnelApp::ExitInstance");
      diag::TraceLine(scope, "%s\n", line.c_str());
    }
  }
  // Cleared on every path, failure or not, so a later report never reuses this run's reason.
  ClearFailureReason();
}

}  // namespace app
