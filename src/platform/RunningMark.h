#pragma once
// The mark a running program leaves for its Windows installer and uninstaller: while a Kelvo program
// runs on this computer they refuse to replace or remove its files. On Windows the mark is the named
// mutex "Global\KelvoGeriYukleme": the global namespace, so that an uninstaller an administrator starts
// in one session sees a program a user runs in another. Where that name cannot be had, the session's
// own "Local\KelvoGeriYukleme". packaging/windows/kelvo-restore.nsi looks for both names. Elsewhere
// there is no mark: the package manager replaces the file of a running program safely.

namespace kelvo::platform {

// Leaves the mark until this process ends; safe to call more than once.
void MarkProgramRunning();
// Whether a process of this computer, this one included, has left the mark. A mark whose access list
// keeps this user from opening it counts. Always false where there is no mark.
bool ProgramMarkedRunning();

}  // namespace kelvo::platform
