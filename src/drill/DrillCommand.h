#pragma once
// "kelvo-restore --drill": the restore drill from the command line, without a window or a display.
//   --drill [--plan NAME]... [--report FILE.json] [--html FILE.html] [--login NAME --password-stdin]
// Signs in (with --login: the password on the first line of standard input and, for an account with
// authenticator codes, the code on the second, checked as the sign-in window checks them and never
// saved; otherwise the remembered sign-in), copies the account's Google tokens, fetches the cloud
// catalogue and proves each chosen plan (drill/DrillJob.h). Standard output: a line per plan and a
// summary line; standard error: progress. One drill runs at a time on a computer.
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo {

// Exit codes: every selected plan proven.
inline constexpr int DrillAllProven = 0;
// At least one plan failed or was skipped.
inline constexpr int DrillSomeNotProven = 1;
// The drill could not run: arguments, sign-in, catalogue, no plans, another drill running, a stop.
inline constexpr int DrillCouldNotRun = 2;

// True when Arguments ask for the drill (--drill anywhere among them).
bool IsDrillCommand(const std::vector<std::string>& Arguments);
// Runs the drill; the exit code.
int RunDrillCommand(const std::vector<std::string>& Arguments, std::istream& In, std::ostream& Out, std::ostream& Err);

// The name of the machine-wide lock a running drill holds.
inline constexpr char DrillLockName[] = "Kelvo.RestoreDrill";

}  // namespace kelvo
