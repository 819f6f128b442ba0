// The cloud restore service against cloudsim's Drive: the catalogue fetch, the listing rules of
// plans, and single downloads; plus the checks on local paths built from cloud names.
#include <filesystem>
#include <string>
#include <vector>

#include "CloudCatalogueFixture.h"
#include "catalogue/LocalPathCheck.h"
#include "catalogue/uAccountDriveContext.h"
#include "catalogue/uBackupPlans.h"
#include "catalogue/uCloudBackup.h"
#include "catalogue/uRestoreMetadata.h"
#include "core/FileIO.h"
#include "core/TextRules.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Each bad name must fail, leave Path empty and give a message with the fixed prefix. The names
// cover parent steps, absolute and backslash-rooted paths, empty, dot and trailing segments,
// reserved device names, a drive-relative name, a wildcard, a trailing dot, an embedded zero byte
// and a 300-character name.
TEST(LocalPathCheck, RejectsEveryNameThatCouldLeaveTheFolderOrCannotBeStored) {
  std::string Path, Message;
  for (const std::string& Bad :
       {std::string("..\\..\\x"), std::string("/etc/passwd"), std::string("\\server\\x"), std::string("a/../../b"),
        std::string("a\\.\\b"), std::string("a\\\\b"), std::string("a\\"), std::string(""), std::string("CON"),
        std::string("lpt1.txt"), std::string("C:x.bak"), std::string("a*b"), std::string("x."),
        std::string("ok\0bad", 6), std::string(300, 'a')}) {
    EXPECT_FALSE(BuildSafeLocalPath("/base", Bad, Path, Message)) << Bad;
    EXPECT_EQ(Path, "");
    EXPECT_TRUE(StartsText(Message, "Gecersiz dosya yolu: ")) << Message;
  }
  // Backslashes and slashes are both taken as separators, and the result is joined to the base
  // with slashes.
  ASSERT_TRUE(BuildSafeLocalPath("/base", "Belgeler\\2024/a.xlsx", Path, Message));
  EXPECT_EQ(Path, "/base/Belgeler/2024/a.xlsx");
  // A name that only begins with a reserved device name is allowed, and so are non-ASCII letters.
  EXPECT_TRUE(IsSafeLocalName("CONSOLE.bak"));
  EXPECT_TRUE(IsSafeLocalName("Muhasebe ÇŞ.bak"));
  EXPECT_FALSE(IsSafeLocalName(".."));
}

TEST(AccountFolderName, ListedCharactersBecomeDashesAndBlankBecomesHesap) {
  // Only the listed characters change, and the spaces around them stay: "/" and ":" each become
  // "-", so "Merkez:" becomes "Merkez-".
  EXPECT_EQ(SanitizeAccountFolderName("Muhasebe / Merkez: 2"), "Muhasebe - Merkez- 2");
  EXPECT_EQ(SanitizeAccountFolderName(" \t a\\b*c?d\"e<f>g|h \r\n"), "a-b-c-d-e-f-g-h");
  EXPECT_EQ(SanitizeAccountFolderName(" \t "), "Hesap");
}

// A file record with only the id and name set, which is all the download calls below read.
TDriveFileInfo Entry(const std::string& Id, const std::string& Name) {
  TDriveFileInfo F;
  F.FileID = Id;
  F.Name = Name;
  return F;
}

class CloudBackupServiceTest : public test::CloudCatalogueFixture {
 protected:
  // Each call builds a new service from the MSSQL backup settings of the config singleton.
  TCloudBackupService Service() { return TCloudBackupService(TAppConfig::Instance().GetMSSQLBackupConfig()); }

  // Files starts with one blank entry. Later checks expect an empty or exact list, so the call
  // must replace the vector rather than append to it.
  std::vector<std::string> Listed(const TBackupPlan& Plan, std::string& Message) {
    TCloudBackupService S(TAppConfig::Instance().GetMSSQLBackupConfig());
    std::vector<TDriveFileInfo> Files{TDriveFileInfo{}};
    EXPECT_TRUE(S.ListPlanDriveBackups(Plan, Files, Message)) << Message;
    std::vector<std::string> Names;
    for (const auto& F : Files) Names.push_back(F.RelativePath);
    return Names;
  }

