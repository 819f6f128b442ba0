/*
 * Reading whole files and writing them through TWriteFile, on POSIX descriptors. TWriteFile keeps
 * one descriptor in FHandle; its methods return false on failure and leave the system's text in
 * FError through Fail, while ReadWholeFile raises EFileError through Raise instead. Open closes
 * any earlier file first, and in AppendOwn mode refuses a file that is not regular, has other
 * names, or belongs to another user.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo::platform {

namespace {

[[noreturn]] void Raise(const char* What, const std::string& Path, int Err) {
  throw EFileError(std::string(What) + ": " + Path + " (" + std::strerror(Err) + ")");
}

}  // namespace

std::string ReadWholeFile(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) Raise("Dosya acilamadi", Path, errno);
  std::string Data;
  char Buf[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may change it.
      const int Err = errno;
      ::close(Fd);
      Raise("Dosya okunamadi", Path, Err);
    }
    if (N == 0) break;
    Data.append(Buf, static_cast<size_t>(N));
  }
  ::close(Fd);
  return Data;
}

bool RegularFileMode(const std::string& Path, unsigned& Mode) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return false;
  // 07777 keeps the setuid, setgid and sticky bits along with the permission bits.
  Mode = St.st_mode & 07777;
  return true;
}

// ---- TWriteFile ----

TWriteFile::~TWriteFile() {
  if (IsOpen()) ::close(static_cast<int>(FHandle));
}

bool TWriteFile::Fail() {
  // Returns false so that callers can end with "call == 0 || Fail()".
  FError = std::strerror(errno);
  return false;
}

bool TWriteFile::Open(const std::string& Path, TWriteMode Mode) {
  if (IsOpen()) Close();
  const bool Own = Mode == TWriteMode::AppendOwn;
  // O_NONBLOCK: a FIFO put in the file's place must not stop the program.
  const int Flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (Mode == TWriteMode::At ? 0 : O_APPEND) | (Own ? O_NOFOLLOW | O_NONBLOCK : 0);
  const int Fd = ::open(Path.c_str(), Flags, 0644);
  if (Fd < 0) return Fail();
  FHandle = Fd;
  if (!Own) return true;
  // A second name could be anywhere else on the file system, and a file of another user is theirs.
  struct stat St {};
  const bool Known = ::fstat(Fd, &St) == 0;
  const std::string Refusal = !Known                     ? std::string(std::strerror(errno))
                              : !S_ISREG(St.st_mode)     ? "duzenli bir dosya degil"
                              : St.st_nlink != 1         ? "dosyanin baska adlari (baglantilari) var"
                              : St.st_uid != ::geteuid() ? "dosya baska bir kullanicinin"
                                                         : "";
  if (Refusal.empty()) return true;
  // Closed before FError is set, so the refusal text is what remains even when Close fails.
  Close();
  FError = Refusal;
  return false;
}

bool TWriteFile::Size(int64_t& Bytes) {
  struct stat St {};
  if (::fstat(static_cast<int>(FHandle), &St) != 0) return Fail();
  Bytes = St.st_size;
  return true;
}

bool TWriteFile::SetSize(int64_t Bytes) { return ::ftruncate(static_cast<int>(FHandle), Bytes) == 0 || Fail(); }

bool TWriteFile::Seek(int64_t Offset) {
  // lseek returns the new offset, so -1 or any other value counts as failure.
  return ::lseek(static_cast<int>(FHandle), Offset, SEEK_SET) == Offset || Fail();
}

bool TWriteFile::Write(const char* Data, size_t Size) {
  while (Size > 0) {
    // write may take only part of the buffer; the loop goes on from where it stopped.
    const ssize_t N = ::write(static_cast<int>(FHandle), Data, Size);
    if (N < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    Data += N;
    Size -= static_cast<size_t>(N);
  }
  return true;
}

bool TWriteFile::Close() {
  if (!IsOpen()) return true;
  const int Fd = static_cast<int>(FHandle);
  // Marked closed before close, so the destructor never closes this descriptor a second time, even
  // when close fails.
  FHandle = InvalidHandle;
  return ::close(Fd) == 0 || Fail();
}

}  // namespace kelvo::platform
