// Folders of the system on Windows. PROGRAMDATA and APPDATA are read from the environment first, as
// on Linux, so that tests can move them; the known folders are asked only when they are unset.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <knownfolders.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <cctype>
#include <memory>
#include <random>
#include <vector>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/SystemParts.h"
#include "platform/win32/Wide.h"

namespace kelvo::platform {

namespace {

using win32::ProcessSids;
using win32::SidText;
using win32::THandle;
using win32::TProcessSids;
using win32::Utf8ToWide;
using win32::WideToUtf8;

// Fixed sub-folder of the user's temporary folder.
constexpr char kTempFolderName[] = "Kelvo";

// Returns the folder as UTF-8, or an empty string when the shell call fails; the buffer is freed
// in both cases, and CoTaskMemFree does nothing with a null pointer.
std::string KnownFolder(REFKNOWNFOLDERID Id) {
  wchar_t* Path = nullptr;
  std::string Result;
  if (SUCCEEDED(::SHGetKnownFolderPath(Id, 0, nullptr, &Path)) && Path) Result = WideToUtf8(Path, ::wcslen(Path));
  ::CoTaskMemFree(Path);
  return Result;
}

bool IsSeparator(char C) { return C == '/' || C == '\\'; }

[[noreturn]] void RefuseTempDir(const std::string& Dir) { throw EFileError("Gecici klasor guvenli degil: " + Dir); }

// Full control for the user alone, handed down to everything inside, nothing inherited from above.
std::wstring OwnerOnlyDescriptor(const std::wstring& UserSid) { return L"D:P(A;OICI;FA;;;" + UserSid + L")"; }

}  // namespace

// Doubles the buffer until the module path fits, because a returned length equal to the buffer
// size means it was cut short. The cut keeps the last separator so that a root survives:
// "C:\app.exe" gives "C:\", which WithoutTrailingSlashes leaves as it is.
std::string system::ProgramDir() {
  std::vector<wchar_t> Buffer(MAX_PATH);
  for (;;) {
    const DWORD Len = ::GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
    if (Len == 0) throw EFileError("Program klasoru bulunamadi: " + win32::LastErrorMessage());
    if (Len < Buffer.size()) {
      const std::string Exe = WideToUtf8(Buffer.data(), Len);
      const size_t Slash = Exe.find_last_of("\\/");
      if (Slash == std::string::npos) throw EFileError("Program klasoru bulunamadi: " + Exe);
      return WithoutTrailingSlashes(Exe.substr(0, Slash + 1));
    }
    Buffer.resize(Buffer.size() * 2);
  }
}

std::string PrivateTempDir() {
  std::vector<wchar_t> Buffer(MAX_PATH + 2);
  const DWORD Len = ::GetTempPathW(static_cast<DWORD>(Buffer.size()), Buffer.data());
  // When the buffer is too small, GetTempPathW returns the size it needs instead of failing, so a
  // length that reaches the buffer size is treated as an error too.
  if (Len == 0 || Len >= Buffer.size()) throw EFileError("Gecici klasor bulunamadi: " + win32::LastErrorMessage());
  const std::string Dir = WithoutTrailingSlashes(WideToUtf8(Buffer.data(), Len)) + "\\" + kTempFolderName;
  const std::wstring WideDir = Utf8ToWide(Dir);

  TProcessSids Sids;
  if (!ProcessSids(Sids)) RefuseTempDir(Dir);
  // One descriptor serves twice: as the creation attributes of a new folder, and below as the
  // source of the list put back onto a folder that already existed.
  const std::wstring Sddl = OwnerOnlyDescriptor(SidText(Sids.User));
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Sddl.c_str(), SDDL_REVISION_1, &Descriptor, nullptr))
    RefuseTempDir(Dir);
  const std::unique_ptr<void, decltype(&::LocalFree)> FreeDescriptor(Descriptor, &::LocalFree);
  SECURITY_ATTRIBUTES Attributes{sizeof(SECURITY_ATTRIBUTES), Descriptor, FALSE};
  // An existing folder is accepted here only because it is opened, checked and tightened next.
  if (!::CreateDirectoryW(WideDir.c_str(), &Attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    throw EFileError("Gecici klasor olusturulamadi: " + Dir + ": " + win32::LastErrorMessage());

  // Checked through a handle of the folder itself, so what is checked is what gets tightened, and a
  // link or junction put in its place is refused rather than followed.
  const THandle Folder(::CreateFileW(WideDir.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION Info{};
  // With FILE_FLAG_OPEN_REPARSE_POINT the handle is the link or junction itself, so its reparse
  // attribute shows here and it is refused.
  if (!Folder.Valid() || !::GetFileInformationByHandle(Folder.Get(), &Info) ||
      !(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    RefuseTempDir(Dir);
  PSID Owner = nullptr;
  PSECURITY_DESCRIPTOR Current = nullptr;
  if (::GetSecurityInfo(Folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &Owner, nullptr, nullptr, nullptr,
                        &Current) != ERROR_SUCCESS)
    RefuseTempDir(Dir);
  // Owner points into the memory of Current, so the check must happen before that memory is freed.
  const bool Ours = win32::OwnedByUs(Owner, Sids);
  ::LocalFree(Current);
  if (!Ours) RefuseTempDir(Dir);
  // A folder of ours that someone opened wider is made private again.
  BOOL Present = FALSE;
  BOOL Defaulted = FALSE;
  PACL Dacl = nullptr;
  // PROTECTED_DACL_SECURITY_INFORMATION keeps entries inheritable from the parent folder from
  // being added back to the list.
  if (!::GetSecurityDescriptorDacl(Descriptor, &Present, &Dacl, &Defaulted) ||
      ::SetSecurityInfo(Folder.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, Dacl, nullptr) != ERROR_SUCCESS)
    RefuseTempDir(Dir);
  return Dir;
}

// Trailing separators go; a root ("\", "C:\", "/") stays as it is.
std::string WithoutTrailingSlashes(std::string Path) {
  while (Path.size() > 1 && IsSeparator(Path.back()) && !(Path.size() == 3 && Path[1] == ':')) Path.pop_back();
  return Path;
}

// Tries the environment, then the known folder, then a fixed default, so the result is never
// empty.
std::string ProgramDataDir() {
  std::string Dir = GetEnv("PROGRAMDATA");
  if (Dir.empty()) Dir = KnownFolder(FOLDERID_ProgramData);
  return Dir.empty() ? std::string("C:\\ProgramData") : Dir;
}

std::string MachineDataDir() {
  const std::string Base = WithoutTrailingSlashes(ProgramDataDir());
  // The separator check covers a root that WithoutTrailingSlashes keeps: "C:\" gives "C:\" plus
  // the name, with no doubled backslash.
  return Base + (IsSeparator(Base.back()) ? "" : "\\") + "Korvessa";
}

std::string AppDataDir() {
  const std::string Dir = GetEnv("APPDATA");
  // Unlike ProgramDataDir there is no fixed default, so an empty result is possible when both
  // sources fail.
  return Dir.empty() ? KnownFolder(FOLDERID_RoamingAppData) : Dir;
}

std::vector<std::string> SystemProgramFolders() {
  std::vector<std::string> Folders;
  // Each variable that is set adds one candidate and two fixed paths follow. Duplicates are not
  // removed, so the same folder may appear twice.
  for (const char* Variable : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
    const std::string Base = GetEnv(Variable);
    if (!Base.empty()) Folders.push_back(Base + (Base.back() == '\\' ? "" : "\\") + "WinRAR");
  }
  Folders.push_back("C:\\Program Files\\WinRAR");
  Folders.push_back("C:\\Program Files (x86)\\WinRAR");
  return Folders;
}

std::string ProgramFileName(const std::string& Name) { return Name + ".exe"; }

// A zero length means the variable is either unset or empty, and both give an empty string. When
// the buffer is too small, the call returns the size needed including the terminator. The loop
// repeats in case the value grows between calls.
std::string GetEnv(const std::string& Name) {
  const std::wstring WideName = Utf8ToWide(Name);
  std::vector<wchar_t> Buffer(256);
  for (;;) {
    const DWORD Len = ::GetEnvironmentVariableW(WideName.c_str(), Buffer.data(), static_cast<DWORD>(Buffer.size()));
    if (Len == 0) return {};
    if (Len < Buffer.size()) return WideToUtf8(Buffer.data(), Len);
    Buffer.resize(Len);
  }
}

// Tries up to 100 random six-letter names and gives up early on any error other than a name that
// already exists. Returns an empty string on failure. The folder gets its parent's default
// security.
std::string MakeUniqueFolder(const std::string& Base, const std::string& Prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device Random;
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    std::string Path = Base + "\\" + Prefix;
    // Subtracting one leaves out the terminating NUL, so indexes run from 0 to 61 over the 62
    // letters.
    for (int I = 0; I < 6; ++I) Path += kLetters[Random() % (sizeof kLetters - 1)];
    if (::CreateDirectoryW(Utf8ToWide(Path).c_str(), nullptr)) return Path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

// Accepts "X:\" or "X:/" drive paths and "\\server" network paths. A drive-relative "C:foo", a
// rooted "\foo" and a path starting with three separators are not full.
bool IsFullPath(const std::string& Path) {
  const auto Separator = [](char C) { return C == '\\' || C == '/'; };
  const bool Drive = Path.size() >= 3 && std::isalpha(static_cast<unsigned char>(Path[0])) && Path[1] == ':' &&
                     Separator(Path[2]);
  const bool Network = Path.size() >= 3 && Separator(Path[0]) && Separator(Path[1]) && !Separator(Path[2]);
  return Drive || Network;
}

}  // namespace kelvo::platform
