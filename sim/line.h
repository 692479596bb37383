// Where a production line stands (a line socket, sim::LineSetup), and the
// file in the state folder that carries it from one run of the tool to the
// next, "Device<N>.line":
//
//   [Line]
//   Unit=3             the unit in the socket, or the last one taken out
//   InSocket=1         1: that unit is in the socket; 0: it was taken out
//   Since=81234567     the host's CLOCK_MONOTONIC in ms when that unit's
//                      countdown (InSocket=1) or the gap after it (0) started
//   Changed=1          a run of the tool has changed that unit
//
// The host's monotonic time is one time base for every process of the
// machine, so a run started later knows how far the line has moved meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bench.h"

namespace sim {

struct LinePosition {
  uint32_t unit = 1;
  bool inSocket = true;
  int64_t sinceHostMs = 0;
  bool changed = false;  // some run of the tool changed the unit

  // Every unit up to `unit` has arrived; those before it have left.
  uint32_t UnitsDone() const { return inSocket ? unit - 1 : unit; }
};

// The host's CLOCK_MONOTONIC. Not the process clock: a virtual clock is
// private to its process, and these times are compared across processes.
uint64_t HostMonotonicNs();
int64_t HostMonotonicMs();

// The line moved on to `nowHostMs`: units whose countdown ran out are taken
// out, the next arrive after their gap. `remainingMs` is what is left of the
// countdown or gap it stands in (more than a whole one when it starts after
// `nowHostMs`); false when the last unit is out and the socket stays empty.
bool AdvanceLine(LinePosition& position, int64_t nowHostMs, const LineSetup& line, int64_t& remainingMs);

// False when the file does not exist; false with `error` naming the file
// when it cannot be read or is not a line file.
bool ReadLineFile(const std::string& path, LinePosition& out, std::string& error);
bool WriteLineFile(const std::string& path, const LinePosition& position, std::string* error);

}  // namespace sim
