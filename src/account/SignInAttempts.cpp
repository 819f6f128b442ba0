/*
 * Counts failed sign-ins per login in one mutex-guarded map of timestamp queues, keyed by the
 * trimmed, lower-cased login. RecordFailedSignIn prunes every login to the ten-minute window,
 * appends the new failure and logs when a wait results. SignInWaitLeft prunes one login and
 * reports its remaining wait, which runs from the newest failure and grows with the count still in
 * the window. ForgetFailedSignIns drops a login entirely.
 */
#include "account/SignInAttempts.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "platform/Clock.h"
#include "platform/ProcessState.h"

namespace kelvo {

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

constexpr size_t FailuresBeforeWait = 5;
constexpr auto FailureWindow = 10min;
constexpr auto FirstWait = 30s;
constexpr auto LongestWait = 10min;

std::mutex GMutex;
// The failures of each login within the window, oldest first.
std::map<std::string, std::deque<TimePoint>> GFailures;

// " Bob" and "bob" share one key, so padding or case cannot spread failures across entries.
std::string KeyOf(const std::string& Login) { return AsciiLower(Trim(Login)); }

// Drops what lies outside the window; a clock set back drops what now lies ahead of it as well.
void Prune(std::deque<TimePoint>& Failures, TimePoint Now) {
  Failures.erase(std::remove_if(Failures.begin(), Failures.end(),
                                [Now](TimePoint At) { return Now - At >= FailureWindow || At > Now; }),
                 Failures.end());
}

std::chrono::seconds WaitAfter(size_t Failures) {
  if (Failures < FailuresBeforeWait) return 0s;
  // Capping at ten doublings keeps the shift at 1024 at most; 5 failures wait 30s, 6 wait 60s, 7
  // wait 120s, and from 10 on (960s) LongestWait's 600s applies.
  const size_t Doublings = std::min<size_t>(Failures - FailuresBeforeWait, 10);
  return std::min<std::chrono::seconds>(FirstWait * (1 << Doublings), LongestWait);
}

std::chrono::seconds WaitLeft(std::deque<TimePoint>& Failures, TimePoint Now) {
  Prune(Failures, Now);
  if (Failures.empty()) return 0s;
  // With 6 failures, the last 20s ago, 60s - 20s leaves 40s.
  const auto Left = Failures.back() + WaitAfter(Failures.size()) - Now;
  if (Left <= 0s) return 0s;
  return std::chrono::ceil<std::chrono::seconds>(Left);
}

}  // namespace

std::chrono::seconds SignInWaitLeft(const std::string& Login) {
  std::lock_guard Lock(GMutex);
  const auto It = GFailures.find(KeyOf(Login));
  if (It == GFailures.end()) return 0s;
  return WaitLeft(It->second, platform::Now());
}

void RecordFailedSignIn(const std::string& Login) {
  const std::string Key = KeyOf(Login);
  const TimePoint Now = platform::Now();
  std::chrono::seconds Wait{0};
  size_t Count = 0;
  {
    std::lock_guard Lock(GMutex);
    // Logins whose failures have all aged out are forgotten, so the table stays small.
    for (auto It = GFailures.begin(); It != GFailures.end();) {
      Prune(It->second, Now);
      It = It->second.empty() ? GFailures.erase(It) : std::next(It);
    }
    // operator[] creates the entry on a login's first failure.
    std::deque<TimePoint>& Failures = GFailures[Key];
    Failures.push_back(Now);
    Count = Failures.size();
    // Measured after the push, so the fifth failure itself starts the 30s wait.
    Wait = WaitLeft(Failures, Now);
  }
  // The warning is written after the lock is released, keeping logging out of the critical
  // section.
  if (Wait > 0s)
    LogWarnFmt("Hesap girisi bekletiliyor: %s, %d hatali deneme, %d saniye", Trim(Login), static_cast<int>(Count),
               static_cast<int>(Wait.count()));
}

void ForgetFailedSignIns(const std::string& Login) {
  std::lock_guard Lock(GMutex);
  GFailures.erase(KeyOf(Login));
}

std::string SignInWaitMessage(std::chrono::seconds Left) {
  return Fmt("Cok fazla hatali deneme. Yeniden denemek icin %d saniye bekleyin.", static_cast<int>(Left.count()));
}

void ResetSignInAttemptsForTests() {
  std::lock_guard Lock(GMutex);
  GFailures.clear();
}

const platform::TProcessStateReset GResetSignInAttempts([] { ResetSignInAttemptsForTests(); });

}  // namespace kelvo
