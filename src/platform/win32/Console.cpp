// Console events and the console itself on Windows.
#include <windows.h>
// after windows.h
#include <io.h>

#include <cstdio>

#include <atomic>

#include "platform/Console.h"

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

}  // namespace kelvo::platform
