// Account authentication against cloudsim: the login and password checks, what a completed sign-in
// leaves behind (the saved sign-in and the local Google token cache), and the silent re-validation.
#include <gmock/gmock.h>

#include <filesystem>
#include <map>

#include "TokenDirectoryFixture.h"
#include "account/SignInAttempts.h"
#include "account/uTotp.h"
#include "drive/uFirebaseAccountAuth.h"
#include "platform/MachineProtection.h"

namespace kelvo {
namespace {

using Json = nlohmann::ordered_json;

// Fixture that seeds the simulated directory with two licence records and one Drive account linked
// to acme as its default. The "acme" record has a password and a Musteri value, which later comes
// back as the display name. The "nopass" record has no Sifre field, so every password is refused
// for it.
class AccountAuthTest : public test::TokenDirectoryFixture {
 protected:
  void SetUp() override {
    TokenDirectoryFixture::SetUp();
    Sim.SetDatabase(Json::parse(R"({
      "Lisanslar":{"acme":{"LoginName":"Acme","Email":"info@acme.test","Sifre":"Secret","Musteri":"Acme Ltd"},
                   "nopass":{"LoginName":"nopass","Email":"np@x.test"}},
      "GoogleDriveAccounts":{"g1":{"DisplayName":"Drive","AccessToken":"at-1","RefreshToken":"rt-1"}},
      "GoogleDriveAccountLinks":{"l1":{"AccountLoginName":"acme","GoogleAccountID":"g1","IsDefault":true}}})"));
  }

