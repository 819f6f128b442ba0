// The Drive client's ListFiles of a folder of 10,000 entries (10 pages of 1,000) from cloudsim in
// this process (its server thread), against fetching the same pages with the same HTTP client and
// only parsing them as JSON. A second pair compares the page reader with a bare parse of the page
// bodies, without the network. Runs alternate so both see the same machine load.
// Then a folder plan's tree is listed by the restore service (level by level, many folders per
// query) against a walk folder by folder with ListFolder: a tree of 78 folders and a wide one of 121,
// with no added delay and with 20 ms per Drive request (a slow network). The service must list the
// same files and the tree of 78 folders in at most 12 listing requests; otherwise the exit code is 1.
//   bench_drive_listing [runs]      (default 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/uFirebaseActiveAccount.h"
#include "catalogue/uBackupPlans.h"
#include "catalogue/uCloudBackup.h"
#include "cloudsim/CloudSim.h"
#include "core/Endpoints.h"
#include "core/FileIO.h"
#include "core/HttpClient.h"
#include "core/uAppConfig.h"
#include "drive/FormUrlEncoding.h"
#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "platform/Paths.h"
#include "support/FileModes.h"
#include "support/ProcessFacts.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Entries = 10000;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// Listing requests (they alone carry a page size) among the server's last requests.
int Listings(const kelvo::cloudsim::TCloudSim& Sim) {
  int Count = 0;
  for (const auto& R : Sim.Requests())
    Count += R.Path == kelvo::cloudsim::DriveFilesPath && R.Target.find("pageSize=") != std::string::npos;
  return Count;
}

// A plan folder below Parent: Width folders, each with Inner sub-folders, every folder with Files files.
void AddTree(kelvo::cloudsim::TCloudSim& Sim, const std::string& Parent, const std::string& Name, int Width, int Inner,
             int Files) {
  auto AddFiles = [&](const std::string& Folder) {
    for (int F = 0; F < Files; ++F) Sim.AddDriveFile(Folder, "Yedek_" + std::to_string(F) + ".rar", "x");
  };
  const std::string Top = Sim.AddDriveFolder(Parent, Name);
  AddFiles(Top);
  for (int I = 0; I < Width; ++I) {
    const std::string Folder = Sim.AddDriveFolder(Top, "Klasor " + std::to_string(I));
    AddFiles(Folder);
    for (int J = 0; J < Inner; ++J) AddFiles(Sim.AddDriveFolder(Folder, "Alt " + std::to_string(J)));
  }
}

