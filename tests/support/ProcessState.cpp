/*
 * Gives each test the program's process-wide state at its defaults and puts it back afterwards.
 * The HTTP time-outs and the retry policy in force on entry are kept in const members and restored
 * by Reset, which both the constructor and the destructor call. Variables set through the member
 * SetEnv live in a deque of ScopedEnv and get their old values back as it empties.
 */
#include "support/ProcessState.h"

#include <filesystem>

#include "platform/Paths.h"
#include "platform/ProcessState.h"
#include "platform/Regional.h"

namespace kelvo::test {

IsolatedProcessState::IsolatedProcessState() { Reset(); }

// SetEnv here is the member, not the free function, so each variable is restored when the object
// goes.
IsolatedProcessState::IsolatedProcessState(const TempDir& Root) : ProgramDir(Root / "program") {
  Reset();
  SetEnv("PROGRAMDATA", (Root / "programdata").c_str());
  SetEnv("APPDATA", (Root / "appdata").c_str());
  // The private temporary folder goes below "run": XDG_RUNTIME_DIR on Linux, TMP and TEMP on Windows.
  SetEnv("XDG_RUNTIME_DIR", (Root / "run").c_str());
  SetEnv("TMP", (Root / "run").c_str());
  SetEnv("TEMP", (Root / "run").c_str());
  std::filesystem::create_directories(Root / "run");
  std::filesystem::create_directories(ProgramDir);
  platform::SetProgramDirForTests(ProgramDir);
}

IsolatedProcessState::~IsolatedProcessState() {
  Reset();
  while (!FEnv.empty()) FEnv.pop_back();  // the last set first, should a name come twice
}

// A deque builds the ScopedEnv in place and never moves its elements as it grows, which ScopedEnv
// needs because it can be neither copied nor moved.
void IsolatedProcessState::SetEnv(const std::string& Name, const char* Value) { FEnv.emplace_back(Name, Value); }

THttpTimeouts ShortCloudTimeouts(int64_t TotalMs, int64_t LowSpeedSeconds) {
  THttpTimeouts Short;
  Short.ConnectMs = 2000;
  Short.TotalMs = TotalMs;
  Short.LowSpeedSeconds = LowSpeedSeconds;
  return Short;
}

void IsolatedProcessState::UseShortCloudWaits() {
  THttpClient::SetDefaultTimeouts(ShortCloudTimeouts());
  // Starts from the policy saved at construction, not the current default, so only these three
  // delays change and calling this twice gives the same policy.
  TRetryPolicy Quick = FRetryPolicy;
  Quick.FirstDelay = std::chrono::milliseconds(1);
  Quick.MaxDelay = std::chrono::milliseconds(4);
  Quick.MaxRetryAfter = std::chrono::milliseconds(20);
  TRetryPolicy::SetDefault(Quick);
}

void IsolatedProcessState::UseTurkishRegionalSettings() const {
  const platform::TRegionalSettings Turkish{',', "%d.%m.%Y", "%H:%M:%S"};
  platform::SetRegionalSettingsForTests(&Turkish);
}

void IsolatedProcessState::Reset() const {
  platform::ResetProcessState();
  THttpClient::SetDefaultTimeouts(FHttpTimeouts);
  TRetryPolicy::SetDefault(FRetryPolicy);
}

}  // namespace kelvo::test
