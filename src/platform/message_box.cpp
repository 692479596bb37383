/*
 * A console message box, plus the process-wide slot that holds the current box. ButtonsOf maps the
 * low four type bits to buttons, and DefaultIndex picks one of them from the default-button bits;
 * DefaultAnswer and ConsoleMessageBox both use these two. CurrentMessageBox and ShowMessageBox
 * create a ConsoleMessageBox on first use, and SetMessageBox swaps the slot under the same mutex.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include <cctype>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Button {
  int id;
  const char* label;  // the letter in brackets is the key that picks it
};

// Button codes with no case, such as 0x6 and above, fall back to a single OK button.
std::vector<Button> ButtonsOf(uint32_t type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, "[O]K"}, {IDCANCEL, "[C]ancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "[A]bort"}, {IDRETRY, "[R]etry"}, {IDIGNORE, "[I]gnore"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "[Y]es"}, {IDNO, "[N]o"}, {IDCANCEL, "[C]ancel"}};
    case MB_YESNO:
      return {{IDYES, "[Y]es"}, {IDNO, "[N]o"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "[R]etry"}, {IDCANCEL, "[C]ancel"}};
    default:
      return {{IDOK, "[O]K"}};
  }
}

size_t DefaultIndex(uint32_t type, size_t count) {
  // Example: MB_DEFBUTTON3 (0x200) shifted right by 8 gives index 2. MB_YESNO has only two
  // buttons, so index 0, Yes, is used instead.
  size_t index = (type & MB_DEFMASK) >> 8;
  return index < count ? index : 0;
}

std::mutex g_boxMutex;
std::shared_ptr<MessageBoxUi> g_box;

}  // namespace

int DefaultAnswer(uint32_t type) {
  std::vector<Button> buttons = ButtonsOf(type);
  return buttons[DefaultIndex(type, buttons.size())].id;
}

ConsoleMessageBox::ConsoleMessageBox(std::FILE* in, std::FILE* err, int interactive)
    : in_(in ? in : stdin), err_(err ? err : stderr), interactive_(interactive) {}

int ConsoleMessageBox::Show(const std::string& text, const std::string& caption, uint32_t type) {
  std::vector<Button> buttons = ButtonsOf(type);
  const Button& def = buttons[DefaultIndex(type, buttons.size())];
  std::fprintf(err_, "%s: %s\n", caption.c_str(), text.c_str());
  bool ask = interactive_ < 0 ? isatty(fileno(in_)) != 0 : interactive_ != 0;
  // A single button leaves nothing to choose, so the box returns at once without reading input.
  if (!ask || buttons.size() == 1) {
    std::fflush(err_);
    return def.id;
  }
  for (;;) {
    for (size_t i = 0; i < buttons.size(); ++i) std::fprintf(err_, "%s%s", i ? " / " : "", buttons[i].label);
    std::fprintf(err_, " (default %s)? ", def.label);
    std::fflush(err_);
    char line[64];
    // Only the first non-space character of the line counts, upper-cased. A blank line or end of
    // input takes the default, and a letter that no button has repeats the prompt.
    if (!std::fgets(line, sizeof line, in_)) return def.id;
    char key = 0;
    for (char c : line) {
      if (c == '\0') break;
      if (!std::isspace(static_cast<unsigned char>(c))) {
        key = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      }
    }
    if (key == 0) return def.id;
    for (const Button& b : buttons) {
      // label[1] is the letter after the opening bracket, for example 'Y' in "[Y]es".
      if (b.label[1] == key) return b.id;
    }
  }
}

MessageBoxUi& CurrentMessageBox() {
  std::lock_guard<std::mutex> g(g_boxMutex);
  if (!g_box) g_box = std::make_shared<ConsoleMessageBox>();
  return *g_box;
}

std::shared_ptr<MessageBoxUi> SetMessageBox(std::shared_ptr<MessageBoxUi> ui) {
  std::lock_guard<std::mutex> g(g_boxMutex);
  std::shared_ptr<MessageBoxUi> previous = std::move(g_box);
  g_box = std::move(ui);
  return previous;
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type) {
  std::shared_ptr<MessageBoxUi> ui;
  {
    std::lock_guard<std::mutex> g(g_boxMutex);
    if (!g_box) g_box = std::make_shared<ConsoleMessageBox>();
    ui = g_box;  // kept alive while the box is up, even if replaced meanwhile
  }
  return ui->Show(text, caption, type);
}

}  // namespace platform
