// The one programmer of the process: the factory that builds the leaf for the
// storage kind and carries the previous programmer's state over, and its
// accessor.
#pragma once

#include "flows/otp_flow.h"

namespace flows {

// Rebuilds the programmer for the current storage kind and bus type (no
// programmer for a combination without a driver); clears the last error.
CDevFlow* DEV_CreateProgrammer();
// The current programmer, or null.
CDevFlow* CurrentProgrammer();
// Destroys the programmer and empties the save area (exit, tests).
void ResetProgrammer();

}  // namespace flows
