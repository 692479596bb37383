// Where a unit's serial number comes from, for both front ends: the text the
// operator typed or scanned (the window's field, the command line's -sn
// value), or the generator of "Tarnel Config". The generator hands out
// prefix + fixed-width counter. A generated number is issued before the job
// that may change the unit's storage: a line in the serial journal, synced,
// then SN Next moved on in config.ini; its outcome is journaled after the
// job, and a number whose unit was never touched goes back.
// No window code here.
#pragma once

#include <cstdint>
#include <string>

#include "app/serial_journal.h"

namespace app {

// Keys of "Tarnel Config".
inline constexpr const char* kSnSource = "SN Source";  // 0 typed or scanned, 1 generator
inline constexpr const char* kSnPrefix = "SN Prefix";  // text put in front of the counter
inline constexpr const char* kSnRadix = "SN Radix";    // 10 or 16
inline constexpr const char* kSnWidth = "SN Width";    // counter digits, zero-padded (default 6)
inline constexpr const char* kSnNext = "SN Next";      // next counter value, in the counter's radix (default 1)
inline constexpr const char* kSnStep = "SN Step";      // increment per unit (default 1)
inline constexpr const char* kSnLast = "SN Last";      // last value handed out (default: the width's highest)
// A sequence file several stations share: its section "SN Pool" holds the
// counter keys above (SN Prefix to SN Last) instead of config.ini, and its
// journal lies beside it ("<file>.journal"). Relative to the program folder.
inline constexpr const char* kSnPool = "SN Pool";

enum class SerialOrigin { None, Given, Generator };

struct SerialChoice {
  bool ok = false;
  std::string serial;                      // the unit's serial (empty when SaveSN is off and none was given)
  SerialOrigin origin = SerialOrigin::None;
  std::string message;                     // why there is none (ok false)
  bool issued = false;                     // journaled as pending, outcome not yet known
};

// True when the settings ask for serial numbers (SaveSN).
bool SerialNumbersOn();
// True when the generator is the source.
bool GeneratorOn();

// The serial for the next job. `given` is what the operator or the command
// line supplied (empty: none). With SaveSN off nothing is required and a
// given text is refused (the unit would not hold it, its record would name
// it). With SaveSN on: a given text wins, else
// the generator's next number; the serial must be storable (length,
// characters), or the choice fails.
SerialChoice ChooseSerial(const std::string& given);

// The generator's next serial without taking it; false with the reason
// (settings out of range, range used up).
bool PeekGenerated(std::string& serial, std::string& message);

// Issues a generated serial before the job that may change the unit's
// storage: the number after SN Next and after every number in the journal
// is appended to the journal (with the unit's port) and synced, then SN
// Next moves on in config.ini. May change `choice.serial` (the journal knew
// of later numbers). False, with `choice.message`, when no number can be
// issued: the range is used up, the settings could not be read completely
// or may not be written back, or the journal cannot be written. Serials of
// other origins pass untouched.
bool IssueSerial(SerialChoice& choice, uint32_t port);
// Journals the outcome of an issued number. Unused (the storage was never
// touched) gives the number back when no later one was issued meanwhile.
void SettleSerial(SerialChoice& choice, SerialOutcome outcome);
// Start-up of a station whose instance lock is held: numbers its earlier
// runs left pending died with them. Returns how many.
int MarkDiedSerials();
// Kept for the window's reports: the runner of the job issues and settles
// the number, so nothing is left to do here. Always true.
bool SpendSerial(const SerialChoice& choice);

// The journal (beside config.ini, or beside the shared sequence file), and
// the station's name in its lines (the program directory as the file system
// resolves it).
std::string JournalPath();
std::string StationName();

}  // namespace app
