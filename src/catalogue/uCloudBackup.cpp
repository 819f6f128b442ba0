/*
 * Lists and downloads an account's backups and restore data from Google Drive. The service builds
 * its Google auth and Drive clients from the app configuration, preferring the active account's
 * OAuth client values. The listing and restore-data operations first ensure a usable token, then
 * resolve the account folder below the configured root. A plan listing takes the files matching
 * the plan's name prefix in its folder or, for folder plans, the whole tree flattened with
 * relative paths. Restore data is downloaded file by file through a temporary path into the local
 * cache, and the listing and download operations catch their errors and return false with a
 * message.
 */
#include "catalogue/uCloudBackup.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "account/uFirebaseActiveAccount.h"
#include "catalogue/LocalPathCheck.h"
#include "catalogue/uAccountDriveContext.h"
#include "catalogue/uRestoreMetadata.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "platform/Paths.h"

namespace kelvo {

namespace {

// Folder trees deeper than this are not followed: a Drive can hold cycles through shortcuts or a
// hostile tree, and no backup plan writes that deep.
constexpr int MaxFolderDepth = 64;

// Folders are told apart from files by their MIME type alone.
bool IsFolderEntry(const TDriveFileInfo& Entry) { return Entry.MimeType == DriveFolderMimeType; }

// A folder of a tree listing: its entries in reply order and, for each entry that is a folder, the
// node listed for it (NoNode when it lies too deep or is listed where it was reached first).
struct TTreeFolder {
  std::string FolderID;
  // Backslash-joined Drive names from the listed root down; empty for the root itself.
  std::string RelativePath;
  std::vector<TDriveFileInfo> Entries;
  // Parallel to Entries: Children[I] is the node listed for Entries[I], or NoNode.
  std::vector<size_t> Children;
};
constexpr size_t NoNode = SIZE_MAX;

// The files below Folder, depth first: a folder's files and sub-trees in its reply order.
void FlattenTree(std::vector<TTreeFolder>& Tree, size_t Folder, std::vector<std::string>& FolderNames,
                 std::vector<TDriveFileInfo>& Files) {
  // Entries are moved out into Files, so a tree can be flattened only once.
  TTreeFolder& Node = Tree[Folder];
  for (size_t I = 0; I < Node.Entries.size(); ++I) {
    TDriveFileInfo& Entry = Node.Entries[I];
    if (!IsFolderEntry(Entry)) {
      // Example: file "a.bak" in the folder path "Sub\Deep" gets "Sub\Deep\a.bak".
      Entry.RelativePath = Node.RelativePath.empty() ? Entry.Name : Node.RelativePath + "\\" + Entry.Name;
      // The folders' Drive names stay one name each (the restore checks each).
      Entry.FolderNames = FolderNames;
      Files.push_back(std::move(Entry));
    } else if (Node.Children[I] != NoNode) {
      // FolderNames works as a stack, pushed before descending and popped after, so it always
      // holds the names of the folders above the one being walked.
      FolderNames.push_back(Entry.Name);
      FlattenTree(Tree, Node.Children[I], FolderNames, Files);
      FolderNames.pop_back();
    }
  }
}

// Removes a temporary download on every path out of the scope.
class TTempFileGuard {
 public:
  explicit TTempFileGuard(std::string Path) : FPath(std::move(Path)) {}
  ~TTempFileGuard() {
    // Errors are ignored, including the case of a file that was never created.
    std::error_code Ignored;
    std::filesystem::remove(FPath, Ignored);
  }
  TTempFileGuard(const TTempFileGuard&) = delete;
  TTempFileGuard& operator=(const TTempFileGuard&) = delete;