  // Databases may hold several names separated by ';', as the "A;B" plan below uses.
  static TBackupPlan SqlPlan(const std::string& Databases, const std::string& SubFolder = "") {
    TBackupPlan P;
    P.ID = "p1";
    P.Name = "Gece";
    P.BackupType = "sql";
    P.DatabaseName = Databases;
    P.DriveSubFolder = SubFolder;
    return P;
  }
};

// Only a file named like plans.json and objects in files ending _restoreinfo.json or named
// restoreinfo.json are cached. Plans.JSON is cached as plans.json. The array file, readme.txt, the
// entry named ".." and the sub-folder named like a restore file are all left out, so two records
// are counted.
TEST_F(CloudBackupServiceTest, CatalogueFetchStoresPlanListAndRestoreInformationOnly) {
  const std::string Meta = Sim.AddDriveFolder(AccountFolderId, "restoremeta");
  Sim.AddDriveFile(Meta, "Plans.JSON", R"([{"ID":"c1","Name":"Bulut","BackupType":"sql","DatabaseName":"STOK"}])");
  Sim.AddDriveFile(Meta, "a_restoreinfo.json", R"({"PlanID":"c1","DatabaseName":"STOK","BackupFileName":"x.bak"})");
  Sim.AddDriveFile(Meta, "restoreinfo.json", R"({"DatabaseName":"BOS"})");
  Sim.AddDriveFile(Meta, "b_restoreinfo.json", R"([1,2])");  // not an object: skipped
  Sim.AddDriveFile(Meta, "readme.txt", "x");
  Sim.AddDriveFile(Meta, "..", "{}");
  const std::string Sub = Sim.AddDriveFolder(Meta, "eski_restoreinfo.json");
  Sim.AddDriveFile(Sub, "c_restoreinfo.json", R"({"DatabaseName":"C"})");
  // back() is the last entry added: c_restoreinfo.json inside the sub-folder. The request count
  // below shows it is never downloaded.
  const std::string ReadmeId = Sim.DriveEntries().back().Id;

  auto S = Service();
  // Message starts with text, so the check below shows that success overwrites it.
  std::string Message = "stale";
  ASSERT_TRUE(S.DownloadAccountRestoreData(Message)) << Message;
  EXPECT_EQ(Message, "Plan listesi ve 2 yedek bilgi dosyasi buluttan alindi.");
  const std::string Cache = GetRestoreMetadataDir(ConfigDir());
  EXPECT_TRUE(FileExists(Cache + "/plans.json"));
  EXPECT_TRUE(FileExists(Cache + "/a_restoreinfo.json"));
  EXPECT_TRUE(FileExists(Cache + "/restoreinfo.json"));
  EXPECT_FALSE(FileExists(Cache + "/b_restoreinfo.json"));
  EXPECT_FALSE(FileExists(Cache + "/c_restoreinfo.json"));
  ASSERT_EQ(LoadCloudPlanList(ConfigDir()).size(), 1u);
  EXPECT_EQ(LoadRestoreMetadataList(ConfigDir()).size(), 2u);
  // Nothing but .json files was fetched, and no temporary download stays behind.
  EXPECT_EQ(Sim.RequestCount(std::string(cloudsim::DriveFilesPath) + "/" + ReadmeId), 0);
  EXPECT_TRUE(fs::is_empty(PrivateTempFolder()));
}

