/*
 * Runs the sign-in dialog. Execute builds the form, fills in a known login and reason, and shows
 * it modally. Each click authenticates the login and password off the GUI thread. For an account
 * with authenticator codes, the first successful click switches to the code step. The next click
 * authenticates again and then checks the code before CompleteSignIn finishes the sign-in. After
 * failed attempts, a per-login wait is enforced by ShowSignInWait, which the timer, every edit of
 * the login and every unfinished click call. FWaiting records whether that wait is on screen, so
 * the button and status are restored once when it ends.
 */
#include "windows/frmRestoreLogin.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "account/SignInAttempts.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "drive/uFirebaseAccountAuth.h"
#include "windows/BackgroundWork.h"
#include "windows/FormStyle.h"

namespace kelvo {

namespace {

QLabel* PlacedLabel(QWidget* Parent, const char* Text, int Left, int Top, int Width, int Height) {
  auto* L = new QLabel(QString::fromUtf8(Text), Parent);
  L->setGeometry(Left, Top, Width, Height);
  return L;
}

QLineEdit* PlacedEdit(QWidget* Parent, int Left, int Top, int Width, int Height) {
  auto* E = new QLineEdit(Parent);
  E->setGeometry(Left, Top, Width, Height);
  return E;
}

}  // namespace

bool TRestoreLoginForm::Execute(std::shared_ptr<IDialogs> Dialogs, const std::string& Login,
                                const std::string& Reason) {
  TRestoreLoginForm Form(nullptr, std::move(Dialogs));
  Form.Prefill(Login, Reason);
  // True only through accept(), which only a completed sign-in in LoginButtonClick calls. Cancel
  // and the close box both give false.
  return Form.exec() == QDialog::Accepted;
}

void TRestoreLoginForm::Prefill(const std::string& Login, const std::string& Reason) {
  if (!Login.empty()) {
    FUserEdit->setText(QString::fromStdString(Login));
    // With the login already known, the cursor goes straight to the password.
    FPassEdit->setFocus();
  }
  if (!Reason.empty()) SetStatus(Reason, true);
}

TRestoreLoginForm::TRestoreLoginForm(QWidget* Owner, std::shared_ptr<IDialogs> Dialogs)
    : QDialog(Owner), FDialogs(Dialogs ? std::move(Dialogs) : std::make_shared<TQtDialogs>()) {
  BuildLayout();
}

void TRestoreLoginForm::BuildLayout() {
  setWindowTitle("Kelvo Geri Yukleme - Hesap Girisi");
  // 460 x 400 outside; the frame and title bar take 16 x 39 of it.
  setFixedSize(444, 361);
  // Takes the help button out of the title bar, leaving only the usual window buttons.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  SetFormAppearance(this, QColor(0xF8, 0xF5, 0xF3));
  CentreOnScreen(this);

  FHeaderPanel = MakePanel(this, QColor(0x22, 0x2F, 0x3E));
  FHeaderPanel->setGeometry(0, 0, width(), 78);
  FTitleLabel = MakeLabel(FHeaderPanel, "Hesap Girisi", 20, 14, SemiboldFont(22), Qt::white);
  FSubtitleLabel = MakeLabel(FHeaderPanel, "Geri yukleme icin Kelvo hesabinizla giris yapin.", 22, 46, UiFont(13),
                             QColor(0xD1, 0xD8, 0xE1));

  FUserLabel = PlacedLabel(this, "Kullanici adi / e-posta:", 28, 98, 380, 20);
  FUserEdit = PlacedEdit(this, 28, 120, 390, 26);
  FPassLabel = PlacedLabel(this, "Sifre:", 28, 156, 380, 20);
  FPassEdit = PlacedEdit(this, 28, 178, 390, 26);
  MaskWithStars(FPassEdit);

  FTotpPanel = MakePanel(this, QColor());
  FTotpPanel->setGeometry(20, 212, 406, 66);
  FTotpLabel = PlacedLabel(FTotpPanel, "Google Authenticator kodu (6 hane):", 8, 4, 390, 20);
  FTotpLabel->setFont(BoldFont(13));
  FTotpEdit = PlacedEdit(FTotpPanel, 8, 26, 160, 26);
  FTotpEdit->setMaxLength(6);
  // Accepts only digits, at most six. An empty or partial code can still be typed and is checked
  // on the next click.
  FTotpEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), FTotpEdit));
  FTotpEdit->setFont(UiFont(16));
  // Stays hidden until ShowTotpStep shows it for an account that needs a code.
  FTotpPanel->hide();

  FStatusLabel = new TFittedLabel(this);
  FStatusLabel->setGeometry(28, 284, 390, 36);
  FStatusLabel->setWordWrap(true);

  FLoginButton = new QPushButton("Giris Yap", this);
  FLoginButton->setGeometry(198, 322, 130, 34);
  FLoginButton->setFont(BoldFont(13));
  FLoginButton->setDefault(true);
  FCancelButton = new QPushButton("Vazgec", this);
  FCancelButton->setGeometry(338, 322, 80, 34);
  NameControls({KELVO_CONTROL(FHeaderPanel), KELVO_CONTROL(FTitleLabel), KELVO_CONTROL(FSubtitleLabel),
                KELVO_CONTROL(FUserLabel), KELVO_CONTROL(FUserEdit), KELVO_CONTROL(FPassLabel),
                KELVO_CONTROL(FPassEdit), KELVO_CONTROL(FTotpPanel), KELVO_CONTROL(FTotpLabel),
                KELVO_CONTROL(FTotpEdit), KELVO_CONTROL(FStatusLabel), KELVO_CONTROL(FLoginButton),
                KELVO_CONTROL(FCancelButton)});

  // Often enough that the countdown never skips a second; the time left comes from the program clock.
  FWaitTimer = new QTimer(this);
  FWaitTimer->setObjectName("FWaitTimer");
  FWaitTimer->setInterval(250);
  connect(FWaitTimer, &QTimer::timeout, this, [this] { ShowSignInWait(); });
  // The wait belongs to one login: another may be checked at once.
  connect(FUserEdit, &QLineEdit::textChanged, this, [this] { ShowSignInWait(); });

  // Lets eventFilter see the keys pressed in the three edits.
  for (QLineEdit* Edit : {FUserEdit, FPassEdit, FTotpEdit}) Edit->installEventFilter(this);
  connect(FLoginButton, &QPushButton::clicked, this, [this] { LoginButtonClick(); });
  connect(FCancelButton, &QPushButton::clicked, this, [this] { reject(); });
}

