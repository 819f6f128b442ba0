#pragma once
// Users and groups of a test's own, made with the system's tools (groupadd, useradd, run by root)
// and removed when the object goes, for tests about what one user of the machine can do to another.
// Windows has neither the tools nor these users: there Made() is false, and such tests skip before
// (KELVO_SKIP_WITHOUT_POSIX_MODES, test::IsRoot).
#include <optional>
#include <string>
#include <vector>

namespace kelvo::test {

// A group named "kvt<process id><Tag>".
class ScopedGroup {
 public:
  explicit ScopedGroup(const std::string& Tag = "");
  ~ScopedGroup();
  ScopedGroup(const ScopedGroup&) = delete;
  ScopedGroup& operator=(const ScopedGroup&) = delete;
  bool Made() const { return FMade; }
  const std::string& Name() const { return FName; }
  unsigned Gid() const;

 private:
  std::string FName;
  bool FMade = false;
};

// A system user named "kvt<process id><Tag>", without home or login shell, its own group as primary
// group and a member of Group when one is named.
class ScopedUser {
 public:
  explicit ScopedUser(const std::string& Tag, const std::string& Group = "");
  ~ScopedUser();
  ScopedUser(const ScopedUser&) = delete;
  ScopedUser& operator=(const ScopedUser&) = delete;
  bool Made() const { return FMade; }
  const std::string& Name() const { return FName; }
  unsigned Uid() const;
  // Runs Program as this user with the groups the user database gives it (runuser); its exit code.
  int Run(const std::string& Program, const std::vector<std::string>& Args) const;

 private:
  std::string FName;
  bool FMade = false;
};

// A user id no account uses, for a process that is nobody in particular.
unsigned UnusedUid();

// The tools above, when one of them is missing: its path; else nothing.
std::optional<std::string> MissingUserTool();

}  // namespace kelvo::test
