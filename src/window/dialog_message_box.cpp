// Message boxes as Qt dialogs.
#include "window/dialog_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <utility>
#include <vector>

namespace app {

namespace {

// One button of a box: its Qt role, its label (an "&" marks the mnemonic letter) and the answer
// code returned when it is clicked.
struct ButtonChoice {
  QMessageBox::ButtonRole role;
  const char* text;
  int answer;
};

// The order of the returned list is the order of the buttons and the index the default-button bits
// count in. Any type not listed gets a single OK button.
std::vector<ButtonChoice> ButtonsOf(uint32_t type) {
  using R = QMessageBox::ButtonRole;
  switch (type & platform::MB_TYPEMASK) {
    case platform::MB_OKCANCEL:
      return {{R::AcceptRole, "OK", platform::IDOK}, {R::RejectRole, "Cancel", platform::IDCANCEL}};
    case platform::MB_ABORTRETRYIGNORE:
      return {{R::RejectRole, "&Abort", platform::IDABORT},
              {R::AcceptRole, "&Retry", platform::IDRETRY},
              {R::ActionRole, "&Ignore", platform::IDIGNORE}};
    case platform::MB_YESNOCANCEL:
      return {{R::YesRole, "&Yes", platform::IDYES},
              {R::NoRole, "&No", platform::IDNO},
              {R::RejectRole, "Cancel", platform::IDCANCEL}};
    case platform::MB_YESNO:
      return {{R::YesRole, "&Yes", platform::IDYES}, {R::NoRole, "&No", platform::IDNO}};
    case platform::MB_RETRYCANCEL:
      return {{R::AcceptRole, "&Retry", platform::IDRETRY}, {R::RejectRole, "Cancel", platform::IDCANCEL}};
    default:
      return {{R::AcceptRole, "OK", platform::IDOK}};
  }
}

QMessageBox::Icon IconOf(uint32_t type) {
  // Icon bits that match none of the listed cases give no icon.
  switch (type & platform::MB_ICONMASK) {
    case platform::MB_ICONERROR:
      return QMessageBox::Critical;
    case platform::MB_ICONQUESTION:
      return QMessageBox::Question;
    case platform::MB_ICONWARNING:
      return QMessageBox::Warning;
    case platform::MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int ShowDialogMessageBox(const std::string& text, const std::string& caption, uint32_t type) {
  QMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text));
  const std::vector<ButtonChoice> choices = ButtonsOf(type);
  std::vector<std::pair<QAbstractButton*, int>> buttons;
  for (const ButtonChoice& c : choices) buttons.emplace_back(box.addButton(QString::fromUtf8(c.text), c.role), c.answer);
  // The default button number sits in the bits of MB_DEFMASK from bit 8 up. Example: a shifted
  // value of 1 on a Yes/No box picks No; a number past the last button falls back to the first.
  const size_t def = (type & platform::MB_DEFMASK) >> 8;
  const size_t defIndex = def < buttons.size() ? def : 0;
  box.setDefaultButton(static_cast<QPushButton*>(buttons[defIndex].first));
  // Closing the box with the window's close box gives the default answer.
  box.setEscapeButton(buttons.size() == 1 ? buttons[0].first : nullptr);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& b : buttons)
    if (b.first == clicked) return b.second;
  // Reached when the box closed without any of its own buttons being clicked.
  return platform::DefaultAnswer(type);
}

int CDialogMessageBox::Show(const std::string& text, const std::string& caption, uint32_t type) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object nothing is shown and the default answer is returned.
  if (app == nullptr) return platform::DefaultAnswer(type);
  if (QThread::currentThread() == app->thread()) return ShowDialogMessageBox(text, caption, type);
  int answer = platform::DefaultAnswer(type);
  // From another thread the box runs on the application's thread. BlockingQueuedConnection holds
  // the caller until the lambda has run, and the capture of `answer` and the arguments by
  // reference relies on that.
  QMetaObject::invokeMethod(
      app, [&] { answer = ShowDialogMessageBox(text, caption, type); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace app
