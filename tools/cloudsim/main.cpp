// cloudsim --seed DIR [--port N] [--api-key KEY] [--token-lifetime SECONDS] [--drive DIR] [--drive-root-id ID]
//          [--connection-rate BYTES_PER_SECOND] [--verbose]
// Serves on 127.0.0.1 until SIGINT or SIGTERM (or, on Windows, Ctrl+Break). The first line on standard
// output is the port.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cloudsim/CloudSim.h"

namespace {

// Usage goes to standard error, so standard output carries only the port line that callers read.
void Usage() {
  std::fprintf(stderr,
               "usage: cloudsim --seed DIR [--port N] [--api-key KEY] [--token-lifetime SECONDS] [--drive DIR]\n"
               "                [--drive-root-id ID] [--connection-rate BYTES_PER_SECOND] [--verbose]\n"
               "  --port 0 (the default) picks a free port; the port is printed on standard output.\n"
               "  --drive: the folder standing for the Drive (default: the seed's drive folder).\n"
               "  --connection-rate: each download reply (a range too) is sent at no more than this.\n");
}

// Written only by AskToStop and polled by the sleep loop in main; volatile sig_atomic_t is the
// type a signal handler may set.
volatile std::sig_atomic_t StopAsked = 0;

extern "C" void AskToStop(int) { StopAsked = 1; }

// Takes the whole string as a decimal from 0 to 1000000000: "12x" fails because End stops at 'x',
// "" fails because End equals Text, and "-5" fails the range test.
bool ParseInt(const char* Text, int& Value) {
  char* End = nullptr;
  const long V = std::strtol(Text, &End, 10);
  if (End == Text || *End != '\0' || V < 0 || V > 1000000000) return false;
  Value = static_cast<int>(V);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::cloudsim::TSimOptions Options;
  bool Verbose = false;
  int ConnectionRate = 0;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    // An option given as the last argument has no value, so it falls through to the final else and
    // exits with usage.
    const bool HasValue = I + 1 < argc;
    if (Arg == "--seed" && HasValue) {
      Options.SeedDir = argv[++I];
    } else if (Arg == "--port" && HasValue) {
      // ParseInt allows up to 1000000000, so the port bound is checked here as well; 0 is allowed.
      if (!ParseInt(argv[++I], Options.Port) || Options.Port > 65535) return Usage(), 2;
    } else if (Arg == "--api-key" && HasValue) {
      Options.ApiKey = argv[++I];
    } else if (Arg == "--token-lifetime" && HasValue) {
      if (!ParseInt(argv[++I], Options.TokenLifetimeSeconds)) return Usage(), 2;
    } else if (Arg == "--drive" && HasValue) {
      Options.DriveDir = argv[++I];
    } else if (Arg == "--drive-root-id" && HasValue) {
      Options.DriveRootId = argv[++I];
      // An empty root ID is refused, while leaving the option out keeps the default in Options.
      if (Options.DriveRootId.empty()) return Usage(), 2;
    } else if (Arg == "--connection-rate" && HasValue) {
      if (!ParseInt(argv[++I], ConnectionRate)) return Usage(), 2;
    } else if (Arg == "--verbose") {
      Verbose = true;
    } else {
      Usage();
      return 2;
    }
  }
  // The seed folder is the one required option.
  if (Options.SeedDir.empty()) {
    Usage();
    return 2;
  }

  // A stop signal only sets the flag; this thread looks at it and stops the server.
  std::signal(SIGINT, AskToStop);
  std::signal(SIGTERM, AskToStop);
#ifdef SIGBREAK
  std::signal(SIGBREAK, AskToStop);
#endif

  kelvo::cloudsim::TCloudSim Sim(Options);
  try {
    Sim.SetVerbose(Verbose);
    Sim.SetConnectionRate(ConnectionRate);
    Sim.Start();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  // Printed after Start, so a port of 0 reads back as the one picked; the flush lets a parent
  // reading the pipe get it at once.
  std::printf("%d\n", Sim.Port());
  std::fflush(stdout);
  std::fprintf(stderr, "cloudsim: serving %s (database %s, sign-in %s, token %s, Drive %s, root folder %s)\n",
               Sim.BaseUrl().c_str(), Sim.DatabaseUrl().c_str(), Sim.SignInUrl().c_str(), Sim.TokenUrl().c_str(),
               Sim.DriveUrl().c_str(), Sim.DriveRootId().c_str());

  while (!StopAsked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Stop runs on this thread after the flag is seen, never inside the signal handler.
  Sim.Stop();
  return 0;
}
