// The message box of the window front end: platform message boxes shown as
// Qt dialogs on the window thread. Flows on the worker thread that ask the
// operator wait for the answer; the window thread never waits for them.
#pragma once

#include <string>

#include "platform/message_box.h"

namespace app {

class CDialogMessageBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string& text, const std::string& caption, uint32_t type) override;
};

// Shows the box on the calling thread, which must be the window thread.
int ShowDialogMessageBox(const std::string& text, const std::string& caption, uint32_t type);

}  // namespace app
