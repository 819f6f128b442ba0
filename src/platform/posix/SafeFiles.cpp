#include "platform/SafeFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/SystemParts.h"

namespace kelvo::platform {

namespace {

// Write-back is started in steps of this size while a file grows, so the flush before the rename
// has little left to do.
constexpr int64_t WriteBackStep = 16 << 20;

[[noreturn]] void Raise(const char* What, const std::string& Path, int Err) {
  throw EFileError(std::string(What) + ": " + Path + ": " + std::strerror(Err));
}

std::string Join(const std::string& Folder, const std::string& Name) {
  if (Folder.empty()) return Name;
  return Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

int AsFd(intptr_t Handle) { return static_cast<int>(Handle); }

void CloseFd(intptr_t& Fd) {
  if (Fd >= 0) ::close(AsFd(Fd));
  Fd = -1;
}

// The process's umask, read without changing it: other threads may be creating files meanwhile.
// Where /proc has no such line it is swapped for a moment, for a narrower one, never a wider one.
mode_t CurrentUmask() {
  if (FILE* Status = std::fopen("/proc/self/status", "re")) {
    char Line[256];
    unsigned Mask = 0;
    bool Found = false;
    while (!Found && std::fgets(Line, sizeof Line, Status)) Found = std::sscanf(Line, "Umask: %o", &Mask) == 1;
    std::fclose(Status);
    if (Found) return static_cast<mode_t>(Mask & 0777);
  }
  static std::mutex Guard;
  std::lock_guard Lock(Guard);
  const mode_t Old = ::umask(077);
  ::umask(Old);
  return Old;
}

// The bits a file committed without a given mode gets: those of the regular file it replaces (its
// owner chose them; set-id bits are not carried over), else those of any new file of this process.
unsigned CommitMode(int Dir, const std::string& Name, bool Replace) {
  struct stat St {};
  if (Replace && ::fstatat(Dir, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(St.st_mode))
    return St.st_mode & 0777;
  return 0666 & ~static_cast<unsigned>(CurrentUmask());
}

}  // namespace

void ReportFileSizeLimitAsError() { ::signal(SIGXFSZ, SIG_IGN); }

// ---- TFolder ----

TFolder::~TFolder() { CloseFd(FHandle); }

TFolder::TFolder(TFolder&& Other) noexcept : FHandle(Other.FHandle), FPath(std::move(Other.FPath)) {
  Other.FHandle = -1;
}

TFolder& TFolder::operator=(TFolder&& Other) noexcept {
  if (this != &Other) {
    CloseFd(FHandle);
    FHandle = Other.FHandle;
    FPath = std::move(Other.FPath);
    Other.FHandle = -1;
  }
  return *this;
}

TFolder TFolder::Open(const std::string& Path, bool Create) {
  if (Create) {
    std::error_code Ignored;
    std::filesystem::create_directories(Path, Ignored);
  }
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) Raise("Klasor acilamadi", Path, errno);
  return TFolder(Fd, Path);
}

TFolder TFolder::Child(const std::string& Name, bool Create) const {
  const std::string ChildPath = Join(FPath, Name);
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos)
    Raise("Gecersiz klasor adi", ChildPath, EINVAL);
  if (Create && ::mkdirat(AsFd(FHandle), Name.c_str(), 0777) != 0 && errno != EEXIST)
    Raise("Klasor olusturulamadi", ChildPath, errno);
  const int Fd = ::openat(AsFd(FHandle), Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) {
    const int Err = errno;
    if (KindOf(Name) == TEntryKind::Link) throw EFileError("Hedefte sembolik baglanti var, izlenmedi: " + ChildPath);
    Raise("Klasor acilamadi", ChildPath, Err);
  }
  return TFolder(Fd, ChildPath);
}

TEntryKind TFolder::KindOf(const std::string& Name) const {
  struct stat St {};
  if (::fstatat(AsFd(FHandle), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) return TEntryKind::None;
  if (S_ISLNK(St.st_mode)) return TEntryKind::Link;
  if (S_ISDIR(St.st_mode)) return TEntryKind::Folder;
  if (S_ISREG(St.st_mode)) return TEntryKind::File;
  return TEntryKind::Other;
}

bool TFolder::RemoveEmptyChild(const std::string& Name) const {
  // rmdir refuses a link and a folder that holds anything.
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos) return false;
  if (KindOf(Name) != TEntryKind::Folder) return false;
  return ::unlinkat(AsFd(FHandle), Name.c_str(), AT_REMOVEDIR) == 0;
}

int64_t TFolder::FileSize(const std::string& Name) const {
  struct stat St {};
  if (::fstatat(AsFd(FHandle), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(St.st_mode)) return -1;
  return static_cast<int64_t>(St.st_size);
}

void TFolder::ReadFile(const std::string& Name, const std::function<void(const char*, size_t)>& Consume) const {
  const std::string FilePath = Join(FPath, Name);
  if (Name.empty() || Name.find('/') != std::string::npos) Raise("Gecersiz dosya adi", FilePath, EINVAL);
  const int Fd = ::openat(AsFd(FHandle), Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) Raise("Dosya okunamadi", FilePath, errno);
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } Close{Fd};
  struct stat St {};
  if (::fstat(Fd, &St) != 0) Raise("Dosya okunamadi", FilePath, errno);
  if (!S_ISREG(St.st_mode)) Raise("Dosya okunamadi", FilePath, EINVAL);
  std::vector<char> Buffer(size_t{1} << 20);
  for (;;) {
    const ssize_t Got = ::read(Fd, Buffer.data(), Buffer.size());
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) Raise("Dosya okunamadi", FilePath, errno);
    if (Got == 0) return;
    Consume(Buffer.data(), static_cast<size_t>(Got));
  }
}

