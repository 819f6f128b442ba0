#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace kelvo::platform {

namespace {

// Owns the spawn attributes and file actions for the length of one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    FActionsErr = posix_spawn_file_actions_init(&FActions);
    FAttrErr = posix_spawnattr_init(&FAttr);
  }
  ~SpawnSetup() {
    if (FActionsErr == 0) posix_spawn_file_actions_destroy(&FActions);
    if (FAttrErr == 0) posix_spawnattr_destroy(&FAttr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number of the first step that failed. Output: the file for standard output and
  // errors, empty for /dev/null. OwnGroup: the child leads a process group of its own, so that it
  // can be ended together with whatever it starts.
  int Prepare(const std::string& Output, bool OwnGroup) {
    if (FActionsErr != 0) return FActionsErr;
    if (FAttrErr != 0) return FAttrErr;
    // The child sees nothing of ours: standard streams on /dev/null (or the output file), every
    // other descriptor closed (whether or not it was opened with O_CLOEXEC).
    if (int Err = posix_spawn_file_actions_addopen(&FActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return Err;
    if (Output.empty()) {
      if (int Err = posix_spawn_file_actions_addopen(&FActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) return Err;
      if (int Err = posix_spawn_file_actions_addopen(&FActions, STDERR_FILENO, "/dev/null", O_WRONLY, 0)) return Err;
    } else {
      if (int Err = posix_spawn_file_actions_addopen(&FActions, STDOUT_FILENO, Output.c_str(),
                                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600))
        return Err;
      if (int Err = posix_spawn_file_actions_adddup2(&FActions, STDOUT_FILENO, STDERR_FILENO)) return Err;
    }
    if (int Err = posix_spawn_file_actions_addclosefrom_np(&FActions, STDERR_FILENO + 1)) return Err;
    // Signal dispositions and the mask are inherited across exec: a parent that ignores SIGPIPE
    // (network libraries do) or blocks signals on a worker thread must not pass that on to scripts.
    sigset_t All;
    sigset_t None;
    sigfillset(&All);
    sigemptyset(&None);
    if (int Err = posix_spawnattr_setsigdefault(&FAttr, &All)) return Err;
    if (int Err = posix_spawnattr_setsigmask(&FAttr, &None)) return Err;
    short Flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (OwnGroup) {
      if (int Err = posix_spawnattr_setpgroup(&FAttr, 0)) return Err;
      Flags |= POSIX_SPAWN_SETPGROUP;
    }
    return posix_spawnattr_setflags(&FAttr, Flags);
  }

  const posix_spawn_file_actions_t* Actions() const { return &FActions; }
  const posix_spawnattr_t* Attr() const { return &FAttr; }

 private:
  posix_spawn_file_actions_t FActions;
  posix_spawnattr_t FAttr;
  int FActionsErr = 0;
  int FAttrErr = 0;
};

int ExitCodeOf(int Status) { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }

// Waits for Pid without blocking longer than Limit; true once it has been reaped (Status set).
bool ReapWithin(pid_t Pid, int& Status, std::chrono::milliseconds Limit) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    const pid_t Done = waitpid(Pid, &Status, WNOHANG);
    if (Done == Pid) return true;
    if (Done < 0 && errno != EINTR) {
      Status = -1;  // reaped elsewhere (SIGCHLD ignored): the exit code is lost
      return true;
    }
    if (std::chrono::steady_clock::now() >= End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends the group that Pid leads: asked first, so scripts may tidy up, then forced. Stragglers that
// outlive the leader go too.
void EndGroup(pid_t Pid) {
  ::kill(-Pid, SIGTERM);
  int Status = 0;
  if (!ReapWithin(Pid, Status, std::chrono::milliseconds(500))) {
    ::kill(-Pid, SIGKILL);
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
  }
  ::kill(-Pid, SIGKILL);
}

}  // namespace

bool IsRunnableFile(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

int RunHiddenProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& ErrorPrefix) {
  return RunHiddenProcess(Program, Args, ErrorPrefix, THiddenRunOptions{});
}

int RunHiddenProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& ErrorPrefix,
                     const THiddenRunOptions& Options) {
  std::vector<char*> Argv;
  Argv.reserve(Args.size() + 2);
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
  Argv.push_back(nullptr);

  SpawnSetup Setup;
  pid_t Pid = -1;
  int Err = Setup.Prepare(Options.OutputPath, static_cast<bool>(Options.Poll));
  // glibc reports a failed exec (missing program, no permission) as the return value.
  if (Err == 0) Err = posix_spawnp(&Pid, Program.c_str(), Setup.Actions(), Setup.Attr(), Argv.data(), environ);
  if (Err != 0) throw EProcessStartError(ErrorPrefix + std::strerror(Err));

  int Status = 0;
  if (!Options.Poll) {
    for (;;) {
      if (waitpid(Pid, &Status, 0) == Pid) break;
      // ECHILD means someone else reaped it (SIGCHLD ignored): the exit code is lost.
      if (errno != EINTR) return -1;
    }
    return ExitCodeOf(Status);
  }
  while (!ReapWithin(Pid, Status, std::chrono::milliseconds(50))) {
    if (Options.Poll()) {
      EndGroup(Pid);
      return -1;
    }
  }
  // What it started and left running ends with it, as a job's processes do on Windows.
  ::kill(-Pid, SIGKILL);
  return ExitCodeOf(Status);
}

bool KeepSecretsOutOfCoreDumps() {
  const rlimit None{0, 0};
  const bool NoCore = ::setrlimit(RLIMIT_CORE, &None) == 0;
  // Also keeps ptrace and /proc/<pid>/mem of this process to root.
  const bool NotDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return NoCore && NotDumpable;
}

}  // namespace kelvo::platform
