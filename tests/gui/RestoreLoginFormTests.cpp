/*
 * Tests the sign-in window and the start-up sign-in decision against an account directory served
 * by cloudsim. Each window test builds a TRestoreLoginForm with scripted dialogs, fills its
 * fields, clicks or presses keys, and then checks the status label's text and colour, the dialog
 * result, the saved sign-in record and the simulator's request count. PrepareSignIn is driven
 * through callbacks that stand in for the window: each receives the login and the reason to show,
 * and returns whether the user completed sign-in. The saved record depends on the machine identity
 * source, so tests swap that source to make the record unreadable. Several tests reset the module
 * caches so the next step reads the file or the network again.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <filesystem>

#include "../account/CloudFixture.h"
#include "GuiTestSupport.h"
#include "account/uFirebaseAccountStore.h"
#include "account/uFirebaseActiveAccount.h"
#include "account/uTotp.h"
#include "platform/MachineProtection.h"
#include "windows/StartupSequence.h"
#include "windows/frmRestoreLogin.h"

using namespace kelvo;
namespace fs = std::filesystem;

namespace {

// TOTP secret shared by the two-factor account in the database and CurrentCode, so the test can
// compute the code the directory will accept.
constexpr char Secret[] = "JBFHX9CSUMMI2IFV";

// The sign-in window and the start-up decision against a directory served by cloudsim.
class SignInTest : public test::CloudFixture {
 protected:
  std::shared_ptr<test::ScriptedDialogs> Dialogs = std::make_shared<test::ScriptedDialogs>();

  // The saved sign-in sleep becomes a no-op so no test waits in real time. The database holds two
  // accounts: one plain account with an e-mail address, and one with two-factor codes on, whose
  // secret is spliced into the JSON.
  void SetUp() override {
    CloudFixture::SetUp();
    SetSavedSignInSleepForTests([](std::chrono::milliseconds) {});
    Sim.SetDatabase(nlohmann::json::parse(std::string(R"({"Lisanslar":{
      "acme":{"LoginName":"acme","Email":"info@acme.test","Sifre":"acme-1","Musteri":"Acme Ltd"},
      "kodlu":{"LoginName":"kodlu","Sifre":"k-2","Musteri":"Kodlu AS","TwoFactorEnabled":true,
               "TwoFactorSecret":")") + Secret +
                                          R"("}}})"));
  }
  // Computes the code from the fixture's ClockNow rather than wall time, so it stays right after
  // Advance moves the clock.
  std::string CurrentCode() {
    return GenerateTotpCode(
        Secret, std::chrono::duration_cast<std::chrono::seconds>(ClockNow.load().time_since_epoch()).count());
  }
  // Reads the label's WindowText colour; tests expect red for errors and a green for the code-step
  // prompt.
  static QColor StatusColour(TRestoreLoginForm& F) {
    return test::Child<QLabel>(F, "FStatusLabel")->palette().color(QPalette::WindowText);
  }
};

}  // namespace

// The window has a fixed size, so the exact pixel geometry is part of the layout. The code field
// keeps only digits and at most six of them: "12a3-4567" yields 1234567, which is cut to "123456".
TEST_F(SignInTest, LayoutAndFirstStep) {
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  EXPECT_EQ(Form.windowTitle(), "Kelvo Geri Yukleme - Hesap Girisi");
  QLineEdit* Pass = Ui.Edit("FPassEdit");
  EXPECT_EQ(Pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, Pass), '*');
  EXPECT_EQ(Pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Form.minimumSize(), Form.maximumSize()) << "fixed dialog border";
  EXPECT_EQ(Ui.Panel("FHeaderPanel")->height(), 78);
  EXPECT_EQ(Ui.Label("FTitleLabel")->text(), "Hesap Girisi");
  EXPECT_EQ(Ui.Label("FSubtitleLabel")->text(), "Geri yukleme icin Kelvo hesabinizla giris yapin.");
  EXPECT_EQ(Ui.Label("FUserLabel")->text(), "Kullanici adi / e-posta:");
  EXPECT_EQ(Ui.Edit("FUserEdit")->geometry(), QRect(28, 120, 390, 26));
  EXPECT_EQ(Ui.Edit("FPassEdit")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Ui.Button("FLoginButton")->geometry(), QRect(198, 322, 130, 34));
  EXPECT_EQ(Ui.Button("FLoginButton")->text(), "Giris Yap");
  EXPECT_EQ(Ui.Button("FCancelButton")->text(), "Vazgec");
  EXPECT_TRUE(Ui.Button("FLoginButton")->isDefault());
  EXPECT_FALSE(Ui.Panel("FTotpPanel")->isVisible());
  EXPECT_EQ(Ui.Edit("FTotpEdit")->maxLength(), 6);
  QTest::keyClicks(Ui.Edit("FTotpEdit"), "12a3-4567");
  EXPECT_EQ(Ui.Edit("FTotpEdit")->text(), "123456") << "digits only, at most six";
  test::SaveScreenshot(&Form, "sign_in");
}

// With the server stopped, the status label gets the longest real message, over 100 characters.
TEST_F(SignInTest, AConnectionFailureStaysReadableInFull) {
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  Sim.Stop();  // the longest real message: the connection failure with curl's own text
  Ui.Edit("FUserEdit")->setText("acme");
  Ui.Edit("FPassEdit")->setText("acme-1");
  Ui.Button("FLoginButton")->click();
  const QString Message = Ui.Label("FStatusLabel")->text();
  ASSERT_GT(Message.size(), 100) << Message.toStdString();
  Form.grab();  // paints the label
  test::SaveScreenshot(&Form, "sign_in_connection_failure");
  const QFontMetrics Metrics(Ui.Label("FStatusLabel")->font());
  // Measures the height the message needs when word-wrapped in the label's contents rect. A
  // tooltip is expected only when that height exceeds the label, meaning the text is cut.
  const QRect Needed = Metrics.boundingRect(Ui.Label("FStatusLabel")->contentsRect(), Qt::TextWordWrap, Message);
  if (Needed.height() > Ui.Label("FStatusLabel")->height())
    EXPECT_EQ(Ui.Label("FStatusLabel")->toolTip(), Message) << "cut short: the whole text is one hover away";
  else
    EXPECT_TRUE(Ui.Label("FStatusLabel")->toolTip().isEmpty());
  // The whole text can be copied from the label's menu, to be passed on as it is.
  auto* Copy = Ui.Label("FStatusLabel")->findChild<QAction*>("FCopyAction");
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Ui.Label("FStatusLabel")->contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_TRUE(Ui.Label("FStatusLabel")->actions().contains(Copy));
  Copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Message);
  // A short text set after the long one must clear the earlier tooltip once painted.
  Ui.Label("FStatusLabel")->setText("Hatali sifre.");
  Ui.Label("FStatusLabel")->grab();
  EXPECT_TRUE(Ui.Label("FStatusLabel")->toolTip().isEmpty()) << "a text that fits needs no tooltip";
}

// A user name of spaces counts as empty. A password differing only in case is wrong. After each
// failure the window stays open with the button enabled, no busy cursor left and nothing saved.
TEST_F(SignInTest, MissingFieldsAndWrongPasswordKeepTheWindowOpen) {
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  Ui.Edit("FUserEdit")->setText("   ");
  Ui.Button("FLoginButton")->click();
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Kullanici adi/e-posta zorunlu.");
  EXPECT_EQ(StatusColour(Form), QColor(255, 0, 0));
  Ui.Edit("FUserEdit")->setText("acme");
  Ui.Button("FLoginButton")->click();
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Sifre zorunlu.");
  Ui.Edit("FPassEdit")->setText("ACME-1");
  Ui.Button("FLoginButton")->click();
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Hatali sifre.");
  EXPECT_TRUE(Ui.Button("FLoginButton")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_FALSE(HasSavedSignIn());
}

TEST_F(SignInTest, AccountWithoutCodesSignsInWithOneClickAndIsRemembered) {
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  // Leading and trailing spaces are trimmed before lookup and saving, and an e-mail address works
  // as the login.
  Ui.Edit("FUserEdit")->setText("  info@acme.test ");
  Ui.Edit("FPassEdit")->setText("acme-1");
  // Enter in a field is the sign-in button.
  QTest::keyClick(Ui.Edit("FPassEdit"), Qt::Key_Return);
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Giris basarili, hesap bilgileri hazirlaniyor...");
  // Drops the cached record so LoadSavedSignIn reads what was written to disk.
  ResetSavedSignInCacheForTests();
  TSavedSignIn Saved;
  ASSERT_TRUE(LoadSavedSignIn(Saved));
  EXPECT_EQ(Saved.LoginName, "info@acme.test");
  EXPECT_EQ(Saved.Password, "acme-1");
  // The display name comes from the account's customer field in the database.
  EXPECT_EQ(Saved.DisplayName, "Acme Ltd");
}

// Account with codes: the first click only checks the password and switches to the code step. The
// fields lock, the button is renamed and nothing is accepted yet.
TEST_F(SignInTest, AccountWithCodesAsksForTheCodeAndChecksItEveryTime) {
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  Ui.Edit("FUserEdit")->setText("kodlu");
  Ui.Edit("FPassEdit")->setText("k-2");
  Ui.Button("FLoginButton")->click();
  ASSERT_TRUE(Form.TotpRequired());
  EXPECT_TRUE(Ui.Panel("FTotpPanel")->isVisible());
  EXPECT_EQ(Ui.Button("FLoginButton")->text(), "Dogrula");
  EXPECT_FALSE(Ui.Edit("FUserEdit")->isEnabled());
  EXPECT_FALSE(Ui.Edit("FPassEdit")->isEnabled());
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(),
            "Bu hesapta Google Authenticator aktif. Uygulamadaki 6 haneli kodu girin.");
  EXPECT_EQ(StatusColour(Form), QColor(0x22, 0x8B, 0x22));
  EXPECT_NE(Form.result(), QDialog::Accepted);
  test::SaveScreenshot(&Form, "sign_in_code_step");

  const std::string Right = CurrentCode();
  // Picks a wrong code that surely differs from the right one. If the right code is "000000",
  // "111111" is used instead.
  Ui.Edit("FTotpEdit")->setText(Right == "000000" ? "111111" : "000000");
  Ui.Button("FLoginButton")->click();
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Dogrulama kodu hatali veya suresi gecmis. Tekrar deneyin.");
  EXPECT_EQ(StatusColour(Form), QColor(255, 0, 0));
  // After a wrong code the whole code is selected, so typing replaces it.
  EXPECT_EQ(Ui.Edit("FTotpEdit")->selectedText(), Ui.Edit("FTotpEdit")->text());
  EXPECT_FALSE(HasSavedSignIn());

  // Each click checks the password again with a fresh lookup before the code.
  const int64_t Before = Sim.TotalRequests();
  Ui.Edit("FTotpEdit")->setText(QString::fromStdString(Right));
  QTest::keyClick(Ui.Edit("FTotpEdit"), Qt::Key_Enter);
  EXPECT_GT(Sim.TotalRequests(), Before);
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_TRUE(HasSavedSignIn());
}

TEST_F(SignInTest, EscapeCancelsAndAFailedSaveIsShownWithTheWindowKeptOpen) {
  {
    TRestoreLoginForm Form(nullptr, Dialogs);
    Form.show();
    QTest::keyClick(&Form, Qt::Key_Escape);
    EXPECT_EQ(Form.result(), QDialog::Rejected);
  }
  // A folder where the saved sign-in belongs: every write attempt fails.
  fs::create_directories(ConfigDir() + "/saved_signin.dat/blocked");
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  Ui.Edit("FUserEdit")->setText("acme");
  Ui.Edit("FPassEdit")->setText("acme-1");
  Ui.Button("FLoginButton")->click();
  ASSERT_EQ(Dialogs->OfKind("exception").size(), 1u);
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_TRUE(Ui.Button("FLoginButton")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(SignInTest, StartUpAsksWhenNothingIsRememberedOrTheDirectoryRejectsIt) {
  int Shown = 0;
  std::string Asked;
  // Callback standing in for the window: it counts calls, records login and reason, and cancels.
  const TShowSignInWindow Cancel = [&](const std::string& Login, const std::string& Reason) {
    ++Shown;
    Asked = Login + "|" + Reason;
    return false;
  };
  const TShowSignInWindow Complete = [&](const std::string&, const std::string&) {
    ++Shown;
    return true;
  };
  // With no saved record the window opens with an empty login and an empty reason, hence "|".
  // Cancel returns false, completion returns true.
  EXPECT_FALSE(PrepareSignIn(Cancel)) << "cancel ends the program";
  EXPECT_EQ(Asked, "|");
  EXPECT_TRUE(PrepareSignIn(Complete));
  EXPECT_EQ(Shown, 2);

  // The record is saved with an empty display name, so the later check shows that re-validation
  // filled it in.
  SaveSavedSignIn({"acme", "acme-1", ""});
  EXPECT_TRUE(PrepareSignIn(Cancel));
  EXPECT_EQ(Shown, 2) << "a remembered sign-in the directory confirms never shows the window";
  ResetSavedSignInCacheForTests();
  TSavedSignIn Saved;
  ASSERT_TRUE(LoadSavedSignIn(Saved));
  EXPECT_EQ(Saved.DisplayName, "Acme Ltd") << "re-validation refreshes the display name";

  // The password was changed, or the account removed: the window opens with the reason.
  SaveSavedSignIn({"acme", "eski-sifre", ""});
  EXPECT_FALSE(PrepareSignIn(Cancel));
  EXPECT_EQ(Asked, "acme|Hatali sifre.");
  SaveSavedSignIn({"silinen", "x", ""});
  EXPECT_FALSE(PrepareSignIn(Cancel));
  EXPECT_EQ(Asked, "silinen|Hesap bulunamadi: silinen");
  EXPECT_EQ(Shown, 4);
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  // Prefill puts both values into the real window: the login into the user field, the reason into
  // the status label.
  Form.Prefill("silinen", "Hesap bulunamadi: silinen");
  EXPECT_EQ(Ui.Edit("FUserEdit")->text(), "silinen");
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "Hesap bulunamadi: silinen");
  SaveSavedSignIn({"acme", "acme-1", ""});

  // No network: the start goes on with the remembered sign-in.
  Sim.Stop();
  // Clears the account and token caches so the check really needs the stopped server. A check that
  // cannot be made lets the start go on without asking.
  ResetAccountCacheForTests();
  ResetServiceTokenCacheForTests();
  EXPECT_TRUE(PrepareSignIn(Cancel)) << "a check that cannot be made does not ask";
  EXPECT_EQ(Shown, 4);

  // A file that cannot be opened on this computer asks again, saying why.
  ResetSavedSignInCacheForTests();
  // With a different machine identity the record cannot be opened. The window gets an empty login
  // and the note explaining why.
  platform::SetMachineIdentitySource([] { return std::string("another-computer"); });
  EXPECT_FALSE(PrepareSignIn(Cancel));
  EXPECT_EQ(Asked, "|Kayitli oturum bu bilgisayarda okunamadi; yeniden giris yapin.");
}

TEST_F(SignInTest, StartUpWithoutAReadableCompleteRecordAlwaysAsks) {
  const std::string Note = "Kayitli oturum bu bilgisayarda okunamadi; yeniden giris yapin.";
  const std::string File = ConfigDir() + "/saved_signin.dat";
  // Another computer's sign-in (or one protected under a machine key that is gone): the window says
  // why, and signing in replaces the file.
  platform::SetMachineIdentitySource([] { return std::string("another-computer"); });
  SaveSavedSignIn({"eski", "x", ""});
  platform::SetMachineIdentitySource([] { return std::string("kelvo-test-machine-1"); });
  ResetSavedSignInCacheForTests();
  std::string Shown;
  QColor Colour;
  // This callback runs a real window, reads the pre-filled status and its colour, and signs in.
  // Success both continues the start and overwrites the unreadable file.
  EXPECT_TRUE(PrepareSignIn([&](const std::string& Login, const std::string& Reason) {
    TRestoreLoginForm Form(nullptr, Dialogs);
    const test::WindowControls Ui{Form};
    Form.Prefill(Login, Reason);
    Shown = Ui.Label("FStatusLabel")->text().toStdString();
    Colour = StatusColour(Form);
    Ui.Edit("FUserEdit")->setText("acme");
    Ui.Edit("FPassEdit")->setText("acme-1");
    Ui.Button("FLoginButton")->click();
    return Form.result() == QDialog::Accepted;
  }));
  EXPECT_EQ(Shown, Note);
  EXPECT_EQ(Colour, QColor(255, 0, 0));
  ResetSavedSignInCacheForTests();
  TSavedSignIn Saved;
  ASSERT_TRUE(LoadSavedSignIn(Saved)) << "the new sign-in replaced the unreadable file";
  EXPECT_EQ(Saved.LoginName, "acme");

  // An empty file, with no connection to check anything, is no sign-in either.
  Sim.Stop();
  ResetSavedSignInCacheForTests();
  // An empty file with no server: unlike a readable record, it is not accepted just because the
  // check cannot run.
  test::WriteBytes(File, "");
  std::string Asked = "not asked";
  EXPECT_FALSE(PrepareSignIn([&](const std::string& Login, const std::string& Reason) {
    Asked = Login + "|" + Reason;
    return false;
  }));
  EXPECT_EQ(Asked, "|" + Note);
}

TEST_F(SignInTest, WrongAttemptsMakeTheWindowCountDownWithoutAsking) {
  TRestoreLoginForm Form(nullptr, Dialogs);
  const test::WindowControls Ui{Form};
  Form.show();
  const std::string Wait30 = "Cok fazla hatali deneme. Yeniden denemek icin 30 saniye bekleyin.";
  Ui.Edit("FUserEdit")->setText("acme");
  // Five wrong passwords in a row for the same login trigger a 30-second lockout.
  for (int I = 1; I <= 5; ++I) {
    Ui.Edit("FPassEdit")->setText(QString("yanlis-%1").arg(I));
    Ui.Button("FLoginButton")->click();
  }
  EXPECT_EQ(Ui.Label("FStatusLabel")->text().toStdString(), Wait30);
  EXPECT_EQ(StatusColour(Form), QColor(255, 0, 0));
  EXPECT_FALSE(Ui.Button("FLoginButton")->isEnabled());
  const int64_t Requests = Sim.TotalRequests();
  Ui.Edit("FPassEdit")->setText("acme-1");
  // While locked, Enter sends no request, as the unchanged request count shows.
  QTest::keyClick(Ui.Edit("FPassEdit"), Qt::Key_Return);
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_EQ(Sim.TotalRequests(), Requests) << "nothing is checked while the window waits";

  // The countdown follows the clock; another login need not wait.
  Advance(std::chrono::seconds(12));
  EXPECT_TRUE(test::WaitUntil([&] { return Ui.Label("FStatusLabel")->text().contains(" 18 saniye"); }))
      << Ui.Label("FStatusLabel")->text().toStdString();
  // The lockout belongs to the login. Another name enables the button and clears the label, and
  // typing the locked name back disables it again.
  Ui.Edit("FUserEdit")->setText("kodlu");
  EXPECT_TRUE(Ui.Button("FLoginButton")->isEnabled());
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "");
  Ui.Edit("FUserEdit")->setText("acme");
  EXPECT_FALSE(Ui.Button("FLoginButton")->isEnabled());
  // Another 18 s completes the 30, so the button re-enables by itself and the correct password is
  // accepted.
  Advance(std::chrono::seconds(18));
  EXPECT_TRUE(test::WaitUntil([&] { return Ui.Button("FLoginButton")->isEnabled(); }));
  EXPECT_EQ(Ui.Label("FStatusLabel")->text(), "");
  Ui.Button("FLoginButton")->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
}
