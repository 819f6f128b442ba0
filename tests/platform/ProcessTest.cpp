/*
 * Checks RunHiddenProcess, which starts a program with the given arguments, waits for it and
 * returns its exit code. It returns -1 when the child dies of a signal or a Poll callback stops
 * it, and throws EProcessStartError carrying the caller's prefix when the program cannot start.
 * Most cases run the platform helper in a mode that writes what it received to a file, which the
 * test reads back. Others check that the child gets only null standard streams, inherits the
 * environment and current folder, and receives its arguments unchanged. The last case checks that
 * KeepSecretsOutOfCoreDumps disables core dumps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "PlatformChild.h"
#include "platform/Process.h"
#include "support/ProcessFacts.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"

namespace kelvo::platform {
namespace {

using test::PlatformChildProgram;
using test::ReadBytes;
using test::ScopedEnv;
using test::TempDir;

// Passed on every run; start errors must begin with it.
const std::string kPrefix = "Program baslatilamadi: ";

// Runs a script through /bin/sh -c; extra Args follow the script and become $0, $1 and so on
// inside it.
int Shell(const std::string& Script, std::vector<std::string> Args = {}) {
  // Inserted at the front so -c and the script come before the caller's arguments.
  Args.insert(Args.begin(), {"-c", Script});
  return RunHiddenProcess("/bin/sh", Args, kPrefix);
}

// The helper program started through the unit under test.
int Child(std::vector<std::string> Args) { return RunHiddenProcess(PlatformChildProgram(), Args, kPrefix); }

// The prefix, then the system's reason (exactly strerror(Errno) where the system speaks errno).
void ExpectStartError(const EProcessStartError& E, int Errno) {
  const std::string Text = E.what();
  if (test::RunningOnWindows()) {
    // rfind starting at position 0 can only match at the start, so 0 means the text begins with
    // the prefix.
    EXPECT_EQ(Text.rfind(kPrefix, 0), 0u) << Text;
    // Windows reasons are not strerror text, so only a non-empty reason after the prefix is
    // required.
    EXPECT_GT(Text.size(), kPrefix.size()) << Text;
  } else {
    EXPECT_EQ(Text, kPrefix + std::strerror(Errno));
  }
}

TEST(PlatformProcess, ReturnsTheExitCodeAndFindsBareNamesOnPath) {
  // 0, 3 and 255 cover zero, a small code and the largest a POSIX exit status can carry.
  for (const int Code : {0, 3, 255}) EXPECT_EQ(Child({"exit", std::to_string(Code)}), Code);
  const std::filesystem::path Program(PlatformChildProgram());
  // PATH holds only the helper's folder, so the bare file name below can only be found by
  // searching PATH.
  ScopedEnv Path("PATH", Program.parent_path().string().c_str());
  EXPECT_EQ(RunHiddenProcess(Program.filename().string(), {"exit", "4"}, kPrefix), 4);
}

TEST(PlatformProcess, DeathBySignalIsMinusOne) {
  KELVO_SKIP_ON_WINDOWS("signals");
  // $$ is the shell itself. SIGKILL cannot be caught, and with SIGTERM the shell dies before the
  // sleep, so neither run ends with an exit code.
  EXPECT_EQ(Shell("kill -KILL $$"), -1);
  EXPECT_EQ(Shell("kill -TERM $$; sleep 5"), -1);
}

TEST(PlatformProcess, StartFailureRaisesPrefixAndSystemText) {
  // A missing absolute path and a bare name absent from PATH both end in ENOENT.
  for (const std::string Program : {"/nonexistent/kelvo-no-such-program", "kelvo-no-such-program-on-path"}) {
    try {
      RunHiddenProcess(Program, {}, kPrefix);
      ADD_FAILURE() << "expected EProcessStartError for " << Program;
    } catch (const EProcessStartError& E) {
      ExpectStartError(E, ENOENT);
    }
  }

  // A file that exists but may not be run (even root needs an execute bit; Windows wants a program
  // image): the system's own reason follows the prefix.
  TempDir Dir;
  // A script with an interpreter line but no execute bit, so starting it fails with EACCES.
  test::WriteBytes(Dir / "not-executable", "#!/bin/sh\nexit 0\n");
  try {
    RunHiddenProcess(Dir / "not-executable", {}, kPrefix);
    ADD_FAILURE() << "expected EProcessStartError";
  } catch (const EProcessStartError& E) {
    ExpectStartError(E, EACCES);
  }
}

TEST(PlatformProcess, ArgumentsArriveVerbatim) {
  TempDir Dir;
  // The values include shell metacharacters, quotes, backslashes, an empty string, a tab and
  // non-ASCII bytes. If any went through a shell, "; exit 9" would make the child end with 9
  // instead of 0.
  const std::vector<std::string> Values = {"with space",
                                           "double\"quote",
                                           "single'quote",
                                           "$HOME",
                                           "%PATH%",
                                           "",
                                           "back\\slash",
                                           "trailing back\\slash\\",
                                           "\\\"",
                                           "*",
                                           "-Mode",
                                           "a\tb",
                                           "T\xC3\xBCrk\xC3\xA7"
                                           "e \xC4\x9F\xC4\xB1\xC5\x9F",
                                           "; exit 9 #",
                                           "& exit 9"};
  // The mode and the output file come first, then the values.
  std::vector<std::string> Args = {"write-args", Dir / "args"};
  Args.insert(Args.end(), Values.begin(), Values.end());
  ASSERT_EQ(Child(Args), 0);

  std::istringstream Lines(ReadBytes(Dir / "args"));
  std::vector<std::string> Received;
  // The helper writes one argument per line; no value contains a newline, so lines map one to one.
  for (std::string Line; std::getline(Lines, Line);) Received.push_back(Line);
  EXPECT_EQ(Received, Values);
}

TEST(PlatformProcess, InheritsEnvironmentAndFolder) {
  TempDir Dir;
  ScopedEnv Env("KELVO_PROCESS_TEST", "value with space");
  const auto OldDir = std::filesystem::current_path();
  // The current folder is process-wide; it is switched only around the start and restored before
  // the ASSERT below can return early.
  std::filesystem::current_path(Dir.path());
  const int Code = Child({"write-env-and-folder", Dir / "out", "KELVO_PROCESS_TEST"});
  std::filesystem::current_path(OldDir);
  ASSERT_EQ(Code, 0);
  const std::string Out = ReadBytes(Dir / "out");
  // The helper writes "<value>|<folder>"; the value has no bar, so the first one splits the two.
  const size_t Bar = Out.find('|');
  ASSERT_NE(Bar, std::string::npos) << Out;
  EXPECT_EQ(Out.substr(0, Bar), "value with space");
  // equivalent rather than string equality, since the child may report the folder in a resolved
  // form.
  EXPECT_TRUE(std::filesystem::equivalent(Out.substr(Bar + 1), Dir.path())) << Out;
}

TEST(PlatformProcess, ChildGetsOnlyNullStreams) {
  if (!test::DescriptorListApplies()) GTEST_SKIP() << test::NoDescriptorListReason();
  TempDir Dir;
  int Code = -1;
  {
    // Descriptors left inheritable on purpose: none of them may reach the child.
    test::InheritableDescriptors Open(Dir / "open-file");
    ASSERT_TRUE(Open.Open());
    Code = RunHiddenProcess(PlatformChildProgram(), {"report-fds", Dir / "fds"}, kPrefix);
  }
  ASSERT_EQ(Code, 0);
  // Exactly descriptors 0, 1 and 2, all on /dev/null, and nothing above them.
  EXPECT_EQ(ReadBytes(Dir / "fds"), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
}

TEST(PlatformProcess, OutputDoesNotReachOurStreams) {
  // Our standard output and error go into a pipe for the length of the run.
  test::CapturedStandardStreams Captured;
  ASSERT_TRUE(Captured.Capturing());
  const int Code = Child({"print", "leaked"});
  const std::string Leaked = Captured.Finish();
  EXPECT_EQ(Code, 0);
  // The helper prints to both streams, so an empty capture means neither reached ours.
  EXPECT_EQ(Leaked, "");
}

TEST(PlatformProcess, OutputCanGoIntoAFile) {
  TempDir Dir;
  THiddenRunOptions Options;
  // Standard output and standard error both go to this one file.
  Options.OutputPath = Dir / "out.txt";
  ASSERT_EQ(RunHiddenProcess(PlatformChildProgram(), {"print", "ikisi de"}, kPrefix, Options), 0);
  std::string Out = ReadBytes(Dir / "out.txt");
  // Carriage returns are removed so Windows line endings compare equal.
  Out.erase(std::remove(Out.begin(), Out.end(), '\r'), Out.end());
  EXPECT_EQ(Out, "ikisi de\nikisi de\n") << "standard output and errors";
}

TEST(PlatformProcess, AStopEndsTheProgramAndWhatItStartedAtOnce) {
  TempDir Dir;
  THiddenRunOptions Options;
  const auto Start = std::chrono::steady_clock::now();
  int Polls = 0;
  // Returns true on its fifth call, which must end the run with -1.
  Options.Poll = [&] { return ++Polls > 4; };
  EXPECT_EQ(RunHiddenProcess(PlatformChildProgram(), {"sleep", "30000"}, kPrefix, Options), -1);
  // The child would sleep 30 s, so finishing within 2 s shows it was ended rather than waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
  // Exactly five calls: polling stops once Poll asks to stop.
  EXPECT_EQ(Polls, 5);
  // Not stopped: the exit code as usual.
  Options.Poll = [] { return false; };
  // A Poll that never asks to stop leaves the exit code unchanged.
  EXPECT_EQ(RunHiddenProcess(PlatformChildProgram(), {"exit", "7"}, kPrefix, Options), 7);

  KELVO_SKIP_ON_WINDOWS("the grandchild is started by /bin/sh");
  // A grandchild that ignores the polite request goes too.
  const std::string PidFile = Dir / "pid";
  // Stops once the pid file exists; writing to .tmp and renaming means it never appears half
  // written.
  Options.Poll = [&] { return std::filesystem::exists(PidFile); };
  const auto Again = std::chrono::steady_clock::now();
  // The inner shell ignores SIGTERM and sleeps 30 s in the background; the outer one records its
  // pid and waits for it.
  EXPECT_EQ(
      RunHiddenProcess(
          "/bin/sh",
          {"-c", "sh -c 'trap \"\" TERM; sleep 30' & echo $! >\"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait", "sh", PidFile},
          kPrefix, Options),
      -1);
  EXPECT_LT(std::chrono::steady_clock::now() - Again, std::chrono::seconds(2));
  const long Grandchild = std::stol(ReadBytes(PidFile));
  // Up to 100 checks 10 ms apart, about one second, for the grandchild to be gone.
  for (int I = 0; I < 100 && test::ProcessRunning(Grandchild); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(test::ProcessRunning(Grandchild));
}

TEST(PlatformProcess, IgnoredSignalsAreNotPassedOn) {
  KELVO_SKIP_ON_WINDOWS("signals");
  // Network code ignores SIGPIPE; a script run from it must still die of a broken pipe.
  int Code = 0;
  {
    // SIGPIPE is ignored in this process for the block; ignored dispositions carry across exec, so
    // the child only dies if RunHiddenProcess restores the default.
    test::ScopedIgnoredBrokenPipe Ignored;
    Code = Shell("kill -PIPE $$; exit 0");
  }
  // -1: the shell died of the SIGPIPE it sent itself.
  EXPECT_EQ(Code, -1);
}

TEST(PlatformProcess, SecretsStayOutOfCoreDumpsAndOtherProcesses) {
  // In a copy of this process, so the test process keeps its own settings.
  if (!test::CopiedProcess::CanCopyProcess()) GTEST_SKIP() << test::CopiedProcess::WhyNot();
  // The lambda runs in a separate copy of this process, so the core-dump settings change only
  // there.
  test::CopiedProcess Child([](test::CopiedProcess::TLink&) {
    if (!KeepSecretsOutOfCoreDumps()) return 1;
    if (!test::CoreLimitIsZero()) return 2;
    return test::ProcessIsDumpable() ? 3 : 0;
  });
  ASSERT_TRUE(Child.Started());
  // The child's code names the first step that failed; 0 means all three hold.
  EXPECT_EQ(Child.Wait(), 0) << "1: refused, 2: core dumps still allowed, 3: still dumpable";
}

}  // namespace
}  // namespace kelvo::platform
