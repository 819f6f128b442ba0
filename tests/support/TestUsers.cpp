/*
 * Makes and removes system groups and users for tests by running the tools under /usr/sbin, and
 * runs programs as such a user through runuser. Each constructor records in FMade whether its tool
 * succeeded, and each destructor removes only what was made. Names carry the process id, so test
 * processes running at once do not collide.
 */
#include "support/TestUsers.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"
#include "support/FileModes.h"
#include "support/ProcessFacts.h"
#include "support/SystemSkips.h"

namespace kelvo::test {

namespace {

constexpr const char* kTools[] = {"/usr/sbin/groupadd", "/usr/sbin/groupdel", "/usr/sbin/useradd", "/usr/sbin/userdel",
                                  "/usr/sbin/runuser"};

// Runs a tool that edits the user database; another one (a parallel test, a package) may hold its
// lock for a moment, so a failure is tried again a few times.
bool RunDatabaseTool(const std::string& Tool, const std::vector<std::string>& Args) {
  if (!RunningOnWindows() && std::filesystem::exists(Tool)) {
    TChildOptions Quiet;
    Quiet.DiscardErrors = true;
    // Up to 20 tries 100 ms apart, about two seconds in all. On Windows, or without the tool,
    // nothing runs and the result is false.
    for (int Try = 0; Try < 20; ++Try) {
      if (RunProgram(Tool, Args, Quiet) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return false;
}

// Example: process 4242 and Tag "a" give "kvt4242a".
std::string NameFor(const std::string& Tag) { return "kvt" + std::to_string(ProcessId()) + Tag; }

}  // namespace

ScopedGroup::ScopedGroup(const std::string& Tag)
    : FName(NameFor(Tag)), FMade(RunDatabaseTool("/usr/sbin/groupadd", {FName})) {}

ScopedGroup::~ScopedGroup() {
  if (FMade) RunDatabaseTool("/usr/sbin/groupdel", {FName});
}

// 0 when the group cannot be found.
unsigned ScopedGroup::Gid() const { return GroupIdByName(FName).value_or(0); }

ScopedUser::ScopedUser(const std::string& Tag, const std::string& Group) : FName(NameFor(Tag)) {
  std::vector<std::string> Args = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group"};
  if (!Group.empty()) Args.insert(Args.end(), {"--groups", Group});
  Args.push_back(FName);
  FMade = RunDatabaseTool("/usr/sbin/useradd", Args);
}

ScopedUser::~ScopedUser() {
  // userdel removes the user's own group with it.
  if (FMade) RunDatabaseTool("/usr/sbin/userdel", {FName});
}

unsigned ScopedUser::Uid() const { return UserIdByName(FName).value_or(0); }

int ScopedUser::Run(const std::string& Program, const std::vector<std::string>& Args) const {
  // "--" ends runuser's options, so Program's own arguments are not read as runuser's.
  std::vector<std::string> All = {"-u", FName, "--", Program};
  All.insert(All.end(), Args.begin(), Args.end());
  return RunProgram("/usr/sbin/runuser", All);
}

unsigned UnusedUid() {
  // The search starts between 61000 and 61999, set by the process id (12345 starts at 61345), and
  // goes up until UserIdInUse is false.
  for (unsigned Uid = 61000 + static_cast<unsigned>(ProcessId() % 1000);; ++Uid)
    if (!UserIdInUse(Uid)) return Uid;
}

std::optional<std::string> MissingUserTool() {
  // The first missing tool, in the order of kTools.
  for (const char* Tool : kTools)
    if (!std::filesystem::exists(Tool)) return std::string(Tool);
  return std::nullopt;
}

}  // namespace kelvo::test
