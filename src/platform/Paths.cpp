// The parts of the folder service that are the same on every system.
#include "platform/Paths.h"

#include <mutex>

#include "platform/Files.h"
#include "platform/ProcessState.h"
#include "platform/SystemParts.h"

namespace kelvo::platform {

namespace {
std::mutex GProgramDirLock;
// Empty means no override. It is read and written only under GProgramDirLock.
std::string GProgramDirOverride;
}  // namespace

void SetProgramDirForTests(const std::string& Dir) {
  std::lock_guard<std::mutex> Guard(GProgramDirLock);
  GProgramDirOverride = Dir;
}

// A reset of the process state sends ProgramDir back to the real program folder.
const TProcessStateReset GResetProgramDir([] { SetProgramDirForTests(""); });

std::vector<std::string> PathFolders() {
  std::vector<std::string> Folders;
  const std::string Path = GetEnv("PATH");
  size_t Start = 0;
  // The <= also visits the empty piece after a trailing separator. With "/bin:" (size 5) on POSIX,
  // the pieces are "/bin" and "", and Start ends at 6. IsFullPath drops the empty piece.
  while (Start <= Path.size()) {
    size_t End = Path.find(PathListSeparator, Start);
    if (End == std::string::npos) End = Path.size();
    std::string Folder = Path.substr(Start, End - Start);
    if (IsFullPath(Folder)) Folders.push_back(std::move(Folder));
    Start = End + 1;
  }
  return Folders;
}

std::string ProgramDir() {
  {
    std::lock_guard<std::mutex> Guard(GProgramDirLock);
    // The override is copied out while the lock is held.
    if (!GProgramDirOverride.empty()) return GProgramDirOverride;
  }
  return system::ProgramDir();
}

}  // namespace kelvo::platform