// The paths of every file below Folder, walked folder by folder with ListFolder (the old way).
void WalkFolders(kelvo::TGoogleDrive& Drive, const std::string& Folder, const std::string& Prefix,
                 std::vector<std::string>& Paths) {
  for (const kelvo::TDriveFileInfo& Entry : Drive.ListFolder(Folder)) {
    const std::string Path = Prefix.empty() ? Entry.Name : Prefix + "\\" + Entry.Name;
    if (Entry.MimeType == kelvo::DriveFolderMimeType)
      WalkFolders(Drive, Entry.FileID, Path, Paths);
    else
      Paths.push_back(Path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string Dir = kelvo::test::MakeUniqueTempFolder("kelvo-bench-listing-");
  if (Dir.empty()) return 1;

  kelvo::cloudsim::TCloudSim Sim;
  Sim.AddRefreshToken("1//bench");
  const std::string Folder = Sim.AddDriveFolder(Sim.DriveRootId(), "Yedekler");
  // Names, sizes and times like a backup folder's.
  const auto Base = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));
  char Name[64];
  for (int I = 0; I < Entries; ++I) {
    std::snprintf(Name, sizeof Name, "Muhasebe_%05d_FULL_20250101_0300.rar", I);
    Sim.AddDriveFile(Folder, Name, std::string(static_cast<size_t>(I % 97), 'x'), Base + std::chrono::minutes(I));
  }
  Sim.Start();

  kelvo::test::SetEnv("PROGRAMDATA", (Dir + "/programdata").c_str());
  kelvo::test::SetEnv("APPDATA", (Dir + "/appdata").c_str());
  std::filesystem::create_directories(Dir + "/program/config");
  kelvo::platform::SetProgramDirForTests(Dir + "/program");
  kelvo::WriteFileAtomic(Dir + "/program/config/config.ini", "[Endpoints]\r\nGoogleTokenUrl=" + Sim.TokenUrl() +
                                                                 "\r\nGoogleDriveUrl=" + Sim.DriveUrl() + "\r\n");
  kelvo::TGoogleAuth Auth("bench", "bench", 0, false);
  Auth.SetTokenData({"expired", "1//bench", 0});
  const std::string Token = Auth.GetValidToken();
  kelvo::TGoogleDrive Drive(Auth);

  // The reference: the client's own requests, page after page, each body only parsed.
  kelvo::THttpClient Http;
  std::vector<std::string> Pages;
  auto FetchAndParse = [&] {
    Pages.clear();
    std::string PageToken;
    size_t Count = 0;
    do {
      std::string Url = Sim.DriveUrl() +
                        "?pageSize=1000&fields=nextPageToken,files(id,name,size,md5Checksum,mimeType,modifiedTime)&q=" +
                        kelvo::FormUrlEncode("'" + Folder + "' in parents and trashed=false");
      if (!PageToken.empty()) Url += "&pageToken=" + kelvo::FormUrlEncode(PageToken);
      Pages.push_back(Http.Get(Url, {{"Authorization", "Bearer " + Token}}).Body);
      const auto Page = nlohmann::ordered_json::parse(Pages.back());
      Count += Page["files"].size();
      PageToken = Page.value("nextPageToken", "");
    } while (!PageToken.empty());
    return Count;
  };

  if (Token.empty() || Drive.ListFiles(Folder).size() != Entries || FetchAndParse() != Entries || Pages.size() != 10) {
    std::fprintf(stderr, "cloudsim did not list %d entries in 10 pages\n", Entries);
    return 1;
  }
  Clock::duration ClientTime{}, ReferenceTime{}, ReaderTime{}, ParseTime{};
  for (int I = 0; I < Runs; ++I) {
    auto T0 = Clock::now();
    const size_t Listed = Drive.ListFiles(Folder).size();
    auto T1 = Clock::now();
    const size_t Fetched = FetchAndParse();
    auto T2 = Clock::now();
    std::vector<kelvo::TDriveFileInfo> Files;
    std::string Next;
    for (const auto& Page : Pages) kelvo::ReadDriveListPage(Page, Files, Next);
    auto T3 = Clock::now();
    size_t Parsed = 0;
    for (const auto& Page : Pages) Parsed += nlohmann::ordered_json::parse(Page)["files"].size();
    auto T4 = Clock::now();
    if (Listed != Entries || Fetched != Entries || Files.size() != Entries || Parsed != Entries) {
      std::fprintf(stderr, "run %d listed %zu/%zu/%zu/%zu entries\n", I, Listed, Fetched, Files.size(), Parsed);
      return 1;
    }
    ClientTime += T1 - T0;
    ReferenceTime += T2 - T1;
    ReaderTime += T3 - T2;
    ParseTime += T4 - T3;
  }
  const long PeakKiB = kelvo::test::PeakResidentKiB();

  // ---- folder trees: the restore service against a walk folder by folder ----
  Sim.AddUser({kelvo::BuiltInServiceLogin(), kelvo::BuiltInServicePassword(), "Servis", "", false});
  Sim.SetDatabase(
      nlohmann::ordered_json::parse(R"({"Lisanslar":{"bench":{"LoginName":"bench","Sifre":"pw","Musteri":"Bench"}}})"));
  kelvo::test::SetEnv("FIREBASE_AUTH_EMULATOR_HOST", Sim.HostPort().c_str());
  kelvo::test::SetEnv("FIREBASE_DATABASE_EMULATOR_HOST", Sim.HostPort().c_str());
  kelvo::UseSignInForThisRun(kelvo::TSavedSignIn{"bench", "pw", "Bench"});
  Auth.SaveTokens(kelvo::TAppConfig::Instance().GetGoogleTokenCachePath());
  const std::string Account = Sim.AddDriveFolder(Sim.DriveRootId(), "Bench");
  AddTree(Sim, Account, "Agac", 7, 10, 5);    // 1 + 7 + 70 = 78 folders, 390 files
  AddTree(Sim, Account, "Genis", 120, 0, 5);  // 121 folders on two levels, 605 files
  kelvo::TCloudBackupService Service(kelvo::TAppConfig::Instance().GetMSSQLBackupConfig());
  bool TreeOk = true;
  std::printf("folder trees (restore service: level by level; reference: ListFolder folder by folder):\n");
  for (const int DelayMs : {0, 20}) {
    Sim.ClearFaults();
    if (DelayMs > 0) {
      kelvo::cloudsim::TFault Slow;
      Slow.Kind = kelvo::cloudsim::TFaultKind::Latency;
      Slow.PathPrefix = kelvo::cloudsim::DriveFilesPath;
      Slow.Delay = std::chrono::milliseconds(DelayMs);
      Sim.AddFault(Slow);
    }
    for (const auto& [Tree, Folders] : {std::pair<std::string, int>{"Agac", 78}, {"Genis", 121}}) {
      kelvo::TBackupPlan Plan;
      Plan.ID = "bench";
      Plan.BackupType = "folder";
      Plan.DriveSubFolder = Tree;
      const std::string TreeId = Sim.DriveFileId("Bench/" + Tree);
      std::vector<kelvo::TDriveFileInfo> Files;
      std::string Message;
      Service.ListPlanDriveBackups(Plan, Files, Message);  // finds the account's and the plan's folders once
      Clock::duration OldTime{}, NewTime{};
      int OldRequests = 0, NewRequests = 0, NewListings = 0;
      const int TreeRuns = std::max(1, Runs / 2);
      for (int I = 0; I < TreeRuns; ++I) {
        std::vector<std::string> Old, New;
        Sim.ResetCounts();
        auto T0 = Clock::now();
        WalkFolders(Drive, TreeId, "", Old);
        auto T1 = Clock::now();
        OldRequests = static_cast<int>(Sim.TotalRequests());
        Sim.ResetCounts();
        auto T2 = Clock::now();
        const bool Ok = Service.ListPlanDriveBackups(Plan, Files, Message);
        auto T3 = Clock::now();
        NewRequests = static_cast<int>(Sim.TotalRequests());
        NewListings = Listings(Sim);
        for (const auto& F : Files) New.push_back(F.RelativePath);
        std::sort(Old.begin(), Old.end());
        std::sort(New.begin(), New.end());
        if (!Ok || Old != New || Old.empty()) {
          std::fprintf(stderr, "%s: the service listed %zu files (%s), the walk %zu\n", Tree.c_str(), New.size(),
                       Message.c_str(), Old.size());
          return 1;
        }
        OldTime += T1 - T0;
        NewTime += T3 - T2;
      }
      const double OldMs = Ms(OldTime) / TreeRuns, NewMs = Ms(NewTime) / TreeRuns;
      std::printf(
          "  %-5s %3d folders, %2d ms/request: walk %3d requests %8.2f ms | service %2d listing requests "
          "(%d in all) %8.2f ms | ratio %.3f\n",
          Tree.c_str(), Folders, DelayMs, OldRequests, OldMs, NewListings, NewRequests, NewMs, NewMs / OldMs);
      if (Folders == 78 && NewListings > 12) {
        std::fprintf(stderr, "target missed: %d listing requests for 78 folders (at most 12)\n", NewListings);
        TreeOk = false;
      }
    }
  }
  Sim.Stop();
  std::filesystem::remove_all(Dir);

  size_t Bytes = 0;
  for (const auto& Page : Pages) Bytes += Page.size();
  const double Client = Ms(ClientTime) / Runs, Reference = Ms(ReferenceTime) / Runs;
  const double Reader = Ms(ReaderTime) / Runs, Parse = Ms(ParseTime) / Runs;
  std::printf("server: cloudsim in this process (server thread); %d entries, 10 pages, %.1f MiB of replies; %d runs\n",
              Entries, Bytes / 1048576.0, Runs);
  std::printf("fetch + bare JSON parse:      %8.2f ms/listing (reference)\n", Reference);
  std::printf("ListFiles:                    %8.2f ms/listing\n", Client);
  std::printf("ratio ListFiles/reference:    %8.3f\n", Client / Reference);
  std::printf("bare parse of the 10 pages:   %8.2f ms (reference)\n", Parse);
  std::printf("page reader on the same:      %8.2f ms\n", Reader);
  std::printf("ratio reader/bare parse:      %8.3f\n", Reader / Parse);
  std::printf("peak RSS (server included):   %ld KiB\n", PeakKiB);
  return TreeOk ? 0 : 1;
}