 private:
  std::string FPath;
};

}  // namespace

TCloudBackupService::TCloudBackupService(const TMSSQLBackupConfig& Config) : FConfig(Config) {
  FAppConfig = &TAppConfig::Instance();
  FFirebirdConfig = FAppConfig->GetFirebirdBackupConfig();
  std::string ClientID = FAppConfig->GetClientID();
  std::string ClientSecret = FAppConfig->GetClientSecret();
  TFirebaseManagedAccount Account;
  std::string Ignored;
  // The active account's own OAuth client values replace the configured ones when they are not
  // blank. If no account can be read, the configured values stay and the error is dropped.
  if (GetActiveAccount(Account, Ignored)) {
    if (!Trim(Account.OAuthClientID).empty()) ClientID = Trim(Account.OAuthClientID);
    if (!Trim(Account.OAuthClientSecret).empty()) ClientSecret = Trim(Account.OAuthClientSecret);
  }
  FGoogleAuth = std::make_unique<TGoogleAuth>(ClientID, ClientSecret, FAppConfig->GetAuthPort(), false);
  // Tokens cached from an earlier sign-in are loaded here.
  FGoogleAuth->LoadTokens(FAppConfig->GetGoogleTokenCachePath());
  FGoogleDrive = std::make_unique<TGoogleDrive>(*FGoogleAuth);
  const TDriveTransferConfig Transfer = FAppConfig->GetDriveTransferConfig();
  FGoogleDrive->SetRangedDownloads(Transfer.Streams, Transfer.MultiStreamCutoff);
}

TCloudBackupService::~TCloudBackupService() = default;

void TCloudBackupService::EnsureGoogleToken() {
  // A refresh token alone is enough: the first use refreshes it.
  if (FGoogleAuth->GetTokenData().AccessToken.empty() && FGoogleAuth->GetTokenData().RefreshToken.empty())
    throw EDriveError("Google yetkilendirme tokeni bulunamadi. Masaustu uygulamadan yeniden yetkilendirme yapin.");
  if (FGoogleAuth->GetValidToken().empty()) {
    if (FGoogleAuth->RefreshRefused()) throw EGoogleLinkError();
    // A token endpoint that never answered is no token problem: the operator learns the cause.
    if (!FGoogleAuth->RefreshUnreachable().empty())
      throw EDriveError("Google'a baglanilamadi: " + FGoogleAuth->RefreshUnreachable());
    throw EDriveError("Google erisim tokeni yenilenemedi.");
  }
}

std::string TCloudBackupService::GetAccountFolderID() {
  std::string FolderID, Error;
  // The folder is resolved through Drive on each call and created when missing.
  if (!EnsureAccountDriveFolder(*FGoogleDrive, Trim(FAppConfig->GetRootFolderID()), FolderID, Error))
    throw EDriveError(Error);
  return FolderID;
}

std::string TCloudBackupService::GetPlanFolderID(const TBackupPlan& Plan) {
  const std::string AccountFolder = GetAccountFolderID();
  if (Trim(Plan.DriveSubFolder).empty()) return AccountFolder;
  // The sub-folder path is passed on as written. The result may be empty, which callers check.
  return FGoogleDrive->EnsureFolderPath(AccountFolder, Plan.DriveSubFolder);
}

std::string TCloudBackupService::GetRestoreMetaFolderID() {
  const std::string FolderID = FGoogleDrive->EnsureFolderPath(GetAccountFolderID(), "restoremeta");
  // Never list without a parent: that would be the whole Drive, other customers' folders included.
  if (FolderID.empty()) throw EDriveError("Drive'da \"restoremeta\" klasoru bulunamadi ve olusturulamadi.");
  return FolderID;
}

void TCloudBackupService::SetCancelToken(std::shared_ptr<const TCancelToken> Token) {
  // The token is forwarded to the Drive client, which holds it.
  FGoogleDrive->SetCancelToken(std::move(Token));
}

bool TCloudBackupService::DownloadAccountRestoreData(std::string& ResultMessage) {
  ResultMessage.clear();
  int Stored = 0;
  bool PlanListSeen = false;
  try {
    const std::string ConfigDir = FAppConfig->GetConfigDir();
    // Another account's records must not mix with this one's.
    ClaimRestoreCacheForActiveAccount(ConfigDir);
    EnsureGoogleToken();
    const std::string FolderID = GetRestoreMetaFolderID();
    const std::vector<TDriveFileInfo> Entries = FGoogleDrive->ListFolder(FolderID);
    for (const TDriveFileInfo& Entry : Entries) {
      // Only non-folder JSON files with both an ID and a name are taken.
      if (Entry.FileID.empty() || Entry.Name.empty() || IsFolderEntry(Entry)) continue;
      if (!EndsText(Entry.Name, ".json")) continue;
      std::string TempPath, PathError;
      // The Drive name must pass BuildSafeLocalPath, so a name with separators or ".." cannot
      // place the download outside the temporary folder.
      if (!BuildSafeLocalPath(platform::PrivateTempDir(), Entry.Name, TempPath, PathError)) {
        LogWarnFmt("Restore bilgi dosyasi indirilemedi: %s | %s", Entry.Name, PathError);
        continue;
      }
      // The guard is declared once the path is known, so the temporary file is removed at the end
      // of every iteration that reaches it, whether the file was used or skipped.
      TTempFileGuard Guard(TempPath);
      std::string Message;
      if (!DownloadDriveBackupFile(Entry, TempPath, Message)) {
        LogWarnFmt("Restore bilgi dosyasi indirilemedi: %s | %s", Entry.Name, Message);
        continue;
      }
      const std::string Text = ReadTextFile(TempPath);
      // "plans.json" is matched first, so it is never taken for restore info.
      if (SameText(Entry.Name, "plans.json")) {
        SaveCloudPlanList(ConfigDir, Text);
        PlanListSeen = true;
      } else if (EndsText(Entry.Name, "restoreinfo.json")) {
        TRestoreMetadata Metadata;
        if (ParseRestoreMetadata(Text, Metadata)) {
          // 16 is the length of "restoreinfo.json", so "Sales_restoreinfo.json" is stored under
          // "Sales_". Metadata that fails to parse is skipped and not counted.
          SaveRestoreMetadata(ConfigDir, Entry.Name.substr(0, Entry.Name.size() - 16), Metadata);
          ++Stored;
        }
      }
    }
    // Success means the plan list or at least one metadata file was stored.
    const bool Result = PlanListSeen || Stored > 0;
    if (!Result)
      ResultMessage =
          "Bulutta restoremeta klasorunde bilgi dosyasi bulunamadi. Bilgiler ilk yedek alindiginda otomatik olusur.";
    else if (PlanListSeen)
      ResultMessage = Fmt("Plan listesi ve %d yedek bilgi dosyasi buluttan alindi.", Stored);
    else
      ResultMessage = Fmt("%d yedek bilgi dosyasi buluttan alindi.", Stored);
    return Result;
  } catch (const std::exception& E) {
    ResultMessage = E.what();
    LogException("Hesap restore bilgisi indirme hatasi", E);
    return false;
  }
}

bool TCloudBackupService::IsBackupFileName(const TDriveFileInfo& Entry) {
  if (Entry.FileID.empty() || Entry.Name.empty() || IsFolderEntry(Entry)) return false;
  const std::string& N = Entry.Name;
  // Failed copies are excluded first: "x.failed.bak" is rejected although it ends in ".bak".
  if (EndsText(N, ".failed.bak") || EndsText(N, ".failed.rar") || EndsText(N, ".failed.fbk")) return false;
  return EndsText(N, ".bak") || EndsText(N, ".rar") || EndsText(N, ".fbk");
}

bool TCloudBackupService::IsPlanBackupFile(const TBackupPlan& Plan, const TDriveFileInfo& Entry) {
  // Folder plans have no single backup files to match.
  if (!IsBackupFileName(Entry) || IsFolderPlan(Plan)) return false;
  auto Matches = [&](const std::string& DatabaseName) {
    // A copy holding one database name gives the prefix that this database's backups carry.
    TBackupPlan Copy = Plan;
    Copy.DatabaseName = DatabaseName;
    return StartsText(Entry.Name, PlanFilePrefix(Copy));
  };
  // For a Firebird folder plan, each database file in the folder gives a prefix: "shop.fdb" gives
  // "shop_".
  if (IsFirebirdFolderPlan(Plan)) {
    for (const std::string& Path : ListFirebirdDatabases(Plan))
      if (Matches(Path)) return true;
    return false;
  }
  const std::vector<std::string> Names = SplitDatabaseNames(Plan);
  // Several SQL databases each give their own prefix, such as "A_" or "B_"; a single database uses
  // the plan's own prefix.
  if (Names.size() > 1) {
    for (const std::string& Name : Names)
      if (Matches(Name)) return true;
    return false;
  }
  return StartsText(Entry.Name, PlanFilePrefix(Plan));
}

void TCloudBackupService::CollectPlanBackups(const TBackupPlan& Plan, const std::string& FolderID,
                                             std::vector<TDriveFileInfo>& Files) {
  // Files is appended to, not cleared, so a second call for the fallback folder adds to the first.
  const std::vector<TDriveFileInfo> Entries = FGoogleDrive->ListFolder(FolderID);
  bool Any = false;
  for (const TDriveFileInfo& Entry : Entries) {
    if (!IsPlanBackupFile(Plan, Entry)) continue;
    Files.push_back(Entry);
    Files.back().RelativePath = Entry.Name;
    Any = true;
  }
  // When nothing matches the plan's prefix, every backup file in the folder is taken instead.
  if (Any) return;
  for (const TDriveFileInfo& Entry : Entries) {
    if (!IsBackupFileName(Entry)) continue;
    Files.push_back(Entry);
    Files.back().RelativePath = Entry.Name;
  }
}

void TCloudBackupService::ListFolderTree(const std::string& FolderID, std::vector<TDriveFileInfo>& Files) {
  // Listed level by level, each level's folders asked together: a tree costs about one query per
  // level rather than one per folder. A folder reached twice (two parents, a cycle) is listed once,
  // where it was reached first.
  std::vector<TTreeFolder> Tree(1);
  Tree[0].FolderID = FolderID;
  // The root is marked reached from the start, so an entry pointing back to it is not listed
  // again.
  std::unordered_set<std::string> Reached{FolderID};
  std::vector<size_t> Level{0};
  for (int Depth = 0; !Level.empty(); ++Depth) {
    std::vector<std::string> IDs;
    std::unordered_map<std::string, size_t> NodeOf;
    for (size_t Node : Level) {
      IDs.push_back(Tree[Node].FolderID);
      NodeOf.emplace(Tree[Node].FolderID, Node);
    }
    // One call lists the whole level. NodeOf.at raises if a reply names a parent that was not
    // asked for.
    for (TDriveFileInfo& Entry : FGoogleDrive->ListFolders(IDs)) {
      if (Entry.FileID.empty() || Entry.Name.empty()) continue;
      // The parents are moved out and cleared so that the copies stored per parent do not carry
      // them. An entry with two parents in this level is stored under both.
      const std::vector<std::string> Parents = std::move(Entry.Parents);
      Entry.Parents.clear();
      for (const std::string& Parent : Parents) Tree[NodeOf.at(Parent)].Entries.push_back(Entry);
    }
    std::vector<size_t> Next;
    for (size_t Node : Level) {
      Tree[Node].Children.assign(Tree[Node].Entries.size(), NoNode);
      for (size_t I = 0; I < Tree[Node].Entries.size(); ++I) {
        const TDriveFileInfo& Entry = Tree[Node].Entries[I];
        // Reached is filled before the depth check, so a folder that is too deep is not listed
        // through another path either.
        if (!IsFolderEntry(Entry) || !Reached.insert(Entry.FileID).second) continue;
        TTreeFolder Child;
        Child.FolderID = Entry.FileID;
        Child.RelativePath =
            Tree[Node].RelativePath.empty() ? Entry.Name : Tree[Node].RelativePath + "\\" + Entry.Name;
        // The root is depth 0, so with 64 levels allowed, a folder 65 levels down is skipped with
        // a warning and its files are left out.
        if (Depth + 1 > MaxFolderDepth) {
          LogWarnFmt("Drive klasor agaci cok derin, atlandi: %s", Child.RelativePath);
          continue;
        }
        Tree[Node].Children[I] = Tree.size();
        Next.push_back(Tree.size());
        Tree.push_back(std::move(Child));
      }
    }
    Level = std::move(Next);
  }
  std::vector<std::string> FolderNames;
  // The tree is flattened from the root once every level has been listed.
  FlattenTree(Tree, 0, FolderNames, Files);
}

bool TCloudBackupService::ListPlanDriveBackups(const TBackupPlan& Plan, std::vector<TDriveFileInfo>& Files,
                                               std::string& ResultMessage) {
  Files.clear();
  ResultMessage.clear();
  try {
    EnsureGoogleToken();
    const std::string AccountFolder = GetAccountFolderID();
    // GetPlanFolderID resolves the account folder again on its own.
    const std::string PlanFolder = GetPlanFolderID(Plan);
    if (PlanFolder.empty()) {
      const EDriveError Missing("Drive hedef klasoru bulunamadi.");
      ResultMessage = Missing.what();
      LogException("Drive plan dosya listeleme hatasi", Missing);
      return false;
    }
    auto ListIn = [&](const std::string& FolderID) {
      if (IsFolderPlan(Plan))
        ListFolderTree(FolderID, Files);
      else
        CollectPlanBackups(Plan, FolderID, Files);
    };
    ListIn(PlanFolder);
    bool Fallback = false;
    // The account folder is listed as well only when the plan names a sub-folder, nothing was
    // found there, and the account folder is a different one.
    if (Files.empty() && !Trim(Plan.DriveSubFolder).empty() && !AccountFolder.empty() &&
        !SameText(AccountFolder, PlanFolder)) {
      Fallback = true;
      ListIn(AccountFolder);
    }
    // Newest first. Equal times fall back to the lower-cased name, and the stable sort keeps reply
    // order for names that are equal ignoring case.
    std::stable_sort(Files.begin(), Files.end(), [](const TDriveFileInfo& A, const TDriveFileInfo& B) {
      if (A.ModifiedTime != B.ModifiedTime) return A.ModifiedTime > B.ModifiedTime;
      return AsciiLower(A.Name) < AsciiLower(B.Name);
    });
    if (Files.empty())
      ResultMessage = "Bu plan icin Drive tarafinda yedek dosyasi bulunamadi (.bak/.rar/.fbk).";
    else if (Fallback)
      ResultMessage = "Alt klasorde dosya bulunamadi; root klasordeki yedekler listelendi.";
    // An empty result is still a success; the message tells the caller why nothing is shown.
    return true;
  } catch (const std::exception& E) {
    Files.clear();
    ResultMessage = E.what();
    LogException("Drive plan dosya listeleme hatasi", E);
    return false;
  }
}

bool TCloudBackupService::DownloadDriveBackupFile(const TDriveFileInfo& FileInfo, const std::string& DestPath,
                                                  std::string& ResultMessage) {
  ResultMessage.clear();
  try {
    const std::string FileID = Trim(FileInfo.FileID);
    if (FileID.empty() || Trim(DestPath).empty()) {
      // The error is built without being thrown, so it can be logged and reported like the others.
      const EDriveError Blank(FileID.empty() ? "Indirilecek Drive dosya ID bos." : "Indirme hedef yolu bos.");
      ResultMessage = Blank.what();
      LogException("Drive secili dosya indirme hatasi", Blank);
      return false;
    }
    TDriveFileInfo File = FileInfo;
    // The trimmed ID is used for the download, and the caller's record is left as it was.
    File.FileID = FileID;
    try {
      FGoogleDrive->DownloadTo(File, DestPath, FOnDownloadProgress);
    } catch (const EOperationCancelled&) {
      // Cancellation is rethrown as it is rather than turned into the generic download error.
      throw;
    } catch (const std::exception& E) {
      LogException("Indirme istisna: " + DestPath, E);
      // The original error is logged with the destination path, and the error reported names only
      // the file.
      throw EDriveError("Drive dosyasi indirilemedi: " + FileInfo.Name);
    }
    ResultMessage = "Dosya indirildi: " + DestPath;
    return true;
  } catch (const std::exception& E) {
    ResultMessage = E.what();
    LogException("Drive secili dosya indirme hatasi", E);
    return false;
  }
}

}  // namespace kelvo