  TAccountAuthResult Authenticate(const std::string& Login, const std::string& Password,
                                  TFirebaseManagedAccount* Account = nullptr) {
    // Result and Found start out holding "stale" values, so each assertion proves that
    // AuthenticateAccount overwrote the field rather than leaving what was there.
    TAccountAuthResult Result{true, "stale", "stale", "stale"};
    TFirebaseManagedAccount Found;
    Found.LoginName = "stale";
    AuthenticateAccount(Login, Password, Found, Result);
    // The found account is copied out only when the caller asked for it. A null Account keeps the
    // call short for cases that check the result alone.
    if (Account) *Account = Found;
    return Result;
  }
  TSavedSignIn Saved() {
    // The in-memory copy of the saved sign-in is dropped first, so the values returned are the
    // ones read back from the file on disk.
    ResetSavedSignInCacheForTests();
    TSavedSignIn SignIn;
    EXPECT_TRUE(LoadSavedSignIn(SignIn));
    return SignIn;
  }
  std::string SavedPath() { return ConfigDir() + "/saved_signin.dat"; }
};

// The login is trimmed but the password is compared exactly. " acme " finds acme, while "secret",
// "Secret " and " Secret" are all refused. A login that is blank after trimming reports an empty
// LoginName.
TEST_F(AccountAuthTest, LoginTrimmedPasswordExact) {
  struct TCase {
    const char *Login, *Password, *LoginName, *Message;
  };
  for (const TCase& C :
       {TCase{" \t", "x", "", "Kullanici adi/e-posta zorunlu."}, TCase{" acme ", "", "acme", "Sifre zorunlu."},
        TCase{"ghost ", "x", "ghost", "Hesap bulunamadi: ghost"}, TCase{"acme", "secret", "acme", "Hatali sifre."},
        TCase{"acme", "Secret ", "acme", "Hatali sifre."}, TCase{"acme", " Secret", "acme", "Hatali sifre."},
        TCase{"nopass", "x", "nopass", "Hatali sifre."}}) {
    TFirebaseManagedAccount Account;
    // Each case runs through the helper, so a field left at "stale" would fail the LoginName or
    // DisplayName check.
    const TAccountAuthResult R = Authenticate(C.Login, C.Password, &Account);
    EXPECT_FALSE(R.Success) << C.Login << "/" << C.Password;
    EXPECT_EQ(R.LoginName, C.LoginName);
    EXPECT_EQ(R.DisplayName, "");
    EXPECT_EQ(R.MessageText, C.Message);
    // A refused password still hands back the account that was found.
    EXPECT_EQ(Account.NodeName, R.MessageText == "Hatali sifre." ? C.Login : "");
  }

  TFirebaseManagedAccount Account;
  const TAccountAuthResult R = Authenticate(" INFO@ACME.test\t", "Secret", &Account);
  EXPECT_TRUE(R.Success);
  EXPECT_EQ(R.LoginName, "INFO@ACME.test");
  EXPECT_EQ(R.DisplayName, "Acme Ltd");
  EXPECT_EQ(R.MessageText, "Giris basarili.");
  EXPECT_EQ(Account.LoginName, "Acme");

  TAccountAuthResult Short;
  // Called directly with a default-constructed result. An upper-case form of the record key still
  // matches, and it is reported back as typed.
  AuthenticateAccount("ACME", "Secret", Short);
  EXPECT_TRUE(Short.Success);
  EXPECT_EQ(Short.LoginName, "ACME");
}

// CompleteSignIn stores the trimmed login, the password and the display name. It then copies the
// linked Drive account's tokens (g1, through link l1) into the local cache file.
TEST_F(AccountAuthTest, CompletedSignInIsRememberedAsTypedAndCopiesTheTokens) {
  const TAccountAuthResult R = Authenticate(" ACME ", "Secret");
  ASSERT_TRUE(R.Success) << R.MessageText;
  CompleteSignIn(" ACME ", "Secret", R);
  const TSavedSignIn S = Saved();
  EXPECT_EQ(S.LoginName, "ACME");
  EXPECT_EQ(S.Password, "Secret");
  EXPECT_EQ(S.DisplayName, "Acme Ltd");
  EXPECT_EQ(CachedTokens().RefreshToken, "rt-1");

  // A failed synchronisation is only a warning: the sign-in completes and the old tokens stay.
  const std::string Log = StartLog();
  // The cache bytes are taken before the Drive account is removed, so the failed copy below can be
  // shown to leave them untouched.
  const std::string Tokens = test::ReadBytes(CachePath());
  // Deleting the account node makes the token copy fail. Cached state is cleared so that the
  // sign-in looks the node up again.
  Sim.SetNode("GoogleDriveAccounts/g1", nullptr);
  ForgetCaches();
  // The result is built by hand, so only the save and the token copy are exercised. The login is
  // stored as given even though it names the account by e-mail.
  CompleteSignIn("info@acme.test", "Secret", {true, "info@acme.test", "Acme Ltd", "Giris basarili."});
  EXPECT_EQ(Saved().LoginName, "info@acme.test");
  EXPECT_EQ(test::ReadBytes(CachePath()), Tokens);
  EXPECT_THAT(
      ReadTextFile(Log),
      ::testing::HasSubstr("[WARN ] Google token yerel onbellege cekilemedi: Google Drive hesabi bulunamadi.\r\n"));

  // A cache file that cannot be written is an error for the caller.
  Sim.SetNode("GoogleDriveAccounts/g1", Json::parse(R"({"AccessToken":"at-2"})"));
  // The account node exists again with a new access token, so a write is really attempted. A
  // directory at the cache path, with an entry inside it, makes that write fail with EFileError,
  // unlike the lookup failure above, which only warned.
  std::filesystem::remove(CachePath());
  std::filesystem::create_directories(CachePath() + "/in-the-way");
  EXPECT_THROW(CompleteSignIn("acme", "Secret", R), EFileError);
}

TEST_F(AccountAuthTest, RevalidationChecksThePasswordAgainAndKeepsTheFileOnFailure) {
  std::string Message = "stale", Login = "stale";
  // With no saved file there is nothing to check. The call returns false, clears Login and sets
  // the message.
  EXPECT_FALSE(RevalidateSavedSignIn(Message, Login));
  EXPECT_EQ(Message, "Kayitli oturum bulunamadi.");
  EXPECT_EQ(Login, "");

  // The login is saved with a leading blank and an outdated display name. Revalidation still finds
  // acme, hands the login back exactly as stored, refreshes the display name from Musteri and
  // copies the tokens.
  SaveSavedSignIn({" acme", "Secret", "Old name"});
  // The cache is reset so that the revalidation reads the file just written.
  ResetSavedSignInCacheForTests();
  ASSERT_TRUE(RevalidateSavedSignIn(Message, Login)) << Message;
  EXPECT_EQ(Message, "Giris basarili.");
  EXPECT_EQ(Login, " acme") << "as stored";
  EXPECT_EQ(Saved().DisplayName, "Acme Ltd");
  EXPECT_EQ(CachedTokens().AccessToken, "at-1");

  // The password was changed in the directory since.
  const std::string File = test::ReadBytes(SavedPath());
  // Both files are captured before the directory's password changes, so the failed revalidation
  // can be checked byte for byte.
  const std::string Tokens = test::ReadBytes(CachePath());
  Sim.SetNode("Lisanslar/acme/Sifre", "Changed");
  ResetSavedSignInCacheForTests();
  EXPECT_FALSE(RevalidateSavedSignIn(Message, Login));
  EXPECT_EQ(Message, "Hatali sifre.");
  EXPECT_EQ(Login, " acme");
  // A refused revalidation keeps the saved sign-in file and the token cache exactly as they were.
  // Nothing is deleted or rewritten.
  EXPECT_EQ(test::ReadBytes(SavedPath()), File);
  EXPECT_EQ(test::ReadBytes(CachePath()), Tokens);
}

// With the server stopped, CheckSavedSignIn can only judge the file itself. A file that cannot be
// read, or cannot be opened under the machine protection, is Unreadable. A readable record missing
// its password or login is None. Only a record with both fields is Unchecked.
TEST_F(AccountAuthTest, OnlyACompleteReadableRecordGoesOnUnchecked) {
  // Wraps the text with the machine protection under the "test" label, producing a file like the
  // ones the program itself writes.
  auto Protected = [](const std::string& Text) {
    const auto Blob = platform::ProtectMachineData(std::vector<uint8_t>(Text.begin(), Text.end()), "test");
    return std::string(Blob.begin(), Blob.end());
  };
  struct TCase {
    const char* What;
    std::string File;
    TSavedSignInCheck Check;
    std::string Login;
  };
  // Blanks in the Email field still count as a login that is present for the Login output, which
  // reports it verbatim, but the record is None because the login is blank.
  const TCase Cases[] = {
      {"an empty file", "", TSavedSignInCheck::Unreadable, ""},
      {"garbage", "garbage \x01\x02\x03", TSavedSignInCheck::Unreadable, ""},
      {"no password", Protected(R"({"Email":"acme","Sifre":""})"), TSavedSignInCheck::None, "acme"},
      {"blanks for a login", Protected(R"({"Email":" \t","Sifre":"x"})"), TSavedSignInCheck::None, " \t"},
      {"a complete record", Protected(R"({"Email":"acme","Sifre":"Secret"})"), TSavedSignInCheck::Unchecked, "acme"},
  };
  // No connection: nothing but a complete record may pass as a check that could not be made.
  Sim.Stop();
  for (const TCase& C : Cases) {
    ForgetCaches();
    test::WriteBytes(SavedPath(), C.File);
    // Login starts as "stale", so each case shows the call overwrote it: empty for unreadable
    // files, and the stored Email otherwise.
    std::string Message, Login = "stale";
    EXPECT_EQ(CheckSavedSignIn(Message, Login), C.Check) << C.What;
    EXPECT_EQ(Login, C.Login) << C.What;
    if (C.Check == TSavedSignInCheck::Unreadable) {
      EXPECT_EQ(Message, "Kayitli oturum bu bilgisayarda okunamadi; yeniden giris yapin.") << C.What;
    }
  }
}

// Failed attempts are counted per normalised login. The fifth failure starts a 30 s wait, and each
// later failure doubles it. A completed sign-in or a right code clears the count, and failures
// older than ten minutes drop out.
TEST_F(AccountAuthTest, WrongPasswordsAndCodesMakeTheLoginWaitLongerEachTime) {
  const std::string Secret = "JBFHX9CSUMMI2IFV";
  Sim.SetNode("Lisanslar/kodlu", Json::parse(R"({"LoginName":"kodlu","Sifre":"k-2","TwoFactorEnabled":true,
                                                 "TwoFactorSecret":"JBFHX9CSUMMI2IFV"})"));
  const std::string Log = StartLog();
  TFirebaseManagedAccount Account;
  // All attempts share one Account, so VerifySignInCode checks the code against the account found
  // by the latest successful password check.
  auto Attempt = [&](const std::string& Login, const std::string& Password) {
    TAccountAuthResult Result;
    AuthenticateSignInAttempt(Login, Password, Account, Result);
    return Result.Success ? "ok" : Result.MessageText;
  };
  // Computes the right code for the simulated clock and returns a six-digit code certain to differ
  // from it.
  auto WrongCode = [&] {
    const std::string Right = GenerateTotpCode(Secret, std::chrono::system_clock::to_time_t(ClockNow.load()));
    return Right == "000000" ? "111111" : "000000";
  };
  // Whole seconds left before the login may try again. Zero means no wait.
  auto Wait = [](const std::string& Login) { return static_cast<int>(SignInWaitLeft(Login).count()); };
  // Maps every regular file under the test root, except the log, to its contents. Comparing the
  // map before and after shows that failure counts are never written to disk.
  auto Files = [&] {
    std::map<std::string, std::string> Contents;
    for (const auto& E : std::filesystem::recursive_directory_iterator(Root.path()))
      if (E.is_regular_file() && E.path() != Log) Contents[E.path().string()] = test::ReadBytes(E.path().string());
    return Contents;
  };
  ASSERT_EQ(Attempt("acme", "Secret"), "ok");  // the service token is in place before the files are compared
  const auto Before = Files();

  // Four wrong passwords in a row still leave no wait.
  for (int I = 1; I <= 4; ++I) EXPECT_EQ(Attempt("acme", "wrong-" + std::to_string(I)), "Hatali sifre.");
  EXPECT_EQ(Attempt("ghost", "x"), "Hesap bulunamadi: ghost") << "an unknown login is no wrong password";
  EXPECT_EQ(Wait("acme"), 0);
  // The fifth counted failure starts the wait. The unknown login in between did not add to acme's
  // count.
  EXPECT_EQ(Attempt("acme", "wrong-5"), "Hatali sifre.");
  EXPECT_EQ(Wait(" ACME\t"), 30) << "one login however it is typed";
  EXPECT_EQ(Wait("info@acme.test"), 0) << "another login does not wait";
  // The total request count is taken before the refused attempt. The unchanged count after it
  // proves that nothing is sent while the login waits.
  const int64_t Requests = Sim.TotalRequests();
  EXPECT_EQ(Attempt(" Acme ", "Secret"), "Cok fazla hatali deneme. Yeniden denemek icin 30 saniye bekleyin.");
  EXPECT_EQ(Sim.TotalRequests(), Requests) << "not even the right password is checked while waiting";
  // Each further failure doubles the wait.
  for (const int Next : {60, 120, 240}) {
    // For Next = 60 the wait is 30 s, so advancing 29 s leaves 1 s, and one more second ends it.
    // The wrong password that follows then doubles the wait to 60. The same steps give 120 and
    // 240.
    Advance(std::chrono::seconds(Next / 2 - 1));
    EXPECT_EQ(Wait("acme"), 1);
    Advance(std::chrono::seconds(1));
    EXPECT_EQ(Attempt("acme", "wrong"), "Hatali sifre.");
    EXPECT_EQ(Wait("acme"), Next);
  }
  // A completed sign-in forgets the failures; failures ten minutes old no longer count.
  Advance(std::chrono::seconds(240));
  // The 240 s advance has ended the last wait, so the right password passes and clears the count.
  // Four new failures followed by a ten-minute gap age out, and the single failure after that
  // stays below five.
  EXPECT_EQ(Attempt("acme", "Secret"), "ok");
  for (int I = 0; I < 4; ++I) Attempt("acme", "wrong");
  Advance(std::chrono::minutes(10));
  Attempt("acme", "wrong");
  EXPECT_EQ(Wait("acme"), 0);

  // Wrong codes count like wrong passwords, and the right password alone forgets nothing: typing it
  // again before each guess does not open the way to guessing the code.
  for (int I = 0; I < 5; ++I) {
    // The right password passes before every wrong code and clears nothing. After five wrong codes
    // the login waits 30 s.
    ASSERT_EQ(Attempt("kodlu", "k-2"), "ok");
    EXPECT_FALSE(VerifySignInCode("kodlu", Account, WrongCode()));
  }
  EXPECT_EQ(Wait("kodlu"), 30);
  Advance(std::chrono::seconds(30));
  // Once the wait is over, the right password and then the current code both pass. A single wrong
  // password afterwards leaves no wait, because the right code cleared the count.
  ASSERT_EQ(Attempt("kodlu", "k-2"), "ok");
  EXPECT_TRUE(VerifySignInCode("kodlu", Account,
                               GenerateTotpCode(Secret, std::chrono::system_clock::to_time_t(ClockNow.load()))));
  Attempt("kodlu", "wrong");
  EXPECT_EQ(Wait("kodlu"), 0) << "a right code forgets the failures";

  // Held in memory only; neither passwords nor codes reach the log.
  EXPECT_EQ(Files(), Before);
  // The log names the login that was made to wait, but none of the passwords or codes that were
  // tried.
  const std::string LogText = ReadTextFile(Log);
  EXPECT_THAT(LogText, ::testing::HasSubstr("Hesap girisi bekletiliyor: acme"));
  for (const char* Secretive : {"wrong", "Secret", "k-2", "000000", "111111"})
    EXPECT_THAT(LogText, ::testing::Not(::testing::HasSubstr(Secretive))) << Secretive;
}

}  // namespace
}  // namespace kelvo
