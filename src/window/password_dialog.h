// The OTP password dialog (template 3031): one edit field and OK/Cancel. The
// typed characters are masked and the text is never logged.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <string>

namespace app {

inline constexpr const char* kPasswordCaption = "请輸入密碼才能進行二次燒錄";
inline constexpr const char* kPasswordWrong = "密碼輸入錯誤.(請注意大小字母會有差異)";
inline constexpr const char* kPasswordCancelled = "請輸入正確密碼才可進行二次烧录";

class CPasswordDlg final : public QDialog {
 public:
  explicit CPasswordDlg(QWidget* parent = nullptr);
  std::string Password() const;
  QLineEdit* Edit() { return edit_; }

 private:
  QLineEdit* edit_;
};

// Asks for the password and compares it with the setting (exact, case
// sensitive). On a wrong or cancelled entry shows the matching message and
// returns false.
bool AskOtpPassword(QWidget* parent, const std::string& expected);

}  // namespace app
