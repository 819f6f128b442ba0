/*
 * Works out the folders the program uses on POSIX systems: its own folder from /proc/self/exe, a
 * private per-user temporary folder, and data and settings folders taken from environment
 * variables with fixed fallbacks. GetEnv returns an empty string for an unset variable, and every
 * fallback chain treats empty as unset. WithoutTrailingSlashes trims a base before a suffix is
 * joined, so a base of "/" does not yield a doubled slash. Failures are thrown as EFileError.
 */
#include "platform/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Errors.h"
#include "platform/SystemParts.h"

namespace kelvo::platform {

namespace {

std::string SystemErrorText(int Err) { return std::strerror(Err); }

std::string HomeDir() {
  // An empty HOME falls through to the password database; if both fail the result is empty, and
  // AppDataDir then yields "/.config".
  std::string Home = GetEnv("HOME");
  if (!Home.empty()) return Home;
  std::vector<char> Buffer(16384);
  struct passwd Entry;
  struct passwd* Found = nullptr;
  // The buffer has a fixed size, so an entry larger than it makes getpwuid_r fail and the function
  // returns empty.
  if (getpwuid_r(getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found && Found->pw_dir)
    return Found->pw_dir;
  return {};
}

[[noreturn]] void RefuseTempDir(const std::string& Dir) { throw EFileError("Gecici klasor guvenli degil: " + Dir); }

}  // namespace

std::string system::ProgramDir() {
  std::vector<char> Buffer(4096);
  for (;;) {
    // readlink does not add a terminating NUL, and a length equal to the buffer size may mean
    // truncation, so the buffer doubles (4096, then 8192) and the call is repeated.
    const ssize_t Len = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
    if (Len < 0) throw EFileError("Program klasoru bulunamadi: " + SystemErrorText(errno));
    if (static_cast<size_t>(Len) < Buffer.size()) {
      std::string Exe(Buffer.data(), static_cast<size_t>(Len));
      // The kernel marks a program file replaced while running; the folder is still the right one.
      constexpr char kDeleted[] = " (deleted)";
      constexpr size_t kDeletedLen = sizeof(kDeleted) - 1;
      if (Exe.size() > kDeletedLen && Exe.compare(Exe.size() - kDeletedLen, kDeletedLen, kDeleted) == 0)
        Exe.resize(Exe.size() - kDeletedLen);
      const size_t Slash = Exe.rfind('/');
      if (Slash == std::string::npos) throw EFileError("Program klasoru bulunamadi: " + Exe);
      // For example "/usr/bin/kelvo" gives "/usr/bin", and "/kelvo" gives "/" rather than an empty
      // string.
      return Slash == 0 ? std::string("/") : Exe.substr(0, Slash);
    }
    Buffer.resize(Buffer.size() * 2);
  }
}

std::string PrivateTempDir() {
  std::string Base = GetEnv("XDG_RUNTIME_DIR");
  if (Base.empty()) Base = GetEnv("TMPDIR");
  if (Base.empty()) Base = "/tmp";
  Base = WithoutTrailingSlashes(Base);
  // For example, a Base of "/run/user/1000/" with uid 1000 gives "/run/user/1000/kelvo-1000". The
  // uid keeps users who share /tmp apart.
  const std::string Dir = (Base == "/" ? std::string() : Base) + "/kelvo-" + std::to_string(getuid());

  // An existing folder is accepted here because it is vetted through the descriptor below.
  if (mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw EFileError("Gecici klasor olusturulamadi: " + Dir + ": " + SystemErrorText(errno));

  // Checked through a descriptor of the folder itself, so what is checked is what gets tightened,
  // and a symbolic link put in its place is refused rather than followed.
  const int Fd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) RefuseTempDir(Dir);
  struct stat St;
  const bool Ours = fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == getuid();
  bool Private = Ours && (St.st_mode & 077) == 0;
  // Only a folder that is ours but open to group or others is tightened. A failed fchmod leads to
  // refusal.
  if (Ours && !Private) Private = fchmod(Fd, 0700) == 0;
  close(Fd);
  if (!Private) RefuseTempDir(Dir);
  return Dir;
}

std::string WithoutTrailingSlashes(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

std::string ProgramDataDir() {
  const std::string Dir = GetEnv("PROGRAMDATA");
  return Dir.empty() ? std::string("/var/lib") : Dir;
}

std::string MachineDataDir() {
  const std::string Base = WithoutTrailingSlashes(ProgramDataDir());
  // With PROGRAMDATA unset this gives "/var/lib/Korvessa".
  return (Base == "/" ? std::string() : Base) + "/Korvessa";
}

std::string AppDataDir() {
  std::string Dir = GetEnv("APPDATA");
  if (Dir.empty()) Dir = GetEnv("XDG_CONFIG_HOME");
  if (Dir.empty()) Dir = HomeDir() + "/.config";
  return Dir;
}

std::vector<std::string> SystemProgramFolders() { return {"/usr/local/bin", "/usr/bin"}; }

std::string ProgramFileName(const std::string& Name) { return Name; }

std::string GetEnv(const std::string& Name) {
  const char* Value = std::getenv(Name.c_str());
  return Value ? std::string(Value) : std::string();
}

std::string MakeUniqueFolder(const std::string& Base, const std::string& Prefix) {
  std::string Pattern = Base + "/" + Prefix + "XXXXXX";
  // mkdtemp fills in the six X's in place and creates the folder with mode 0700. Failure is
  // reported as an empty string.
  return ::mkdtemp(Pattern.data()) == nullptr ? std::string() : Pattern;
}

// Only a leading slash counts, so an empty path is never full.
bool IsFullPath(const std::string& Path) { return !Path.empty() && Path[0] == '/'; }

}  // namespace kelvo::platform
