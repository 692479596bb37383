// Start-up's window mode: runs the operator window modally and returns when
// it has closed.
#pragma once

namespace app {

// True when a display (or an explicit Qt platform such as "offscreen") is
// available to open a window on.
bool DisplayAvailable();

// Shows the main window and returns when it has closed: 0. Without a display
// it writes a clear error to standard error, sets LastErrorCode to "Not
// Support!" (so the process ends with a non-zero code) and returns 1.
int RunWindowMode();

}  // namespace app
