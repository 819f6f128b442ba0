#pragma once
// Wrong passwords and authenticator codes typed into the sign-in window, counted per login in this
// process's memory only (nothing of it reaches the disk): after five within ten minutes, the login's
// next check waits, 30 seconds at first and twice as long after each further failure (at most ten
// minutes). Logins are compared trimmed, ASCII letter case ignored. Safe from any thread.
#include <chrono>
#include <string>

namespace kelvo {

// How long Login must still wait before its next check (whole seconds, rounded up); zero when it may
// be checked now. Measured on the program clock.
std::chrono::seconds SignInWaitLeft(const std::string& Login);
// A wrong password or code for Login, now.
void RecordFailedSignIn(const std::string& Login);
// A completed sign-in: Login's failures are forgotten.
void ForgetFailedSignIns(const std::string& Login);
// The line the sign-in window shows while a login waits.
std::string SignInWaitMessage(std::chrono::seconds Left);

// Test seam: forget every login's failures.
void ResetSignInAttemptsForTests();

}  // namespace kelvo