// The second sign-in's Musteri, "Diger AS", names a folder under the Drive root, so the second
// fetch reads that account's restoremeta. The cache must be replaced rather than merged.
TEST_F(CloudBackupServiceTest, AFetchForAnotherAccountLeavesNoneOfTheFirstAccountsRecords) {
  const std::string Meta = Sim.AddDriveFolder(AccountFolderId, "restoremeta");
  Sim.AddDriveFile(Meta, "plans.json", R"([{"ID":"p1","Name":"Gece","BackupType":"sql","DatabaseName":"MUHASEBE"}])");
  Sim.AddDriveFile(Meta, "MUHASEBE_restoreinfo.json", R"({"DatabaseName":"MUHASEBE","BackupFileName":"M_1.bak"})");
  const std::string OtherMeta = Sim.AddDriveFolder(Sim.AddDriveFolder(Sim.DriveRootId(), "Diger AS"), "restoremeta");
  Sim.AddDriveFile(OtherMeta, "STOK_restoreinfo.json", R"({"DatabaseName":"STOK","BackupFileName":"S_1.bak"})");
  Sim.SetNode("Lisanslar/diger",
              nlohmann::ordered_json::parse(R"({"LoginName":"diger","Sifre":"pw2","Musteri":"Diger AS"})"));
  std::string Message;
  ASSERT_TRUE(Service().DownloadAccountRestoreData(Message)) << Message;
  TRestoreMetadata M;
  // Records are found by a local path whose file name matches the record's BackupFileName.
  ASSERT_TRUE(FindRestoreMetadataForBackup(ConfigDir(), "/indir/M_1.bak", M));

  SaveSavedSignIn({"diger", "pw2", "Diger AS"});
  ASSERT_TRUE(Service().DownloadAccountRestoreData(Message)) << Message;
  // The second account has no plans.json, so the message leaves out the plan-list part, and the
  // old plan list is not kept.
  EXPECT_EQ(Message, "1 yedek bilgi dosyasi buluttan alindi.");
  EXPECT_FALSE(FindRestoreMetadataForBackup(ConfigDir(), "/indir/M_1.bak", M)) << "the first account's record";
  EXPECT_TRUE(LoadCloudPlanList(ConfigDir()).empty()) << "the first account's plans";
  ASSERT_TRUE(FindRestoreMetadataForBackup(ConfigDir(), "/indir/S_1.bak", M));
  EXPECT_EQ(M.DatabaseName, "STOK");
}

TEST_F(CloudBackupServiceTest, CatalogueFailuresComeBackAsMessages) {
  auto S = Service();
  std::string Message;
  // An empty (freshly created) restoremeta folder.
  EXPECT_FALSE(S.DownloadAccountRestoreData(Message));
  EXPECT_EQ(Message,
            "Bulutta restoremeta klasorunde bilgi dosyasi bulunamadi. Bilgiler ilk yedek alindiginda otomatik olusur.");
  // Only restore information: the shorter text.
  Sim.AddDriveFile(Sim.DriveFileId("Acme Ltd/restoremeta"), "x_restoreinfo.json", "{}");
  ASSERT_TRUE(S.DownloadAccountRestoreData(Message));
  EXPECT_EQ(Message, "1 yedek bilgi dosyasi buluttan alindi.");

  // The token cache is removed before the service is built, so the fetch fails with the token
  // message.
  fs::remove(TAppConfig::Instance().GetGoogleTokenCachePath());
  auto NoToken = Service();
  EXPECT_FALSE(NoToken.DownloadAccountRestoreData(Message));
  EXPECT_EQ(Message, "Google yetkilendirme tokeni bulunamadi. Masaustu uygulamadan yeniden yetkilendirme yapin.");

  // The token is written back, but the database now has no accounts. The account cache is reset so
  // that the empty Lisanslar node is read again.
  WriteTokenCache();
  Sim.SetDatabase(nlohmann::ordered_json::parse(R"({"Lisanslar":{}})"));
  ResetAccountCacheForTests();
  auto NoAccount = Service();
  std::vector<TDriveFileInfo> Files;
  EXPECT_FALSE(NoAccount.ListPlanDriveBackups(SqlPlan("X"), Files, Message));
  EXPECT_FALSE(Message.empty());
}