bool TRestoreLoginForm::eventFilter(QObject* Watched, QEvent* Event) {
  // Enter in any of the three fields is the sign-in button; the key goes no further.
  if (Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      // While the button is disabled (during a wait or a running sign-in), Enter does nothing, yet
      // the key is still consumed.
      if (FLoginButton->isEnabled()) LoginButtonClick();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TRestoreLoginForm::SetStatus(const std::string& Text, bool IsError) {
  SetTextColour(FStatusLabel, IsError ? ErrorColour() : SuccessColour());
  FStatusLabel->setText(QString::fromStdString(Text));
  // Visible before the network calls that follow block the window.
  FStatusLabel->repaint();
}

void TRestoreLoginForm::ShowTotpStep() {
  // Makes the next click verify a code instead of showing this step again. Login and password are
  // locked, so the code is checked for the same account that passed.
  FTotpRequired = true;
  FTotpPanel->show();
  FUserEdit->setEnabled(false);
  FPassEdit->setEnabled(false);
  FLoginButton->setText("Dogrula");
  FTotpEdit->setFocus();
  SetStatus("Bu hesapta Google Authenticator aktif. Uygulamadaki 6 haneli kodu girin.", false);
}

void TRestoreLoginForm::LoginButtonClick() {
  // Set only at the very end of the handler. A failure, a return or an exception leaves it false,
  // the dialog stays open and the wait is checked.
  bool Completed = false;
  RunHandler(*FDialogs, this, [&] {
    const TBusyButton Busy(FLoginButton);
    SetStatus("Hesap dogrulaniyor...", false);
    const std::string Login = Trim(FUserEdit->text().toStdString());
    const std::string Password = FPassEdit->text().toStdString();
    TFirebaseManagedAccount Account;
    TAccountAuthResult Result;
    // Account and Result are filled off the GUI thread and read only after the call returns.
    RunOffGuiThread([&] { AuthenticateSignInAttempt(Login, Password, Account, Result); });
    if (!Result.Success) {
      SetStatus(Result.MessageText, true);
      return;
    }
    if (IsTotpEnabled(Account)) {
      // First successful click on such an account: the password has passed, but the code is asked
      // for first. The next click authenticates again and then reaches the code check below.
      if (!FTotpRequired) {
        ShowTotpStep();
        return;
      }
      // A wrong or expired code keeps the code step. The box is selected so that the next code
      // replaces it.
      if (!VerifySignInCode(Login, Account, FTotpEdit->text().toStdString())) {
        SetStatus("Dogrulama kodu hatali veya suresi gecmis. Tekrar deneyin.", true);
        FTotpEdit->selectAll();
        FTotpEdit->setFocus();
        return;
      }
    }
    SetStatus("Giris basarili, hesap bilgileri hazirlaniyor...", false);
    // Uses the Result of the authentication above to finish the sign-in, again off the GUI thread.
    RunOffGuiThread([&] { CompleteSignIn(Login, Password, Result); });
    LogInfoFmt("Geri yukleme uygulamasi hesap girisi: %s", Login);
    Completed = true;
  });
  // Checking after each unfinished click means a failure that started a wait for this login
  // disables the button at once.
  if (Completed)
    accept();
  else
    ShowSignInWait();
}

void TRestoreLoginForm::ShowSignInWait() {
  const auto Left = SignInWaitLeft(Trim(FUserEdit->text().toStdString()));
  // A wait remains: the countdown is shown as an error, the button is disabled and the timer is
  // started if it is not already running.
  if (Left.count() > 0) {
    FWaiting = true;
    SetStatus(SignInWaitMessage(Left), true);
    FLoginButton->setEnabled(false);
    if (!FWaitTimer->isActive()) FWaitTimer->start();
    return;
  }
  // No wait remains. The timer stops, and only if a wait was on screen are the button and status
  // restored. Otherwise a status such as a sign-in error stays.
  FWaitTimer->stop();
  if (!FWaiting) return;
  FWaiting = false;
  FLoginButton->setEnabled(true);
  FStatusLabel->clear();
}

}  // namespace kelvo
