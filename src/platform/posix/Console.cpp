#include <unistd.h>

#include <csignal>

#include "platform/Console.h"

namespace kelvo::platform {

namespace {

volatile std::sig_atomic_t GStopSignal = 0;

extern "C" void NoteStopSignal(int Signal) { GStopSignal = Signal; }

}  // namespace

void CatchStopSignals() {
  struct sigaction Action {};
  Action.sa_handler = NoteStopSignal;
  sigemptyset(&Action.sa_mask);
  // Restarted: a read or wait under way goes on; the work looks at the flag itself.
  Action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
}

int StopSignalNumber() { return GStopSignal; }

void ForgetStopSignal() { GStopSignal = 0; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::vector<std::string> ProgramArguments(int argc, char* argv[]) { return {argv, argv + argc}; }

void UseStartingConsole() {}

}  // namespace kelvo::platform
