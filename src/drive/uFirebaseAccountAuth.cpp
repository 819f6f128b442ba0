/*
 * Checks a login and password against the account directory and carries the sign-in window through
 * its steps. AuthenticateAccount is the core: it trims the login, refuses blanks, looks the
 * account up and compares the password. AuthenticateSignInAttempt and VerifySignInCode wrap it
 * with the per-login wait and failure count from account/SignInAttempts. CompleteSignIn and
 * CheckSavedSignIn store or re-check the remembered sign-in and then copy the Google tokens. A
 * token copy that fails is only logged.
 */
#include "drive/uFirebaseAccountAuth.h"

#include "account/SignInAttempts.h"
#include "account/uFirebaseActiveAccount.h"
#include "account/uTotp.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "drive/uGoogleTokenSync.h"

namespace kelvo {

namespace {

constexpr char WrongPasswordMessage[] = "Hatali sifre.";

// A sign-in stands even when the Google tokens cannot be copied now; Drive work then reports it.
void SyncGoogleTokenAfterSignIn() {
  std::string Message;
  if (!SyncActiveAccountGoogleToken(Message)) LogWarnFmt("Google token yerel onbellege cekilemedi: %s", Message);
}

}  // namespace

// The account record is filled and then dropped; this overload hands back only the result.
void AuthenticateAccount(const std::string& Login, const std::string& Password, TAccountAuthResult& Result) {
  TFirebaseManagedAccount Account;
  AuthenticateAccount(Login, Password, Account, Result);
}

TOutcomeKind AuthenticateAccount(const std::string& Login, const std::string& Password,
                                 TFirebaseManagedAccount& Account, TAccountAuthResult& Result) {
  // Both outputs are reset first, so every early return leaves no record or message from an
  // earlier call.
  Account = {};
  Result = {};
  Result.LoginName = Trim(Login);
  if (Result.LoginName.empty()) {
    Result.MessageText = "Kullanici adi/e-posta zorunlu.";
    return TOutcomeKind::Refused;
  }
  // The password is taken exactly as typed: blanks belong to it.
  if (Password.empty()) {
    Result.MessageText = "Sifre zorunlu.";
    return TOutcomeKind::Refused;
  }
  const TOutcome Lookup = LookUpAccount(Result.LoginName, Account);
  if (!Lookup.Ok()) {
    // The lookup's own kind passes through, so a directory that could not be read returns Failed,
    // not Refused. The fallback text covers a lookup that gives no message.
    Result.MessageText = Lookup.Message.empty() ? "Hesap bulunamadi." : Lookup.Message;
    return Lookup.Kind;
  }
  // A plain byte comparison: case and blanks count.
  if (Account.Password != Password) {
    Result.MessageText = WrongPasswordMessage;
    return TOutcomeKind::Refused;
  }
  Result.Success = true;
  Result.DisplayName = Account.DisplayName;
  Result.MessageText = "Giris basarili.";
  return TOutcomeKind::Done;
}

void AuthenticateSignInAttempt(const std::string& Login, const std::string& Password, TFirebaseManagedAccount& Account,
                               TAccountAuthResult& Result) {
  // While the login must wait, the directory is not asked and nothing is recorded. The result
  // keeps Success false and carries only the wait message.
  if (const auto Left = SignInWaitLeft(Login); Left.count() > 0) {
    Account = {};
    Result = {};
    Result.LoginName = Trim(Login);
    Result.MessageText = SignInWaitMessage(Left);
    return;
  }
  // Refused with the account found: the password was wrong.
  if (AuthenticateAccount(Login, Password, Account, Result) == TOutcomeKind::Refused && !Account.LoginName.empty())
    RecordFailedSignIn(Result.LoginName);
  else if (Result.Success && !IsTotpEnabled(Account))
    ForgetFailedSignIns(Result.LoginName);
}

bool VerifySignInCode(const std::string& Login, const TFirebaseManagedAccount& Account, const std::string& Code) {
  // A wrong code counts against Login as the caller passed it, untrimmed.
  if (!VerifyTotpCode(Account.TotpSecret, Code, 1)) {
    RecordFailedSignIn(Login);
    return false;
  }
  // This is where a TOTP account's count is cleared; AuthenticateSignInAttempt leaves it standing
  // for such accounts.
  ForgetFailedSignIns(Login);
  return true;
}

void CompleteSignIn(const std::string& Login, const std::string& Password, const TAccountAuthResult& Result) {
  // The login is stored trimmed and the password as typed; save errors propagate before any token
  // sync.
  SaveSavedSignIn({Trim(Login), Password, Result.DisplayName});
  SyncGoogleTokenAfterSignIn();
}

bool RevalidateSavedSignIn(std::string& Message, std::string& LoginName) {
  // Rejected, Unchecked, None and Unreadable all give false here.
  return CheckSavedSignIn(Message, LoginName) == TSavedSignInCheck::Valid;
}

TSavedSignInCheck CheckSavedSignIn(std::string& Message, std::string& LoginName) {
  Message.clear();
  LoginName.clear();
  TSavedSignIn SignIn;
  switch (ReadSavedSignIn(SignIn, Message)) {
    case TSavedSignInState::Unreadable:
      return TSavedSignInCheck::Unreadable;
    case TSavedSignInState::Missing:
    case TSavedSignInState::Incomplete:
      Message = NoSavedSignInMessage;
      // The login name is still reported for an incomplete record, so the caller can show it.
      LoginName = SignIn.LoginName;
      return TSavedSignInCheck::None;
    case TSavedSignInState::Complete:
      break;
  }
  LoginName = SignIn.LoginName;
  // Blanks alone are no login: the directory would never be asked, and the start must not go on.
  if (Trim(SignIn.LoginName).empty()) {
    Message = NoSavedSignInMessage;
    return TSavedSignInCheck::None;
  }
  TAccountAuthResult Result;
  TFirebaseManagedAccount Account;
  // The stored credentials go through the same checks as a typed sign-in.
  const TOutcomeKind Kind = AuthenticateAccount(SignIn.LoginName, SignIn.Password, Account, Result);
  Message = Result.MessageText;
  // Refused answers come from a directory that was read; a failure is a read that could not be made.
  if (Kind == TOutcomeKind::Refused) return TSavedSignInCheck::Rejected;
  if (Kind == TOutcomeKind::Failed) return TSavedSignInCheck::Unchecked;
  // A display name changed in the directory replaces the stored one when the record is saved
  // again.
  SignIn.DisplayName = Result.DisplayName;
  SaveSavedSignIn(SignIn);
  SyncGoogleTokenAfterSignIn();
  return TSavedSignInCheck::Valid;
}

}  // namespace kelvo
