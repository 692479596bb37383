// Start-up of the tool: chooses the run mode and returns the process exit code.
#pragma once

namespace app {

int RunTarnel(int argc, char** argv);

}  // namespace app
