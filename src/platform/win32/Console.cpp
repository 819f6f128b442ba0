// Console events and the console itself on Windows.
#include <windows.h>
// after windows.h
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include <atomic>

#include "platform/Console.h"
#include "platform/win32/Wide.h"

namespace kelvo::platform {

namespace {

std::atomic<int> GStopSignal{0};

BOOL WINAPI NoteConsoleEvent(DWORD Event) {
  switch (Event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      GStopSignal = static_cast<int>(Event) + 1000;
      return TRUE;  // handled: the process is not ended by the default handler
    default:
      return FALSE;
  }
}

}  // namespace

void CatchStopSignals() { ::SetConsoleCtrlHandler(NoteConsoleEvent, TRUE); }

int StopSignalNumber() { return GStopSignal.load(); }

void ForgetStopSignal() { GStopSignal = 0; }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  int Count = 0;
  LPWSTR* Wide = ::CommandLineToArgvW(::GetCommandLineW(), &Count);
  if (!Wide) return {argv, argv + argc};
  std::vector<std::string> Arguments;
  for (int I = 0; I < Count; ++I) Arguments.push_back(win32::WideToUtf8(std::wstring(Wide[I])));
  ::LocalFree(Wide);
  return Arguments;
}

void UseStartingConsole() {
  const auto Missing = [](DWORD Which) {
    const HANDLE Handle = ::GetStdHandle(Which);
    return Handle == nullptr || Handle == INVALID_HANDLE_VALUE;
  };
  const bool Out = Missing(STD_OUTPUT_HANDLE), Err = Missing(STD_ERROR_HANDLE);
  if (!Out && !Err) return;  // redirected (a pipe, a file) or a console program: nothing to do
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from no console
  if (Out) std::freopen("CONOUT$", "w", stdout);
  if (Err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace kelvo::platform
