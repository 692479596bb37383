// The OTP password dialog.
#include "window/password_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "window/dialog_message_box.h"
#include "platform/message_box.h"

namespace app {

namespace {
constexpr int kEditId = 1137;
}

// The edit is created with the dialog as its Qt parent, so it is deleted with the dialog; Edit()
// and Password() depend on it existing for the dialog's whole life.
CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this)) {
  setWindowTitle(QString::fromUtf8(kPasswordCaption));
  setObjectName("dialog3031");
  edit_->setObjectName(QString("control%1").arg(kEditId));
  // Masked: a second programming of OTP is guarded by this text.
  edit_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
}

std::string CPasswordDlg::Password() const { return edit_->text().toStdString(); }

bool AskOtpPassword(QWidget* parent, const std::string& expected) {
  CPasswordDlg dlg(parent);
  const bool ok = dlg.exec() == QDialog::Accepted;
  // The text is read even after Cancel and the field is then cleared. The comparison is exact byte
  // equality of the UTF-8 text, so letter case matters.
  const std::string typed = dlg.Password();
  dlg.Edit()->clear();
  if (ok && typed == expected) return true;
  // A wrong password confirmed with OK gets kPasswordWrong. Cancel or closing the dialog gets
  // kPasswordCancelled, whatever was typed.
  ShowDialogMessageBox(ok ? kPasswordWrong : kPasswordCancelled, "Tarnel", platform::MB_OK);
  return false;
}

}  // namespace app
