// The price of a safe Firebird restore, against the real server: the queue's restore of a backup
// over an existing database (header check, restore into a scratch database, gbak's words read, gfix's
// full validation, the swap) against "gbak -c" of the same backup into a new database alone. Runs
// alternate so both see the same machine load; the parts of the safe restore are timed from its
// progress reports.
//   bench_firebird_restore [rows] [runs]      (defaults 200000 2: a database of about 200 MB)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/FileIO.h"
#include "core/uAppConfig.h"
#include "platform/Paths.h"
#include "restore/FirebirdBackupCheck.h"
#include "restore/RestoreQueueJob.h"
#include "support/FileModes.h"
#include "support/FirebirdServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// The step a status line names (its text up to the dots).
std::string StepOf(const std::string& Status) { return Status.substr(0, Status.find("...")); }

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvo;
  const int Rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
  const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  std::string Why;
  const std::string Dir = test::MakeServerWorkFolder("kelvo-bench-firebird-", Why);
  if (Dir.empty()) {
    std::fprintf(stderr, "not measured: %s\n", Why.c_str());
    return 2;
  }
  const std::string Program = Dir + "/program";
  fs::create_directories(Program + "/sql");
  fs::create_directories(Program + "/config");
  for (const char* Script : {"BackupFirebird.sh", "ScriptCommon.sh"})
    fs::copy_file(std::string(KELVO_SQL_SOURCE_DIR) + "/" + Script, Program + "/sql/" + Script);
  platform::SetProgramDirForTests(Program);
  const test::FirebirdServer Server(Dir);
  WriteFileAtomic(
      Program + "/config/config.ini",
      "[FirebirdBackup]\r\nServer=localhost\r\nPort=3050\r\nUserName=SYSDBA\r\nPassword=" + Server.Password() + "\r\n");

  std::printf("making a database of %d rows...\n", Rows);
  const std::string Source = Dir + "/kaynak.fdb";
  const std::string Backup = Dir + "/kaynak.fbk";
  std::string Problem;
  if (!Server.MakeDatabase(Source, Rows, "olcum", Problem, 800) || !Server.Backup(Source, Backup, Problem)) {
    std::fprintf(stderr, "%s\n", Problem.c_str());
    return 1;
  }
  std::printf("database %.1f MB, backup %.1f MB\n", fs::file_size(Source) / 1e6, fs::file_size(Backup) / 1e6);
  fs::remove(Source);

  const std::string Target = Dir + "/hedef.fdb";
  const std::string Plain = Dir + "/yalin.fdb";
  auto Safe = [&](std::map<std::string, double>& Parts) {
    TRestoreItem Item;
    Item.FilePath = Backup;
    Item.TargetDatabasePath = Target;
    Item.Kind = bfkFirebird;
    TRestoreRunOptions Options;
    Options.OverwriteExisting = true;
    TRestoreQueueJob Job({Item}, Options);
    const Clock::time_point Start = Clock::now();
    Clock::time_point Since = Start;
    std::string Step;
    const TJobSummary& Summary = Job.Run([&](const TJobProgress& P) {
      const std::string Now = StepOf(P.Status);
      if (Now == Step) return;
      if (!Step.empty()) Parts[Step] += Seconds(Clock::now() - Since);
      Since = Clock::now();
      Step = Now;
    });
    Parts[Step] += Seconds(Clock::now() - Since);
    if (Summary.Done != 1) {
      std::fprintf(stderr, "safe restore failed: %s\n", Summary.Items.empty() ? "?" : Summary.Items[0].Reason.c_str());
      return -1.0;
    }
    return Seconds(Clock::now() - Start);
  };
  auto Alone = [&] {
    fs::remove(Plain);
    const Clock::time_point Start = Clock::now();
    std::string Said;
    if (Server.Gbak({"-c", Backup, "localhost/3050:" + Plain}, &Said) != 0) {
      std::fprintf(stderr, "gbak -c failed: %s\n", Said.c_str());
      return -1.0;
    }
    return Seconds(Clock::now() - Start);
  };

  // A target to replace, made by the first plain restore.
  if (Alone() < 0) return 1;
  fs::rename(Plain, Target);
  std::vector<double> AloneTimes, SafeTimes;
  std::vector<std::map<std::string, double>> PartsOfRuns;
  for (int I = 0; I < Runs; ++I) {
    const double A = Alone();
    std::map<std::string, double> Parts;
    const double S = Safe(Parts);
    if (A < 0 || S < 0) return 1;
    AloneTimes.push_back(A);
    SafeTimes.push_back(S);
    PartsOfRuns.push_back(Parts);
    std::printf("run %d: gbak -c alone %.2f s, safe restore %.2f s\n", I + 1, A, S);
  }
  // The check before the script starts (the first records read, gbak asked for its formats once).
  const Clock::time_point CheckStart = Clock::now();
  const TOutcome Check = CheckFirebirdBackupBeforeRestore(Backup);
  const double CheckTime = Seconds(Clock::now() - CheckStart);
  const double AloneMedian = Median(AloneTimes);
  const double SafeMedian = Median(SafeTimes);
  std::printf("\ngbak -c alone (reference):  %.2f s\n", AloneMedian);
  std::printf("safe restore:               %.2f s\n", SafeMedian);
  for (const auto& [Step, Time] : PartsOfRuns[PartsOfRuns.size() / 2])
    std::printf("  %-38s %.2f s\n", Step.c_str(), Time);
  std::printf("  (of which the header check, gbak already asked: %.4f s%s)\n", CheckTime,
              Check.Ok() ? "" : ", refused!");
  fs::remove_all(Dir);
  const double Ratio = SafeMedian / AloneMedian;
  std::printf("ratio safe/alone:           %.2f (target at most 1.5)\n", Ratio);
  return Ratio <= 1.5 ? 0 : 3;
}
