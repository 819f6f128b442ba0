#pragma once
// What a program run from a terminal or a scheduler needs of its console: the stop signals caught
// (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break and the console closing), so that long work
// can end tidily instead of being killed, and whether standard error is a terminal (a bar that
// redraws itself) or a file or pipe (a line per step).
namespace kelvo::platform {

// From now on the stop signals only set a flag (their default action, ending the process, is
// gone); StopSignalNumber reads it. Safe to call more than once.
void CatchStopSignals();
// The last stop signal caught (SIGINT 2, SIGTERM 15; on Windows the console event plus 1000), 0
// when none came since CatchStopSignals or the last ForgetStopSignal.
int StopSignalNumber();
// Forgets a caught signal (a test that sent one).
void ForgetStopSignal();
// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

}  // namespace kelvo::platform
