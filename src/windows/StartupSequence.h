#pragma once
// What happens before the main window opens: a remembered sign-in is checked again silently; when
// the directory rejects it (wrong password, account gone) the sign-in window opens with the reason
// and the login filled in; when the check of a complete record cannot be made the program goes on
// (logged). Without a remembered sign-in (no file, a record without login or password) the sign-in
// window is shown; for a file that holds no record readable here (another computer's, under a lost
// machine key, empty, damaged) it says why. Once signed in, the cached cloud
// catalogue is kept only when it belongs to the account now signed in.
#include <functional>
#include <string>

namespace kelvo {

// True when the program goes on to its main window; false when the operator cancelled the sign-in.
// ShowSignInWindow runs the sign-in window modally, with a login to fill in and a reason to show
// (both empty at a first sign-in), and says whether it completed. Raises when the cached catalogue
// of another account cannot be removed.
using TShowSignInWindow = std::function<bool(const std::string& Login, const std::string& Reason)>;
bool PrepareSignIn(const TShowSignInWindow& ShowSignInWindow);

}  // namespace kelvo