TEST_F(CloudBackupServiceTest, SqlPlansListTheirOwnPrefixesWithASecondPassForOthers) {
  std::string Message;
  // With no files anywhere, the list is empty and the message names the extensions that are
  // searched for.
  EXPECT_EQ(Listed(SqlPlan("MUHASEBE"), Message).size(), 0u);
  EXPECT_EQ(Message, "Bu plan icin Drive tarafinda yedek dosyasi bulunamadi (.bak/.rar/.fbk).");
  const std::string Own = Sim.AddDriveFolder(AccountFolderId, "Muhasebe");
  Sim.AddDriveFile(Own, "MUHASEBE_FULL_1.bak", "1", At(1));
  Sim.AddDriveFile(Own, "MUHASEBE_FULL_1.failed.bak", "1", At(2));
  Sim.AddDriveFile(Own, "STOK_FULL_1.bak", "1", At(3));
  // The .failed.bak copy and another database's prefix are both left out, and a plan with matches
  // clears Message.
  EXPECT_EQ(Listed(SqlPlan("MUHASEBE", "Muhasebe"), Message), std::vector<std::string>{"MUHASEBE_FULL_1.bak"});
  EXPECT_EQ(Message, "");

  const std::string Other = Sim.AddDriveFolder(AccountFolderId, "Stok");
  Sim.AddDriveFile(Other, "STOK_FULL_1.bak", "1");
  Sim.AddDriveFile(Other, "notes.txt", "1");
  // No file in Stok starts with MUHASEBE, so a second pass lists the other backups, but notes.txt
  // still is not one.
  EXPECT_EQ(Listed(SqlPlan("MUHASEBE", "Stok"), Message), std::vector<std::string>{"STOK_FULL_1.bak"});

  const std::string Multi = Sim.AddDriveFolder(AccountFolderId, "Coklu");
  Sim.AddDriveFile(Multi, "A_x.bak", "1", At(5));
  Sim.AddDriveFile(Multi, "B_y.rar", "1", At(5));
  Sim.AddDriveFile(Multi, "AB_z.bak", "1", At(9));
  // Each database name is matched as the name plus "_". AB_z.bak therefore matches neither A_ nor
  // B_ even though it is the newest.
  EXPECT_EQ(Listed(SqlPlan("A;B", "Coklu"), Message), (std::vector<std::string>{"A_x.bak", "B_y.rar"}));
}

// The plan's sub-folder is missing, so it is created empty and the listing falls back to the files
// of the account folder, with the latest time first.
TEST_F(CloudBackupServiceTest, EmptySubfolderFallsBackToTheAccountFolderNewestFirst) {
  Sim.AddDriveFile(AccountFolderId, "DB_b.bak", "1", At(10));
  Sim.AddDriveFile(AccountFolderId, "db_A.bak", "1", At(10));
  Sim.AddDriveFile(AccountFolderId, "DB_new.fbk", "1", At(20));
  std::string Message;
  // The subfolder is created on the way and is empty.
  EXPECT_EQ(Listed(SqlPlan("DB", "Yeni\\Alt"), Message),
            (std::vector<std::string>{"DB_new.fbk", "db_A.bak", "DB_b.bak"}));
  EXPECT_EQ(Message, "Alt klasorde dosya bulunamadi; root klasordeki yedekler listelendi.");
  // The backslash in "Yeni\Alt" splits the path, giving two nested folders.
  EXPECT_FALSE(Sim.DriveFileId("Acme Ltd/Yeni/Alt").empty());

  // A plan with no sub-folder lists the account folder directly with no message. Because nothing
  // starts with YOK_, the second pass lists every backup.
  EXPECT_EQ(Listed(SqlPlan("YOK"), Message), (std::vector<std::string>{"DB_new.fbk", "db_A.bak", "DB_b.bak"}));
  EXPECT_EQ(Message, "");
  Sim.AddDriveFolder(AccountFolderId, "Bos");
  TBackupPlan Empty = SqlPlan("X", "Bos");
  Empty.BackupType = "folder";
  const std::string Bos = Sim.DriveFileId("Acme Ltd/Bos");
  Sim.AddDriveFile(Bos, "x_restoreinfo.json", "{}");
  // Folder plans do not filter by extension, so even a restore-information file is listed.
  EXPECT_EQ(Listed(Empty, Message), std::vector<std::string>{"x_restoreinfo.json"});
}

// Folder plans walk the whole tree, join relative paths with backslashes, keep .failed.bak files
// and list the latest time first.
TEST_F(CloudBackupServiceTest, FolderPlansListTheWholeTreeWithBackslashPaths) {
  const std::string Plan = Sim.AddDriveFolder(AccountFolderId, "Belge");
  const std::string Y2024 = Sim.AddDriveFolder(Sim.AddDriveFolder(Plan, "Belgeler"), "2024");
  Sim.AddDriveFile(Y2024, "a.xlsx", "1", At(1));
  Sim.AddDriveFile(Plan, "x.failed.bak", "1", At(2));
  TBackupPlan P = SqlPlan("", "Belge");
  P.BackupType = "folder";
  std::string Message;
  EXPECT_EQ(Listed(P, Message), (std::vector<std::string>{"x.failed.bak", "Belgeler\\2024\\a.xlsx"}));

  P.DriveSubFolder = "Hic";
  // After the fallback, paths are relative to the account folder, so each one starts with the plan
  // folder's name.
  EXPECT_EQ(Listed(P, Message), (std::vector<std::string>{"Belge\\x.failed.bak", "Belge\\Belgeler\\2024\\a.xlsx"}));
  EXPECT_EQ(Message, "Alt klasorde dosya bulunamadi; root klasordeki yedekler listelendi.");
}

