// Window mode: the Qt application object and the modal main window.
#include "window/window_mode.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "window/main_window.h"
#include "app/run_codes.h"
#include "core/status.h"

namespace app {

namespace {

// QApplication keeps references to its arguments for its whole life.
int g_argc = 1;
char g_name[] = "tarnel";
char* g_argv[] = {g_name, nullptr};

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool DisplayAvailable() { return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

int RunWindowMode() {
  if (QApplication::instance() == nullptr && !DisplayAvailable()) {
    std::fputs("tarnel: cannot open the window: no display (DISPLAY or WAYLAND_DISPLAY is not set); "
               "give command-line arguments to run without a window\n",
               stderr);
    core::SetLastErrorCode(core::status::kNotSupport);
    return 1;
  }
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) {
    own = std::make_unique<QApplication>(g_argc, g_argv);
  }
  {
    CMiravel_AllInOne_MoxproxyDlg dlg;
    dlg.OnInitDialog();
    dlg.exec();
  }
  return 0;
}

}  // namespace app
