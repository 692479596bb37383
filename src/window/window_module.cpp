// Entry point of the window module, looked up by start-up (app/window_module.h).
#include "app/window_module.h"
#include "window/window_mode.h"

extern "C" __attribute__((visibility("default"))) void tarnel_window_main() { app::RunWindowMode(); }

static_assert(sizeof(app::WindowModuleEntry) == sizeof(&tarnel_window_main));
