// Where a unit's serial number comes from, for both front ends: the text the
// operator typed or scanned (the window's field, the command line's -sn
// value), or the generator of "Tarnel Config". The generator hands out
// prefix + fixed-width counter; a number is spent only once a unit's storage
// may have changed, and the next value is written to config.ini at once.
// No window code here.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// Keys of "Tarnel Config".
inline constexpr const char* kSnSource = "SN Source";  // 0 typed or scanned, 1 generator
inline constexpr const char* kSnPrefix = "SN Prefix";  // text put in front of the counter
inline constexpr const char* kSnRadix = "SN Radix";    // 10 or 16
inline constexpr const char* kSnWidth = "SN Width";    // counter digits, zero-padded (default 6)
inline constexpr const char* kSnNext = "SN Next";      // next counter value, in the counter's radix (default 1)
inline constexpr const char* kSnStep = "SN Step";      // increment per unit (default 1)
inline constexpr const char* kSnLast = "SN Last";      // last value handed out (default: the width's highest)

// The status a job is refused with when no serial number can be had.
inline constexpr int32_t kCodeSaveSnFail = 41713;

enum class SerialOrigin { None, Given, Generator };

struct SerialChoice {
  bool ok = false;
  std::string serial;                      // the unit's serial (empty when SaveSN is off and none was given)
  SerialOrigin origin = SerialOrigin::None;
  std::string message;                     // why there is none (ok false)
};

// True when the settings ask for serial numbers (SaveSN).
bool SerialNumbersOn();
// True when the generator is the source.
bool GeneratorOn();

// The serial for the next job. `given` is what the operator or the command
// line supplied (empty: none). With SaveSN off the given text is passed on
// unchecked and nothing is required. With SaveSN on: a given text wins, else
// the generator's next number; the serial must be storable (length,
// characters), or the choice fails.
SerialChoice ChooseSerial(const std::string& given);

// The generator's next serial without taking it; false with the reason
// (settings out of range, range used up).
bool PeekGenerated(std::string& serial, std::string& message);

// A unit received `choice.serial` and its storage may have changed (passed,
// or failed after the download began): a generated number is spent, the
// next value moves on by the step and config.ini is rewritten. False when
// config.ini could not be written (the number stays spent in memory).
bool SpendSerial(const SerialChoice& choice);

}  // namespace app
