// The price of the restore drill of a Firebird plan, against the real server and cloudsim (in a
// process of its own): the drill's job (listing, a checked download into its scratch folder, the
// header check, a restore into a scratch database, gbak's words read, gfix's full validation,
// every table counted, the scratch removed) against the same work done by hand in one shell
// script: curl, md5sum, gbak -c, gfix -v -full, rm. Runs alternate so both see the same load.
//   bench_drill_firebird [rows] [runs]      (defaults 230000 2: a backup of about 200 MB)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "account/uFirebaseActiveAccount.h"
#include "catalogue/uBackupPlans.h"
#include "core/Endpoints.h"
#include "core/FileIO.h"
#include "core/uAppConfig.h"
#include "drill/DrillJob.h"
#include "drive/uGoogleAuth.h"
#include "platform/Paths.h"
#include "support/FileModes.h"
#include "support/FirebirdServer.h"
#include "support/ProcessFacts.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::Clock;
using kelvo::bench::Median;
using kelvo::bench::Since;

}  // namespace

// Exit codes tell the outcomes apart: 2 when no server work folder could be made (nothing
// measured), 1 when setting up or any run fails, 3 when the drill takes more than 1.2 times the
// script, and 0 otherwise.
int main(int argc, char** argv) {
  using namespace kelvo;
  // Line buffering makes each progress line appear as soon as it is printed, even when stdout is a
  // pipe and would otherwise be fully buffered.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Fewer than 1000 rows is raised to 1000, so "50" or a word (which atoi reads as 0) both give
  // 1000.
  const int Rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 230000;
  const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  std::string Why;
  // When the folder cannot be made, Why says why, and the run counts as not measured rather than
  // failed.
  const std::string Dir = test::MakeServerWorkFolder("kelvo-bench-drill-", Why);
  if (Dir.empty()) {
    std::fprintf(stderr, "not measured: %s\n", Why.c_str());
    return 2;
  }
  const std::string Seed = Dir + "/seed";
  const std::string PlanFolder = Seed + "/drive/Bench/Firebird";
  fs::create_directories(PlanFolder);
  const test::FirebirdServer Server(Dir);
  std::printf("making a database of %d rows...\n", Rows);
  const std::string Source = Dir + "/kaynak.fdb";
  const std::string Backup = PlanFolder + "/FIRMA_20250310.fbk";
  std::string Problem;
  // Problem holds the message of whichever step failed. The backup is written straight into the
  // plan's folder under the seed, so cloudsim serves it as Bench/Firebird/FIRMA_20250310.fbk.
  if (!Server.MakeDatabase(Source, Rows, "olcum", Problem, 800) || !Server.Backup(Source, Backup, Problem)) {
    std::fprintf(stderr, "%s\n", Problem.c_str());
    return 1;
  }
  // The drill and the script both restore from the backup alone, so the source database is no
  // longer needed.
  fs::remove(Source);
  std::printf("backup %.1f MB\n", static_cast<double>(fs::file_size(Backup)) / 1e6);

  // The cloud: the service account, the account "bench" with its folder, the token endpoint, the Drive.
  nlohmann::ordered_json Users = nlohmann::ordered_json::array();
  Users.push_back({{"email", BuiltInServiceLogin()}, {"password", BuiltInServicePassword()}, {"displayName", "Servis"}});
  WriteFileAtomic(Seed + "/users.json", Users.dump());
  WriteFileAtomic(Seed + "/database.json", R"({"Lisanslar":{"bench":{"LoginName":"bench","Sifre":"pw","Musteri":"Bench"}}})");
  WriteFileAtomic(Seed + "/oauth.json", R"({"refreshTokens":["1//bench"]})");
  int Port = 0;
  bench::TServer Cloud = bench::StartServer(Seed, Port);
  if (!Cloud || Port <= 0) {
    std::fprintf(stderr, "cloudsim did not start\n");
    return 1;
  }
  const std::string Host = "127.0.0.1:" + std::to_string(Port);
  const std::string Base = "http://" + Host;
  // Both Firebase emulator variables point at cloudsim, and PROGRAMDATA and APPDATA point into
  // Dir, so sign-in and the token cache stay inside the temporary folder.
  test::SetEnv("FIREBASE_AUTH_EMULATOR_HOST", Host.c_str());
  test::SetEnv("FIREBASE_DATABASE_EMULATOR_HOST", Host.c_str());
  test::SetEnv("PROGRAMDATA", (Dir + "/programdata").c_str());
  test::SetEnv("APPDATA", (Dir + "/appdata").c_str());
  const std::string Program = Dir + "/program";
  fs::create_directories(Program + "/sql");
  fs::create_directories(Program + "/config");
  // Both shell scripts are copied into the sql folder of the folder that is set as the program
  // folder below.
  for (const char* Script : {"BackupFirebird.sh", "ScriptCommon.sh"})
    fs::copy_file(std::string(KELVO_SQL_SOURCE_DIR) + "/" + Script, Program + "/sql/" + Script);
  platform::SetProgramDirForTests(Program);
  WriteFileAtomic(Program + "/config/config.ini",
                  "[Endpoints]\r\nGoogleTokenUrl=" + Base + "/token\r\nGoogleDriveUrl=" + Base +
                      "/drive/v3/files\r\n[FirebirdBackup]\r\nServer=localhost\r\nPort=3050\r\nUserName=SYSDBA\r\n"
                      "Password=" + Server.Password() + "\r\n");
  UseSignInForThisRun(TSavedSignIn{"bench", "pw", "Bench"});
  // The access token is marked expired, so GetValidToken must use the refresh token "1//bench"
  // that oauth.json seeded. Saving the result lets the drill's own sign-in find a valid token in
  // the cache.
  TGoogleAuth Auth("bench", "bench", 0, false);
  Auth.SetTokenData({"expired", "1//bench", 0});
  const std::string Token = Auth.GetValidToken();
  Auth.SaveTokens(TAppConfig::Instance().GetGoogleTokenCachePath());
  if (Token.empty()) {
    std::fprintf(stderr, "no access token from cloudsim\n");
    return 1;
  }

  const std::string Scratch = Dir + "/scratch";
  fs::create_directories(Scratch);
  // Permissions are opened to all, because the database server, not this process, creates the
  // scratch database here through localhost/3050.
  fs::permissions(Scratch, fs::perms::all);
  TBackupPlan Plan;
  Plan.ID = "{BENCH}";
  Plan.Name = "Bench Firebird";
  Plan.BackupType = "firebird";
  Plan.DatabaseName = "D:\\Firma\\FIRMA.FDB";
  Plan.DriveSubFolder = "Firebird";
  // Result is filled even when the drill fails, so its Reason can be printed. The time counts only
  // when the verdict is Proven; otherwise the lambda returns -1.
  auto Drill = [&](TDrillPlanResult& Result) {
    TDrillOptions Options;
    Options.ScratchBase = Scratch;
    Options.Readers = {"firebird"};
    TDrillJob Job({Plan}, Options);
    const Clock::time_point Start = Clock::now();
    Job.Run([](const TJobProgress&) {});
    Result = Job.Results().at(0);
    return Result.Verdict == TDrillVerdict::Proven ? Since(Start) : -1.0;
  };
  // The same by hand, in one script: the file's ID and MD5 as the listing gives them.
  const std::string Id = "Bench/Firebird/FIRMA_20250310.fbk";
  std::string FileId, Md5;
  {
    TGoogleDrive Drive(Auth);
    // If several listed entries share the name, the last one wins.
    for (const TDriveFileInfo& F : Drive.ListFiles(""))
      if (F.Name == "FIRMA_20250310.fbk") {
        FileId = F.FileID;
        Md5 = F.MD5;
      }
  }
  if (FileId.empty()) {
    std::fprintf(stderr, "the backup is not listed by cloudsim (%s)\n", Id.c_str());
    return 1;
  }
  // Because of set -e, a failed curl (-f turns an HTTP error into a failure), an MD5 mismatch,
  // gbak or gfix each end the script with a nonzero code. $1 is HandDir, and the final rm leaves
  // it empty for the next run.
  const std::string Script = Dir + "/elle.sh";
  WriteFileAtomic(Script,
                  "set -e\ncd \"$1\"\n"
                  "curl -s -f -H \"Authorization: Bearer " + Token + "\" -o yedek.fbk '" + Base + "/drive/v3/files/" +
                      FileId + "?alt=media'\n"
                      "[ \"$(md5sum yedek.fbk | cut -d' ' -f1)\" = '" + Md5 + "' ]\n"
                      "gbak -c yedek.fbk localhost/3050:\"$1/elle.fdb\" -user SYSDBA -password '" + Server.Password() +
                      "' >out 2>&1\n"
                      "gfix -v -full localhost/3050:\"$1/elle.fdb\" -user SYSDBA -password '" + Server.Password() +
                      "' >>out 2>&1\n"
                      "rm -f yedek.fbk elle.fdb out\n");
  const std::string HandDir = Dir + "/elle";
  fs::create_directories(HandDir);
  fs::permissions(HandDir, fs::perms::all);
  auto ByHand = [&] {
    const Clock::time_point Start = Clock::now();
    // Only exit code 0 counts as a timed run; anything else gives -1.
    const int Code = test::RunProgram("/bin/sh", {Script, HandDir});
    return Code == 0 ? Since(Start) : -1.0;
  };

  std::vector<double> DrillTimes, HandTimes;
  TDrillPlanResult Last;
  // In every run the script goes first and the drill second.
  for (int I = 0; I < Runs; ++I) {
    const double H = ByHand();
    const double D = Drill(Last);
    // Both sides have already run when this check is made. The first failure stops the benchmark,
    // and Reason comes from the drill's result.
    if (H < 0 || D < 0) {
      std::fprintf(stderr, "a run failed (by hand %.1f, drill %.1f: %s)\n", H, D, Last.Reason.c_str());
      bench::StopServer(Cloud);
      return 1;
    }
    HandTimes.push_back(H);
    DrillTimes.push_back(D);
    std::printf("run %d: by hand %.2f s, drill %.2f s (download %.2f s, restore and proof %.2f s)\n", I + 1, H, D,
                Last.DownloadSeconds, Last.RestoreSeconds);
  }
  bench::StopServer(Cloud);
  // These checks are from the last run only.
  for (const TDrillCheck& C : Last.Checks) std::printf("  %s: %s\n", C.Name.c_str(), C.Detail.c_str());
  // The target compares medians: a drill median of 12 s against a script median of 10 s gives 1.2
  // and passes, while 12.1 s gives 1.21 and exits with 3.
  const double Ratio = Median(DrillTimes) / Median(HandTimes);
  std::printf("\nby hand (curl, md5sum, gbak -c, gfix -v -full, rm): %.2f s\n", Median(HandTimes));
  std::printf("drill:                                             %.2f s\n", Median(DrillTimes));
  std::printf("ratio drill/by hand: %.2f (target at most 1.2)\n", Ratio);
  fs::remove_all(Dir);
  return Ratio <= 1.2 ? 0 : 3;
}