// ---- TTempFile ----

namespace system {

void RandomBytes(unsigned char* Data, size_t Size) {
  if (::getrandom(Data, Size, 0) != static_cast<ssize_t>(Size))
    throw EFileError(std::string("Rastgele ad uretilemedi: ") + std::strerror(errno));
}

intptr_t CreateNewFileBelow(const TFolder& Folder, const std::string& Name) {
  const int Fd =
      ::openat(AsFd(Folder.Handle()), Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd >= 0) return Fd;
  if (errno != EEXIST) Raise("Dosya olusturulamadi", Join(Folder.Path(), Name), errno);
  return -1;
}

void RaiseNameTaken(const char* What, const TFolder& Folder, const std::string& Name) {
  Raise(What, Join(Folder.Path(), Name), EEXIST);
}

}  // namespace system

void TTempFile::Write(const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t N = ::write(AsFd(FHandle), Data, Size);
    if (N < 0) {
      if (errno == EINTR) continue;
      Raise("Dosyaya yazilamadi", Join(FFolder->Path(), FName), errno);
    }
    Data += N;
    Size -= static_cast<size_t>(N);
    FSize += N;
  }
  if (FSize - FFlushed >= WriteBackStep) {
    // Starts write-back of the new bytes without waiting for it.
    ::sync_file_range(AsFd(FHandle), FFlushed, FSize - FFlushed, SYNC_FILE_RANGE_WRITE);
    FFlushed = FSize;
  }
}

void TTempFile::Truncate(int64_t Size) {
  if (::ftruncate(AsFd(FHandle), Size) != 0 || ::lseek(AsFd(FHandle), Size, SEEK_SET) != Size)
    Raise("Dosyaya yazilamadi", Join(FFolder->Path(), FName), errno);
  FSize = Size;
  FFlushed = std::min(FFlushed, Size);
}

void TTempFile::Preallocate(int64_t Size) {
  // Blocks are taken now (posix_fallocate writes them where the file system cannot reserve), not
  // left as a sparse hole that a full disk would refuse only while the bytes arrive.
  const int Err = ::posix_fallocate(AsFd(FHandle), 0, Size);
  if (Err != 0) Raise("Dosyaya yazilamadi", Join(FFolder->Path(), FName), Err);
  if (::lseek(AsFd(FHandle), Size, SEEK_SET) != Size) Raise("Dosyaya yazilamadi", Join(FFolder->Path(), FName), errno);
  FSize = Size;
}

void TTempFile::StartWriteBack(int64_t Offset, int64_t Size) const {
  ::sync_file_range(AsFd(FHandle), Offset, Size, SYNC_FILE_RANGE_WRITE);
}

void TTempFile::WriteAt(int64_t Offset, const char* Data, size_t Size) const {
  while (Size > 0) {
    const ssize_t N = ::pwrite(AsFd(FHandle), Data, Size, Offset);
    if (N < 0) {
      if (errno == EINTR) continue;
      Raise("Dosyaya yazilamadi", Join(FFolder->Path(), FName), errno);
    }
    Data += N;
    Size -= static_cast<size_t>(N);
    Offset += N;
  }
}

size_t TTempFile::ReadAt(int64_t Offset, char* Data, size_t Size) const {
  size_t Done = 0;
  while (Done < Size) {
    const ssize_t N = ::pread(AsFd(FHandle), Data + Done, Size - Done, Offset + static_cast<int64_t>(Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      Raise("Dosya okunamadi", Join(FFolder->Path(), FName), errno);
    }
    if (N == 0) break;
    Done += static_cast<size_t>(N);
  }
  return Done;
}

bool TTempFile::Commit(const std::string& Name, bool Replace, std::optional<unsigned> Mode) {
  const std::string Target = Join(FFolder->Path(), Name);
  const int Dir = AsFd(FFolder->Handle());
  if (::fsync(AsFd(FHandle)) != 0) Raise("Dosyaya yazilamadi", Target, errno);
  // Readable by others only as far as the replaced file or the umask allows, and only now that the
  // content is complete.
  if (::fchmod(AsFd(FHandle), Mode ? *Mode : CommitMode(Dir, Name, Replace)) != 0)
    Raise("Dosya izinleri ayarlanamadi", Target, errno);
  if (Replace) {
    if (::renameat(Dir, FName.c_str(), Dir, Name.c_str()) != 0) Raise("Dosya tasinamadi", Target, errno);
  } else if (::renameat2(Dir, FName.c_str(), Dir, Name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      ::fchmod(AsFd(FHandle), 0600);
      return false;
    }
    if (errno != EINVAL && errno != ENOSYS) Raise("Dosya tasinamadi", Target, errno);
    // A file system without the no-replace rename: a hard link also refuses a taken name.
    if (::linkat(Dir, FName.c_str(), Dir, Name.c_str(), 0) != 0) {
      if (errno == EEXIST) {
        ::fchmod(AsFd(FHandle), 0600);
        return false;
      }
      Raise("Dosya tasinamadi", Target, errno);
    }
    ::unlinkat(Dir, FName.c_str(), 0);
  }
  FName.clear();
  CloseFd(FHandle);
  if (::fsync(Dir) != 0) Raise("Klasor diske yazilamadi", FFolder->Path(), errno);
  return true;
}

void TTempFile::Discard() {
  if (FHandle >= 0 && !FName.empty() && FFolder) ::unlinkat(AsFd(FFolder->Handle()), FName.c_str(), 0);
  FName.clear();
  CloseFd(FHandle);
}

}  // namespace kelvo::platform
