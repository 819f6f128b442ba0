/*
 * Gives tests facts about the current process and scoped changes to it: environment and arguments
 * in UTF-8, peak memory, ignoring SIGPIPE, inheritable pipe and file descriptors, a listing of
 * open descriptors, core dump limits, whether a pid still runs, capture of standard output and
 * error, and a per-thread C locale. On Windows, questions that only make sense on Linux get fixed
 * answers. Small wrappers over the C runtime and POSIX descriptor calls let one capture
 * implementation serve both platforms.
 */
#include "support/ProcessFacts.h"

#include <locale.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>
#include <shellapi.h>

#include "platform/win32/Wide.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

namespace kelvo::test {

#ifdef _WIN32

using kelvo::platform::win32::Utf8ToWide;
using kelvo::platform::win32::WideToUtf8;

namespace {
// A 64 KiB pipe in binary mode, so captured bytes are not newline-translated.
int MakePipe(int Fds[2]) { return _pipe(Fds, 1 << 16, _O_BINARY); }
int Dup(int Fd) { return _dup(Fd); }
int Dup2(int From, int To) { return _dup2(From, To); }
int Close(int Fd) { return _close(Fd); }
long ReadSome(int Fd, char* Data, unsigned Size) { return _read(Fd, Data, Size); }
}  // namespace

// The wide call, so that UTF-8 values reach the environment as they are (the narrow one takes the
// ANSI code page); an empty value removes the variable.
void SetEnv(const std::string& Name, const char* Value) {
  // A null Value also becomes L"", so it removes the variable too.
  _wputenv_s(Utf8ToWide(Name).c_str(), Value ? Utf8ToWide(Value).c_str() : L"");
}

std::vector<std::string> Utf8Arguments(int Argc, char** Argv) {
  int Count = 0;
  // The arguments come from the process's wide command line; Argc and Argv are used only when that
  // cannot be parsed.
  LPWSTR* Wide = CommandLineToArgvW(GetCommandLineW(), &Count);
  if (!Wide) return std::vector<std::string>(Argv, Argv + Argc);
  std::vector<std::string> Args;
  for (int I = 0; I < Count; ++I) Args.push_back(WideToUtf8(Wide[I], wcslen(Wide[I])));
  LocalFree(Wide);
  return Args;
}

// Bytes become KiB; 0 when the query fails.
long PeakResidentKiB() {
  PROCESS_MEMORY_COUNTERS Memory{};
  return K32GetProcessMemoryInfo(GetCurrentProcess(), &Memory, sizeof Memory)
             ? static_cast<long>(Memory.PeakWorkingSetSize / 1024)
             : 0;
}

// Windows raises no SIGPIPE, so there is nothing to change.
ScopedIgnoredBrokenPipe::ScopedIgnoredBrokenPipe() = default;
ScopedIgnoredBrokenPipe::~ScopedIgnoredBrokenPipe() = default;

InheritableDescriptors::InheritableDescriptors(const std::string& FilePath) {
  // Created inheritable so child processes receive the pipe ends and the file; CREATE_ALWAYS
  // empties an existing file.
  SECURITY_ATTRIBUTES Inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE Read = nullptr, Write = nullptr;
  if (!CreatePipe(&Read, &Write, &Inherit, 0)) return;
  const HANDLE File =
      CreateFileW(Utf8ToWide(FilePath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &Inherit, CREATE_ALWAYS, 0, nullptr);
  FHandles[0] = reinterpret_cast<long long>(Read);
  FHandles[1] = reinterpret_cast<long long>(Write);
  FHandles[2] = reinterpret_cast<long long>(File);
  FOpen = File != INVALID_HANDLE_VALUE;
}

// Handles never opened, null or invalid, are skipped.
InheritableDescriptors::~InheritableDescriptors() {
  for (const long long H : FHandles) {
    const auto Handle = reinterpret_cast<HANDLE>(H);
    if (Handle != nullptr && Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
}

bool DescriptorListApplies() { return false; }
const char* NoDescriptorListReason() { return "descriptor numbers and /proc/self/fd exist only on Linux"; }
std::optional<std::string> OpenDescriptorsReport() { return std::nullopt; }
bool CoreLimitIsZero() { return false; }
bool ProcessIsDumpable() { return true; }
long ProcessId() { return _getpid(); }

// SYNCHRONIZE is enough to wait; a zero-timeout wait that times out means the process has not
// ended, and a pid that cannot be opened counts as not running.
bool ProcessRunning(long Pid) {
  const kelvo::platform::win32::THandle Process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(Pid)));
  return Process.Valid() && ::WaitForSingleObject(Process.Get(), 0) == WAIT_TIMEOUT;
}

#else

namespace {
int MakePipe(int Fds[2]) { return ::pipe(Fds); }
int Dup(int Fd) { return ::dup(Fd); }
int Dup2(int From, int To) { return ::dup2(From, To); }
int Close(int Fd) { return ::close(Fd); }
long ReadSome(int Fd, char* Data, unsigned Size) { return ::read(Fd, Data, Size); }
}  // namespace

// On Linux the arguments are already bytes and are copied as given.
std::vector<std::string> Utf8Arguments(int Argc, char** Argv) { return std::vector<std::string>(Argv, Argv + Argc); }

void SetEnv(const std::string& Name, const char* Value) {
  if (Value)
    ::setenv(Name.c_str(), Value, 1);
  else
    ::unsetenv(Name.c_str());
}

// On Linux ru_maxrss is already in KiB.
long PeakResidentKiB() {
  rusage Usage{};
  ::getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

// The previous action is kept on the heap through FOld and put back and freed by the destructor.
// The setting is process-wide, so overlapping scopes must end in reverse order.
ScopedIgnoredBrokenPipe::ScopedIgnoredBrokenPipe() {
  auto* Old = new struct sigaction;
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &Ignore, Old);
  FOld = Old;
}

ScopedIgnoredBrokenPipe::~ScopedIgnoredBrokenPipe() {
  auto* Old = static_cast<struct sigaction*>(FOld);
  ::sigaction(SIGPIPE, Old, nullptr);
  delete Old;
}

InheritableDescriptors::InheritableDescriptors(const std::string& FilePath) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return;
  FHandles[0] = Pipe[0];
  FHandles[1] = Pipe[1];
  // O_CREAT without O_TRUNC keeps any existing content; no close-on-exec flag is set, so children
  // started by exec inherit all three.
  FHandles[2] = ::open(FilePath.c_str(), O_WRONLY | O_CREAT, 0600);
  FOpen = FHandles[2] >= 0;
}

// Negative entries, never opened, are skipped.
InheritableDescriptors::~InheritableDescriptors() {
  for (const long long Fd : FHandles)
    if (Fd >= 0) ::close(static_cast<int>(Fd));
}

bool DescriptorListApplies() { return true; }
const char* NoDescriptorListReason() { return ""; }

// Lists each open descriptor as "<number> <target>"; nullopt when /proc cannot be read.
std::optional<std::string> OpenDescriptorsReport() {
  DIR* Dir = ::opendir("/proc/self/fd");
  if (!Dir) return std::nullopt;
  std::ostringstream Report;
  while (dirent* Entry = ::readdir(Dir)) {
    const std::string Name = Entry->d_name;
    // The directory stream's own descriptor is left out, since it is open only because of this
    // listing.
    if (Name == "." || Name == ".." || std::stoi(Name) == ::dirfd(Dir)) continue;
    char Target[4096];
    // readlink does not end the text with a zero, so its length is used; "?" when it fails.
    const ssize_t Len = ::readlink(("/proc/self/fd/" + Name).c_str(), Target, sizeof(Target) - 1);
    Report << Name << ' ' << (Len >= 0 ? std::string(Target, static_cast<size_t>(Len)) : std::string("?")) << '\n';
  }
  ::closedir(Dir);
  return Report.str();
}

bool CoreLimitIsZero() {
  rlimit Core{};
  // Both the soft and the hard limit must be zero; a failed query gives false.
  return ::getrlimit(RLIMIT_CORE, &Core) == 0 && Core.rlim_cur == 0 && Core.rlim_max == 0;
}

bool ProcessIsDumpable() { return ::prctl(PR_GET_DUMPABLE) != 0; }
long ProcessId() { return ::getpid(); }

bool ProcessRunning(long Pid) {
  // A zombie (ended, not yet reaped by whoever adopted it) runs no more.
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return false;
  const size_t Paren = Line.rfind(')');
  // The state letter stands two characters after the last ')', as the command name in parentheses
  // may itself hold ')' or spaces. Z and X mean ended, and an unreadable stat means gone.
  return Paren != std::string::npos && Paren + 2 < Line.size() && Line[Paren + 2] != 'Z' && Line[Paren + 2] != 'X';
}

#endif

// Flushing first sends earlier buffered output to the real streams. After the dups, descriptors 1
// and 2 hold the only write ends. Nothing reads the pipe until Finish, so captured output must fit
// in the pipe's buffer.
CapturedStandardStreams::CapturedStandardStreams() {
  int Pipe[2];
  if (MakePipe(Pipe) != 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  FSavedOut = Dup(1);
  FSavedErr = Dup(2);
  Dup2(Pipe[1], 1);
  Dup2(Pipe[1], 2);
  Close(Pipe[1]);
  FRead = Pipe[0];
}

// Setting FRead to -1 makes later calls, including the destructor's, return empty.
std::string CapturedStandardStreams::Finish() {
  if (FRead < 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  Dup2(FSavedOut, 1);
  Dup2(FSavedErr, 2);
  Close(FSavedOut);
  Close(FSavedErr);
  // Every write end is closed now, so the read end yields what was written, then its end.
  std::string Captured;
  char Buffer[256];
  // Reads until end of file or an error.
  for (long N; (N = ReadSome(FRead, Buffer, sizeof Buffer)) > 0;) Captured.append(Buffer, static_cast<size_t>(N));
  Close(FRead);
  FRead = -1;
  return Captured;
}

CapturedStandardStreams::~CapturedStandardStreams() { Finish(); }

#ifdef _WIN32
// On Windows the locale is left as it is.
ScopedCLocale::ScopedCLocale() = default;
ScopedCLocale::~ScopedCLocale() = default;
#else
// uselocale changes only the calling thread. If newlocale fails nothing changes, and the
// destructor does nothing.
ScopedCLocale::ScopedCLocale() {
  locale_t C = newlocale(LC_ALL_MASK, "C", nullptr);
  if (C == nullptr) return;
  FLocale = C;
  FOld = uselocale(C);
}

ScopedCLocale::~ScopedCLocale() {
  if (FLocale == nullptr) return;
  uselocale(static_cast<locale_t>(FOld));
  freelocale(static_cast<locale_t>(FLocale));
}
#endif

}  // namespace kelvo::test
