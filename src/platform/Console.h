#pragma once
// What a program run from a terminal or a scheduler needs of its console: the stop signals caught
// (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break and the console closing), so that long work
// can end tidily instead of being killed, and whether standard error is a terminal (a bar that
// redraws itself) or a file or pipe (a line per step).
#include <string>
#include <vector>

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

// The program's arguments as UTF-8 (argv on POSIX; on Windows the wide command line, since the
// argv a windowed program is handed is in the ANSI code page and loses letters outside it).
std::vector<std::string> ProgramArguments(int argc, char* argv[]);
// A windowed program on Windows has no console of its own: when it was started from one and its
// standard output or error is not redirected, they go to that console (--help, --version, the
// drill's lines). Does nothing on POSIX.
void UseStartingConsole();

}  // namespace kelvo::platform
