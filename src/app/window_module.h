// The operator window lives in a module of its own (Qt Widgets and ALSA), so
// that a command-line run loads neither. Start-up loads it only for window
// mode.
#pragma once

#include <string>
#include <vector>

namespace app {

// File name of the window module.
inline constexpr const char* kWindowModuleFile = "tarnel-window.so";
// The module's entry point: runs the window until it closes (extern "C",
// type WindowModuleEntry).
inline constexpr const char* kWindowModuleEntry = "tarnel_window_main";
using WindowModuleEntry = void (*)();

// Where the module is looked for, in order: beside the executable (a build
// tree, or a station folder, where tarnel-station puts it beside the tool),
// the library folder of an installation as seen from the executable's
// folder (an installed tool, whatever prefix it was installed under), and the
// library folder of the installation the tool was configured for. None of
// them comes from the environment.
std::vector<std::string> WindowModuleCandidates();

// The window front end of start-up: loads the module and runs its entry.
// When it cannot be loaded, writes the loader's reason to standard error and
// sets LastErrorCode to "Not Support!" (the process ends with a non-zero code).
void RunWindowModule();

}  // namespace app
