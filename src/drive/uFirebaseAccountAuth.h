#pragma once
// Account authentication: whether a login and password belong to a customer account of the account
// directory, and what follows a successful sign-in (the sign-in is remembered on this computer and
// the account's Google tokens are copied into the local token cache). It lives beside the Google
// token directory because it drives both the account side and the Drive side.
#include <string>

#include "account/uFirebaseAccountStore.h"

namespace kelvo {

struct TAccountAuthResult {
  bool Success = false;
  std::string LoginName;
  std::string DisplayName;
  std::string MessageText;
};

void AuthenticateAccount(const std::string& Login, const std::string& Password, TAccountAuthResult& Result);
// Also hands back the account record found (empty when none) and the kind of the outcome: Refused
// for a blank login or password, no such account or a wrong password (the account is then filled
// in); Failed when the directory could not be read.
TOutcomeKind AuthenticateAccount(const std::string& Login, const std::string& Password,
                                 TFirebaseManagedAccount& Account, TAccountAuthResult& Result);
// The password check of the sign-in window: AuthenticateAccount, counted per login. While the login
// must wait after wrong passwords and codes (account/SignInAttempts) the directory is not asked and
// the message says how long; a wrong password counts against the login; a sign-in that needs no
// code clears its count.
void AuthenticateSignInAttempt(const std::string& Login, const std::string& Password, TFirebaseManagedAccount& Account,
                               TAccountAuthResult& Result);
// The code step of the sign-in window for an account with authenticator codes: a wrong code counts
// against the login like a wrong password, a right one clears its count.
bool VerifySignInCode(const std::string& Login, const TFirebaseManagedAccount& Account, const std::string& Code);
// Saves the sign-in and synchronises the account's Google tokens. Errors of the save are raised.
void CompleteSignIn(const std::string& Login, const std::string& Password, const TAccountAuthResult& Result);
// Checks the remembered sign-in again without asking the operator.
bool RevalidateSavedSignIn(std::string& Message, std::string& LoginName);

enum class TSavedSignInCheck {
  Valid,       // the directory confirmed it
  Rejected,    // the directory answered that the login or the password no longer holds
  Unchecked,   // a complete record, but the directory could not be asked (no connection, a time-out, a
               // server error)
  None,        // nothing to check: no file, or a record without a login name or a password
  Unreadable,  // a file that cannot be read here (another computer's, a lost or replaced machine key,
               // damaged); the message says why
};
// The same check, telling a definite rejection from a check that could not be made, and both from a
// saved sign-in that is no sign-in at all. Never raises for the file's content.
TSavedSignInCheck CheckSavedSignIn(std::string& Message, std::string& LoginName);

}  // namespace kelvo