// A folder plan's tree of 78 folders, 60 of them on one level, mirrored in a model the expected
// listing is walked from folder by folder. Every file has the same name and time, so the newest-first
// sort keeps the listing's own order.
class FolderTreeTest : public CloudBackupServiceTest {
 protected:
  // Children holds indexes into Model. Index 0 is the plan folder Agac.
  struct TNode {
    std::string Name, Id;
    bool Folder;
    std::vector<size_t> Children;  // in creation order, which is the Drive's reply order
  };
  std::vector<TNode> Model;

  // Creates the folder, or a file at time At(1), in the simulator under the parent's Drive id. It
  // mirrors the entry in Model and returns the new index.
  size_t Add(size_t Parent, const std::string& Name, bool Folder) {
    const std::string Id =
        Folder ? Sim.AddDriveFolder(Model[Parent].Id, Name) : Sim.AddDriveFile(Model[Parent].Id, Name, "1", At(1));
    Model.push_back({Name, Id, Folder, {}});
    Model[Parent].Children.push_back(Model.size() - 1);
    return Model.size() - 1;
  }
  // The file in one more folder of the model and the Drive.
  void AlsoIn(size_t File, size_t Folder) {
    Sim.AddDriveParent(Model[File].Id, Model[Folder].Id);
    Model[Folder].Children.push_back(File);
  }
  // A depth-first walk in Children order. Each file gives its backslash path and the <name> chain
  // of the folders below the root, the same shape that Listing builds from RelativePath and
  // FolderNames.
  void Walk(size_t Node, const std::string& Prefix, const std::string& Names, std::vector<std::string>& Out) {
    for (size_t Child : Model[Node].Children) {
      const std::string Path = Prefix.empty() ? Model[Child].Name : Prefix + "\\" + Model[Child].Name;
      if (Model[Child].Folder)
        Walk(Child, Path, Names + "<" + Model[Child].Name + ">", Out);
      else
        Out.push_back(Path + " " + Names);
    }
  }

  void SetUp() override {
    CloudBackupServiceTest::SetUp();
    Model.push_back({"Agac", Sim.AddDriveFolder(AccountFolderId, "Agac"), true, {}});
    std::vector<size_t> Level;
    // The folders are named K00 to K59. For example, I = 5 gives "105", then "05", then "K05".
    for (int I = 0; I < 60; ++I) Level.push_back(Add(0, "K" + std::to_string(100 + I).substr(1), true));
    Add(0, "yedek.bak", false);
    // 20 files a folder: the first query of the level brings more than a page of 1,000.
    for (int I = 0; I < 60; ++I)
      for (int F = 0; F < 20; ++F) {
        Add(Level[I], "yedek.bak", false);
        // Folders K20 to K28 each get an "Alt" folder holding one file, created between their
        // eleventh and twelfth files.
        if (F == 10 && I >= 20 && I < 29) Add(Add(Level[I], "Alt", true), "yedek.bak", false);
      }
    size_t Chain = Level[3];
    // A chain of four folders under K03, each holding one file. "B\C" is a single folder name that
    // contains a backslash.
    for (const char* Name : {"A", "B\\C", "D", "E"}) Add(Chain = Add(Chain, Name, true), "yedek.bak", false);
    const size_t Y = Add(Add(Level[5], "X", true), "Y", true);
    Add(Y, "yedek.bak", false);
    Sim.AddDriveParent(Model[Level[5]].Id, Model[Y].Id);  // a cycle: K05 lies in its own sub-folder
    const size_t Shared = Add(Level[1], "S", true);
    Add(Shared, "yedek.bak", false);
    Sim.AddDriveParent(Model[Shared].Id, Model[Level[2]].Id);  // listed once, under K01
    Add(Level[7], "Bos", true);
    AlsoIn(Add(Level[10], "yedek.bak", false), Level[11]);  // two parents asked in one query
    AlsoIn(Add(Level[49], "yedek.bak", false), Level[50]);  // ... and in two queries
  }

