// The folder restore job over a slow network: a cloudsim server in a child process of its own holds
// every Drive download request for 20 ms before it answers (the round trip of a distant link).
//   - 600 small files, one at a time ([Drive] Transfers=1) and four at a time (the default),
//     against the floor of one request after another (600 x 20 ms): four at a time must take at
//     most 0.35 of it.
//   - A tree of 2,000 small files (20 folders of 100) restored into an empty folder, then again into
//     the same folder with overwrite on: the second run must download nothing (every file "ayni,
//     atlandi", no body byte served) and take at most 0.2 of the first.
// Every run's files are checked against the server's. Files are made in a temporary folder and
// removed afterwards.
//   bench_cloud_jobs [delay ms]      (default 20)
// Exit status 0 only when every target was met.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "WindowBench.h"
#include "account/uFirebaseActiveAccount.h"
#include "catalogue/CloudJobs.h"
#include "core/FileIO.h"
#include "core/uAppConfig.h"
#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "support/FileModes.h"

namespace {

using namespace kelvo;
using bench::Clock;
using bench::Since;

const char* Verdict(bool Met) { return Met ? "MET " : "MISSED"; }

// Small files of their own content each, so a mix-up would show.
std::string Content(int Folder, int File) { return "dosya " + std::to_string(Folder) + "/" + std::to_string(File) + std::string(1000, 'x'); }

void UseTransfers(const std::string& Dir, const std::string& Base, int Transfers) {
  WriteFileAtomic(Dir + "/program/config/config.ini", "[Endpoints]\r\nGoogleTokenUrl=" + Base +
                                                          "/token\r\nGoogleDriveUrl=" + Base +
                                                          "/drive/v3/files\r\n[Drive]\r\nTransfers=" +
                                                          std::to_string(Transfers) + "\r\n");
  TAppConfig::ResetInstanceForTests();
}

// The files below the Drive folder Path ("a/b", from the root) as the folder restore lists them:
// one level of sub-folders.
std::vector<TDriveFileInfo> ListTree(TGoogleDrive& Drive, const std::vector<std::string>& Path) {
  std::string Id = "root";
  for (const std::string& Name : Path)
    for (const TDriveFileInfo& F : Drive.ListFolder(Id))
      if (F.Name == Name) {
        Id = F.FileID;
        break;
      }
  std::vector<TDriveFileInfo> Files;
  for (TDriveFileInfo& Entry : Drive.ListFolder(Id)) {
    if (Entry.MimeType != DriveFolderMimeType) {
      Entry.RelativePath = Entry.Name;
      Files.push_back(Entry);
      continue;
    }
    for (TDriveFileInfo& Inner : Drive.ListFolder(Entry.FileID)) {
      Inner.RelativePath = Entry.Name + "\\" + Inner.Name;
      Inner.FolderNames = {Entry.Name};
      Files.push_back(Inner);
    }
  }
  return Files;
}

struct TRun {
  double Seconds = 0;
  TJobSummary Summary;
};

TRun Restore(const std::vector<TDriveFileInfo>& Files, const std::string& Target) {
  TFolderRestoreJob Job(Files, Target, true);
  const auto Start = Clock::now();
  TRun R;
  R.Summary = Job.Run({});
  R.Seconds = Since(Start);
  return R;
}

// Every file of the tree lies below Target with its own content.
bool Matches(const std::string& Target, int Folders, int PerFolder) {
  for (int F = 0; F < Folders; ++F)
    for (int I = 0; I < PerFolder; ++I) {
      const std::string Path = Folders == 1 ? Target + "/f" + std::to_string(I) + ".txt"
                                            : Target + "/k" + std::to_string(F) + "/f" + std::to_string(I) + ".txt";
      if (!FileExists(Path) || ReadFileBytes(Path) != Content(F, I)) return false;
    }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int DelayMs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string Dir = test::MakeUniqueTempFolder("kelvo-bench-jobs-");
  if (Dir.empty()) return 1;
  const std::string Seed = Dir + "/seed";
  constexpr int Flat = 600, Folders = 20, PerFolder = 100;
  for (int I = 0; I < Flat; ++I) {
    std::filesystem::create_directories(Seed + "/drive/Duz");
    WriteFileAtomic(Seed + "/drive/Duz/f" + std::to_string(I) + ".txt", Content(0, I));
  }
  for (int F = 0; F < Folders; ++F) {
    const std::string Folder = Seed + "/drive/Agac/k" + std::to_string(F);
    std::filesystem::create_directories(Folder);
    for (int I = 0; I < PerFolder; ++I) WriteFileAtomic(Folder + "/f" + std::to_string(I) + ".txt", Content(F, I));
  }
  WriteFileAtomic(Seed + "/oauth.json", R"({"refreshTokens":["1//bench"]})");

  bench::TSimProcess Sim;
  if (!Sim.Start(Seed)) {
    std::filesystem::remove_all(Dir);
    return 1;
  }
  const std::string Base = "http://127.0.0.1:" + std::to_string(Sim.Port());
  bench::UseLocalCloud(Dir, Sim.Port());
  UseTransfers(Dir, Base, 4);
  TGoogleAuth Auth("bench", "bench", 0, false);
  Auth.SetTokenData({"expired", "1//bench", 0});
  Auth.SaveTokens(TAppConfig::Instance().GetGoogleTokenCachePath());
  std::vector<TDriveFileInfo> FlatFiles, TreeFiles;
  {
    TGoogleDrive Drive(Auth);
    FlatFiles = ListTree(Drive, {"Duz"});
    TreeFiles = ListTree(Drive, {"Agac"});
  }
  if (FlatFiles.size() != static_cast<size_t>(Flat) || TreeFiles.size() != static_cast<size_t>(Folders * PerFolder)) {
    std::fprintf(stderr, "the listing from cloudsim is incomplete\n");
    return 1;
  }
  cloudsim::TFault Latency;
  Latency.Kind = cloudsim::TFaultKind::Latency;
  Latency.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/";
  Latency.Delay = std::chrono::milliseconds(DelayMs);
  Latency.Times = 0;
  if (!Sim.AddFault(Latency)) return 1;
  std::printf("server: cloudsim in a child process (port %d), every download request held %d ms\n", Sim.Port(),
              DelayMs);

  // Many small files: one at a time, then four at a time.
  const double Floor = Flat * DelayMs / 1000.0;
  double Seconds[2] = {0, 0};
  bool Whole = true;
  for (const int Transfers : {1, 4}) {
    UseTransfers(Dir, Base, Transfers);
    const std::string Target = Dir + "/duz" + std::to_string(Transfers);
    const TRun R = Restore(FlatFiles, Target);
    const bool Ok = R.Summary.Done == Flat && Matches(Target, 1, Flat);
    Whole = Whole && Ok;
    Seconds[Transfers == 4] = R.Seconds;
    std::printf("  %d files, Transfers=%d: %.2f s, %.3fx the floor of %.2f s (%d done)%s\n", Flat, Transfers, R.Seconds,
                R.Seconds / Floor, Floor, R.Summary.Done, Ok ? "" : " - FILES WRONG");
    std::filesystem::remove_all(Target);
  }
  const bool ManyMet = Whole && Seconds[1] <= 0.35 * Floor;
  std::printf("%s four at a time at most 0.35x the one-at-a-time floor: %.3f (one at a time %.3f)\n", Verdict(ManyMet),
              Seconds[1] / Floor, Seconds[0] / Floor);

  // The same tree twice into one folder.
  UseTransfers(Dir, Base, 4);
  const std::string Target = Dir + "/agac";
  const TRun First = Restore(TreeFiles, Target);
  Sim.ResetCounts();
  const TRun Second = Restore(TreeFiles, Target);
  const int64_t Served = Sim.MediaBytesServed();
  const int64_t Fetches = Sim.RequestCountWithPrefix(std::string(cloudsim::DriveFilesPath) + "/");
  bool AllSame = Second.Summary.Skipped == Folders * PerFolder;
  for (const TItemOutcome& Item : Second.Summary.Items) AllSame = AllSame && Item.Reason == "ayni, atlandi";
  const bool TreeOk = First.Summary.Done == Folders * PerFolder && Matches(Target, Folders, PerFolder);
  std::printf("  %d files in %d folders: first %.2f s (%d done), second %.2f s (%d skipped, %lld requests for files, "
              "%lld body bytes)\n",
              Folders * PerFolder, Folders, First.Seconds, First.Summary.Done, Second.Seconds, Second.Summary.Skipped,
              static_cast<long long>(Fetches), static_cast<long long>(Served));
  const bool SecondMet = TreeOk && AllSame && Served == 0 && Fetches == 0 && Second.Seconds <= 0.2 * First.Seconds;
  std::printf("%s an unchanged second restore downloads nothing and takes at most 0.2x the first: %.3f\n",
              Verdict(SecondMet), Second.Seconds / First.Seconds);

  Sim.Stop();
  std::filesystem::remove_all(Dir);
  return ManyMet && SecondMet ? 0 : 1;
}
