/*
 * Names and locates the signed-in account's Drive folder. GetAccountFolderName reads the active
 * account and sanitises its name. EnsureAccountDriveFolder uses that name to resolve, or create,
 * the folder below the root. ClaimRestoreCacheForActiveAccount ties the local restore cache to the
 * saved sign-in.
 */
#include "catalogue/uAccountDriveContext.h"

#include <exception>

#include "account/uFirebaseActiveAccount.h"
#include "catalogue/uRestoreMetadata.h"
#include "core/TextRules.h"
#include "core/uLogger.h"

namespace kelvo {

std::string SanitizeAccountFolderName(const std::string& Text) {
  std::string Result = Trim(Text);
  for (char& C : Result) {
    switch (C) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        // Each forbidden character becomes "-", so "Acme: A/B" becomes "Acme- A-B".
        C = '-';
        break;
      default:
        break;
    }
  }
  return Result.empty() ? "Hesap" : Result;
}

bool GetAccountFolderName(std::string& FolderName, std::string& ErrorMessage) {
  FolderName.clear();
  ErrorMessage.clear();
  TFirebaseManagedAccount Account;
  if (!GetActiveAccount(Account, ErrorMessage)) return false;
  // The raw names are tested trimmed, so a display name made only of blanks falls through to the
  // login name.
  if (!Trim(Account.DisplayName).empty())
    FolderName = SanitizeAccountFolderName(Account.DisplayName);
  else if (!Trim(Account.LoginName).empty())
    FolderName = SanitizeAccountFolderName(Account.LoginName);
  else
    FolderName = "Hesap";
  return true;
}

void ClaimRestoreCacheForActiveAccount(const std::string& BaseFolder) {
  TSavedSignIn SignIn;
  std::string Reason;
  // Any sign-in state other than Complete counts as nobody, and ClaimRestoreCache then gets an
  // empty login name.
  const bool SignedIn = ReadSavedSignIn(SignIn, Reason) == TSavedSignInState::Complete;
  if (ClaimRestoreCache(BaseFolder, SignedIn ? SignIn.LoginName : std::string()))
    LogInfo("Baska bir hesabin onbellekteki bulut bilgileri silindi.");
}

bool EnsureAccountDriveFolder(TGoogleDrive& Drive, const std::string& RootFolderID, std::string& FolderID,
                              std::string& ErrorMessage) {
  FolderID.clear();
  ErrorMessage.clear();
  std::string FolderName;
  if (!GetAccountFolderName(FolderName, ErrorMessage)) return false;
  std::string Root = Trim(RootFolderID);
  // A blank root ID falls back to Drive's "root" alias.
  if (Root.empty()) Root = "root";
  try {
    FolderID = Drive.EnsureFolderPath(Root, FolderName);
  } catch (const EGoogleLinkError& E) {
    ErrorMessage = E.what();  // says itself what the operator must do
    return false;
  } catch (const std::exception& E) {
    FolderID.clear();
    ErrorMessage = std::string("Hesap ana klasoru hazirlanamadi: ") + E.what();
    return false;
  }
  // An empty ID with no exception is still a failure, reported with the folder name.
  if (FolderID.empty()) {
    ErrorMessage = "Hesap ana klasoru olusturulamadi: " + FolderName;
    return false;
  }
  return true;
}

}  // namespace kelvo
