#include "windows/StartupSequence.h"

#include <string>

#include "catalogue/uAccountDriveContext.h"
#include "core/uAppConfig.h"
#include "core/uLogger.h"
#include "drive/uFirebaseAccountAuth.h"
#include "windows/BackgroundWork.h"

namespace kelvo {

namespace {

bool DecideSignIn(const TShowSignInWindow& ShowSignInWindow) {
  std::string Message, LoginName;
  TSavedSignInCheck Check = TSavedSignInCheck::None;
  RunOffGuiThread([&] { Check = CheckSavedSignIn(Message, LoginName); });
  switch (Check) {
    case TSavedSignInCheck::Valid:
      return true;
    case TSavedSignInCheck::Rejected:
      LogWarnFmt("Kayitli hesap reddedildi, giris penceresi aciliyor: %s", Message);
      return ShowSignInWindow(LoginName, Message);
    case TSavedSignInCheck::None:
      return ShowSignInWindow(LoginName, {});
    case TSavedSignInCheck::Unreadable:
      // Only a new sign-in can replace it; ending the program would only repeat at the next start.
      LogWarnFmt("Kayitli oturum okunamadi, giris penceresi aciliyor: %s", Message);
      return ShowSignInWindow({}, Message);
    case TSavedSignInCheck::Unchecked:
      break;
  }
  // A complete remembered sign-in that cannot be checked now: the program works on with it.
  LogWarnFmt("Kayitli hesap dogrulanamadi, onbellekle devam ediliyor: %s", Message);
  return true;
}

}  // namespace

bool PrepareSignIn(const TShowSignInWindow& ShowSignInWindow) {
  if (!DecideSignIn(ShowSignInWindow)) return false;
  // The cached catalogue of another account must not reach this one's windows.
  ClaimRestoreCacheForActiveAccount(TAppConfig::Instance().GetConfigDir());
  return true;
}

}  // namespace kelvo
