// The one programmer of the process: the factory that builds the leaf for the
// storage kind and carries the previous programmer's state over, and its
// accessor.
#pragma once

#include <memory>
#include <string>

#include "flows/otp_flow.h"

namespace flows {

// A programmer slot: the current programmer and the save area its
// successor continues from. The process has one (below); a slot of its own
// gives a test a programmer history of its own.
class ProgrammerSlot {
 public:
  ProgrammerSlot();
  ~ProgrammerSlot();
  ProgrammerSlot(const ProgrammerSlot&) = delete;
  ProgrammerSlot& operator=(const ProgrammerSlot&) = delete;

  // Saves the current programmer's state, destroys it and builds the leaf
  // for `kind` and `bus` (none for a combination without a driver), which
  // continues from the saved state.
  CDevFlow* Rebuild(uint32_t kind, uint32_t bus);
  CDevFlow* Current() const { return programmer_.get(); }
  // Destroys the programmer and empties the save area.
  void Reset();

 private:
  // What a rebuilt programmer continues with: everything from the
  // configuration layer on except the buffers.
  struct SaveArea {
    bool valid = false;
    MpFlowState flow;
    DevFlowState selection;
    std::string otpUsageText;
    ImageRecord image;
  };

  std::unique_ptr<CDevFlow> programmer_;
  SaveArea saved_;
};

// Rebuilds the programmer for the current storage kind and bus type (no
// programmer for a combination without a driver); clears the last error.
CDevFlow* DEV_CreateProgrammer();
// The current programmer, or null.
CDevFlow* CurrentProgrammer();
// Destroys the programmer and empties the save area (exit, tests).
void ResetProgrammer();

}  // namespace flows