  TBackupPlan Plan() {
    TBackupPlan P = SqlPlan("", "Agac");
    P.BackupType = "folder";
    return P;
  }
  std::vector<std::string> Listing(bool& Ok, std::string& Message) {
    TCloudBackupService S(TAppConfig::Instance().GetMSSQLBackupConfig());
    std::vector<TDriveFileInfo> Files;
    Ok = S.ListPlanDriveBackups(Plan(), Files, Message);
    std::vector<std::string> Out;
    for (const auto& F : Files) {
      std::string Names;
      for (const auto& N : F.FolderNames) Names += "<" + N + ">";
      Out.push_back(F.RelativePath + " " + Names);
    }
    return Out;
  }
};

TEST_F(FolderTreeTest, TheTreeListsLevelByLevelAsAFolderByFolderWalkWouldInAFewQueries) {
  std::vector<std::string> Expected;
  Walk(0, "", "", Expected);
  // The 1201 files are 60 × 20 plus the root's own file; then come 9 in Alt folders, 4 in the
  // chain, 1 in Y, 1 in S and 2 extra copies. What remains is 1 + 60 + 9 + 4 + 2 + 1 + 1 = 78
  // folders.
  ASSERT_EQ(Model.size() - 1201 - 9 - 4 - 1 - 1 - 2, 78u) << "folders in the tree";
  Sim.ResetCounts();
  bool Ok = false;
  std::string Message;
  EXPECT_EQ(Listing(Ok, Message), Expected);
  EXPECT_TRUE(Ok) << Message;
  int Listings = 0, NextPages = 0;
  for (const auto& R : Sim.Requests())
    if (R.Path == cloudsim::DriveFilesPath && R.Target.find("pageSize=") != std::string::npos) {
      ++Listings;
      NextPages += R.Target.find("pageToken=") != std::string::npos;
    }
  // At most 12 queries cover 78 folders, so each query must ask for many parent folders at once.
  EXPECT_LE(Listings, 12);
  EXPECT_EQ(NextPages, 1) << "the first query of the wide level runs over two pages";
}

TEST_F(FolderTreeTest, AFailureOnAnyPageOfABatchFailsTheWholeListing) {
  bool Ok = false;
  std::string Message;
  Sim.ResetCounts();
  Listing(Ok, Message);
  // Drive requests up to the second page of the wide level's first query.
  int Before = 0;
  bool Found = false;
  for (const auto& R : Sim.Requests()) {
    if ((Found = R.Target.find("pageToken=") != std::string::npos)) break;
    Before += StartsText(R.Path, cloudsim::DriveFilesPath);
  }
  ASSERT_TRUE(Found) << "no listing ran over two pages";
  cloudsim::TFault Foreign;
  Foreign.PathPrefix = cloudsim::DriveFilesPath;
  Foreign.Status = 200;
  // A successful reply whose record has a parent that no queried folder matches.
  Foreign.Body = R"({"files":[{"id":"z","name":"z.bak","parents":["baska"]}]})";
  const struct {
    cloudsim::TFault Fault;
    const char* Message;
  } Cases[] = {
      {cloudsim::DriveStatusFault(404), "Drive listesi alinamadi (404 notFound)"},
      {cloudsim::DriveServerErrorFault(), "Drive listesi alinamadi (500 backendError)"},
      {Foreign, "Drive listesi okunamadi: kayit sorulan klasorlerin hicbirinde degil (z)."},
  };
  // C is a copy, so setting Skip does not change Cases.
  for (auto C : Cases) {
    C.Fault.Skip = Before;
    // Faults are cleared so that each case runs with its own fault alone.
    Sim.ClearFaults();
    Sim.AddFault(C.Fault);
    const auto Listed = Listing(Ok, Message);
    EXPECT_FALSE(Ok) << C.Message;
    EXPECT_TRUE(Listed.empty()) << C.Message;
    EXPECT_EQ(Message, C.Message);
  }
}

