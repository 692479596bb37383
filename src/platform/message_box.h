// The message box the flows and front ends ask the operator through: text,
// caption, buttons, icon and default button in, the button chosen out, with
// the platform's values. The command line answers on the terminal; the
// window installs its dialog implementation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

// Buttons (low four bits of the type).
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_TYPEMASK = 0xF;
// Icons.
inline constexpr uint32_t MB_ICONHAND = 0x10;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONSTOP = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONASTERISK = 0x40;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_ICONMASK = 0xF0;
// Default button.
inline constexpr uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_DEFBUTTON4 = 0x300;
inline constexpr uint32_t MB_DEFMASK = 0xF00;
// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The answer a box of this type gives when nobody chooses: its default
// button (a default past the last button falls back to the first).
int DefaultAnswer(uint32_t type);

class MessageBoxUi {
 public:
  virtual ~MessageBoxUi() = default;
  // Shows the box and returns one of the ID* answers.
  virtual int Show(const std::string& text, const std::string& caption, uint32_t type) = 0;
};

// Prints caption and text on the error stream; when the input stream is a
// terminal it asks for a button there (an empty answer or end of input
// takes the default), otherwise it takes the default button at once.
class ConsoleMessageBox final : public MessageBoxUi {
 public:
  // Streams given for tests; by default standard input and standard error.
  explicit ConsoleMessageBox(std::FILE* in = nullptr, std::FILE* err = nullptr, int interactive = -1);
  int Show(const std::string& text, const std::string& caption, uint32_t type) override;

 private:
  std::FILE* in_;
  std::FILE* err_;
  int interactive_;  // -1: ask isatty on the input stream
};

// The process-wide message box (a ConsoleMessageBox until replaced).
MessageBoxUi& CurrentMessageBox();
// Installs a message box for the whole process (null: the console one) and
// returns the previous one.
std::shared_ptr<MessageBoxUi> SetMessageBox(std::shared_ptr<MessageBoxUi> ui);

// Shows a box through the current implementation.
int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type);

class ScopedMessageBox {
 public:
  explicit ScopedMessageBox(std::shared_ptr<MessageBoxUi> ui) : previous_(SetMessageBox(std::move(ui))) {}
  ~ScopedMessageBox() { SetMessageBox(std::move(previous_)); }
  ScopedMessageBox(const ScopedMessageBox&) = delete;
  ScopedMessageBox& operator=(const ScopedMessageBox&) = delete;

 private:
  std::shared_ptr<MessageBoxUi> previous_;
};

}  // namespace platform
