// The mark of a running program on Windows: a named mutex that this process keeps open until it ends.
#include "platform/RunningMark.h"

#include "platform/win32/Wide.h"

namespace kelvo::platform {

namespace {

// Global first; kelvo-restore.nsi looks for the same names.
constexpr const wchar_t* kMarkNames[] = {L"Global\\KelvoGeriYukleme", L"Local\\KelvoGeriYukleme"};

}  // namespace

void MarkProgramRunning() {
  // Opened, never acquired: the mutex lives while any process holds a handle of it. Everyone may open
  // it, so a second user's program shares the first one's mutex instead of being refused it.
  static const HANDLE Mark = [] {
    for (const wchar_t* Name : kMarkNames)
      if (const HANDLE Mutex = win32::OpenSharedMutex(Name)) return Mutex;
    return HANDLE{};
  }();
  static_cast<void>(Mark);
}

bool ProgramMarkedRunning() {
  for (const wchar_t* Name : kMarkNames) {
    const win32::THandle Mutex(::OpenMutexW(SYNCHRONIZE, FALSE, Name));
    if (Mutex.Valid() || ::GetLastError() == ERROR_ACCESS_DENIED) return true;
  }
  return false;
}

}  // namespace kelvo::platform
