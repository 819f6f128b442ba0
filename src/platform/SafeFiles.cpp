// The parts of the safe files that are the same on every system: a temporary file's ownership and
// its name.
#include "platform/SafeFiles.h"

#include <algorithm>
#include <utility>

#include "platform/SystemParts.h"

namespace kelvo::platform {

namespace {

// What one name may hold: 255 bytes on Linux file systems, 255 UTF-16 units on NTFS (never more
// than the UTF-8 bytes).
constexpr size_t MaxNameBytes = 255;

std::string RandomSuffix() {
  unsigned char Bytes[6];
  system::RandomBytes(Bytes, sizeof Bytes);
  static const char Hex[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char B : Bytes) {
    Out += Hex[B >> 4];
    Out += Hex[B & 15];
  }
  return Out;
}

}  // namespace

TTempFile TTempFile::Create(const TFolder& Folder, const std::string& Stem) {
  TTempFile File;
  File.FFolder = &Folder;
  for (int Attempt = 0; Attempt < 16; ++Attempt) {
    std::string Name = TempFileName(Stem, RandomSuffix());
    const intptr_t Handle = system::CreateNewFileBelow(Folder, Name);
    if (Handle != -1) {
      File.FHandle = Handle;
      File.FName = std::move(Name);
      return File;
    }
  }
  system::RaiseNameTaken("Dosya olusturulamadi", Folder, TempFileName(Stem, "*"));
}

std::string TempFileName(const std::string& Stem, const std::string& Random) {
  const std::string Tail = "." + Random + ".part";
  size_t Keep = std::min(Stem.size(), MaxNameBytes - std::min(MaxNameBytes, Tail.size()));
  // Back to the first byte of a character: a name of broken UTF-8 cannot be made on Windows.
  while (Keep > 0 && Keep < Stem.size() && (static_cast<unsigned char>(Stem[Keep]) & 0xC0) == 0x80) --Keep;
  return Stem.substr(0, Keep) + Tail;
}

TTempFile::~TTempFile() { Discard(); }

TTempFile::TTempFile(TTempFile&& Other) noexcept
    : FFolder(Other.FFolder),
      FHandle(Other.FHandle),
      FName(std::move(Other.FName)),
      FSize(Other.FSize),
      FFlushed(Other.FFlushed) {
  Other.FHandle = -1;
  Other.FName.clear();
}

TTempFile& TTempFile::operator=(TTempFile&& Other) noexcept {
  if (this != &Other) {
    Discard();
    FFolder = Other.FFolder;
    FHandle = Other.FHandle;
    FName = std::move(Other.FName);
    FSize = Other.FSize;
    FFlushed = Other.FFlushed;
    Other.FHandle = -1;
    Other.FName.clear();
  }
  return *this;
}

}  // namespace kelvo::platform