TEST_F(CloudBackupServiceTest, FoldersDeeperThanSixtyFourLevelsAreLeftOutWithAWarning) {
  const std::string LogPath = StartLog();
  std::string Folder = Sim.AddDriveFolder(AccountFolderId, "Derin"), Path;
  // Sixty-six nested "d" folders, each holding x.bak. Path grows by "\d" after the first level, so
  // n levels take 2n - 1 characters.
  for (int Depth = 1; Depth <= 66; ++Depth) {
    Folder = Sim.AddDriveFolder(Folder, "d");
    Path += Depth > 1 ? "\\d" : "d";
    Sim.AddDriveFile(Folder, "x.bak", "1");
  }
  TBackupPlan P = SqlPlan("", "Derin");
  P.BackupType = "folder";
  std::string Message;
  const std::vector<std::string> Files = Listed(P, Message);
  ASSERT_EQ(Files.size(), 64u);
  // The last file listed lies 64 levels down, at 127 characters, and the warning names the 65th
  // folder, at 129 characters.
  EXPECT_EQ(Files.back(), Path.substr(0, 64 * 2 - 1) + "\\x.bak");
  EXPECT_NE(test::ReadBytes(LogPath).find("Drive klasor agaci cok derin, atlandi: " + Path.substr(0, 65 * 2 - 1)),
            std::string::npos);
}

TEST_F(CloudBackupServiceTest, DownloadsReportProgressAndFailuresPlainly) {
  const std::string Id = Sim.AddDriveFile(AccountFolderId, "x.bak", std::string(300000, 'z'));
  auto S = Service();
  int64_t Last = -1;
  // Last records Sent only when it equals Total, so it ends at the full size only if progress
  // reached the end.
  S.FOnDownloadProgress = [&](int64_t Sent, int64_t Total) { Last = Sent == Total ? Sent : Last; };
  std::string Message;
  const std::string Dest = Root / "out.bak";
  ASSERT_TRUE(S.DownloadDriveBackupFile(Entry(Id, "x.bak"), Dest, Message));
  EXPECT_EQ(Message, "Dosya indirildi: " + Dest);
  EXPECT_EQ(Last, 300000);
  EXPECT_EQ(fs::file_size(Dest), 300000u);

  // A destination made only of spaces counts as empty, and so does an id of a single space.
  EXPECT_FALSE(S.DownloadDriveBackupFile(Entry(Id, "x.bak"), "  ", Message));
  EXPECT_EQ(Message, "Indirme hedef yolu bos.");
  EXPECT_FALSE(S.DownloadDriveBackupFile(Entry(" ", "x.bak"), Dest, Message));
  EXPECT_EQ(Message, "Indirilecek Drive dosya ID bos.");
  EXPECT_FALSE(S.DownloadDriveBackupFile(Entry("missing", "kayip.bak"), Dest, Message));
  EXPECT_EQ(Message, "Drive dosyasi indirilemedi: kayip.bak");
  // The failed download of a missing id leaves the file from the earlier download whole.
  EXPECT_EQ(fs::file_size(Dest), 300000u);
}

TEST_F(CloudBackupServiceTest, BlankInputsAndAPlanFolderThatCannotBeMadeAreLoggedAsErrors) {
  const std::string LogPath = StartLog();
  auto S = Service();
  std::string Message;
  EXPECT_FALSE(S.DownloadDriveBackupFile(Entry(" ", "x.bak"), Root / "out.bak", Message));
  EXPECT_FALSE(S.DownloadDriveBackupFile(Entry("id", "x.bak"), " ", Message));
  // The Drive refuses to make the plan's folder.
  cloudsim::TFault Refused;
  Refused.PathPrefix = cloudsim::DriveFilesPath;
  Refused.Method = "POST";
  Refused.Status = 403;
  Sim.AddFault(Refused);
  std::vector<TDriveFileInfo> Files;
  EXPECT_FALSE(S.ListPlanDriveBackups(SqlPlan("", "Yok"), Files, Message));
  EXPECT_EQ(Message, "Drive hedef klasoru bulunamadi.");
  const std::string Log = test::ReadBytes(LogPath);
  // Each failure is logged as an error with its context, the exception type and the same message
  // that was returned.
  for (const char* Line :
       {"[ERROR] Drive secili dosya indirme hatasi | kelvo::EDriveError: Indirilecek Drive dosya ID bos.",
        "[ERROR] Drive secili dosya indirme hatasi | kelvo::EDriveError: Indirme hedef yolu bos.",
        "[ERROR] Drive plan dosya listeleme hatasi | kelvo::EDriveError: Drive hedef klasoru bulunamadi."})
    EXPECT_NE(Log.find(Line), std::string::npos) << Line << "\n" << Log;
}

}  // namespace
}  // namespace kelvo
