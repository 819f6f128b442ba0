#pragma once
// Says on screen, once per run, that secrets are being protected without the machine key. The log
// gets the same warning, but the log is off by default, and the operator should know: such secrets
// are weaker and the other members of the machine group cannot open them.
#include <memory>

#include "windows/Dialogs.h"

namespace kelvo {

// Hands the protection's fallback warnings to Dialogs: the first one of the run becomes a warning
// box, later ones are left to the log. The box is shown on the application's thread once its event
// loop runs, since the protection warns from whatever thread protects, in the middle of its work.
void InstallProtectionFallbackNotice(std::shared_ptr<IDialogs> Dialogs);

}  // namespace kelvo
