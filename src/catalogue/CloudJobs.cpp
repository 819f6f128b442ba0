#include "catalogue/CloudJobs.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "catalogue/LocalPathCheck.h"
#include "catalogue/uCloudBackup.h"
#include "core/FileIO.h"
#include "core/Md5.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uAppConfig.h"
#include "core/uLogger.h"
#include "platform/Files.h"

namespace kelvo {

namespace {

std::string Two(int V) { return (V < 10 ? "0" : "") + std::to_string(V); }

TItemOutcome Outcome(std::string Name, TItemOutcomeKind Kind, std::string Reason, std::string LocalPath = {}) {
  TItemOutcome O;
  O.Name = std::move(Name);
  O.LocalPath = std::move(LocalPath);
  O.Kind = Kind;
  O.Reason = std::move(Reason);
  return O;
}

// The local path parts of a folder plan's file, each one of its Drive names checked; false with
// the reason when they do not make a safe path below the target or do not match its relative path.
bool LocalParts(const TDriveFileInfo& File, std::vector<std::string>& Parts, std::string& Message) {
  // The path is made of the Drive names themselves, never split out of the joined relative path: a
  // name holding "/" or "\" would become folders and could shadow a genuine file.
  if (!SafeLocalParts(File.FolderNames, File.Name, Parts, Message)) return false;
  std::string Joined;
  for (const std::string& Part : Parts) Joined = Joined.empty() ? Part : Joined + "\\" + Part;
  if (Joined == RelativePathOf(File)) return true;
  Message = "Gecersiz dosya yolu: " + ShownRelativePath(File);
  return false;
}

std::string SlashJoined(const std::vector<std::string>& Parts) {
  std::string Key;
  for (const std::string& Part : Parts) Key = Key.empty() ? Part : Key + "/" + Part;
  return Key;
}

// Whether the regular file Name in Folder already holds exactly File's content: the size first,
// the MD5 read only when the sizes agree.
bool HoldsSameContent(const platform::TFolder& Folder, const std::string& Name, const TDriveFileInfo& File,
                      const TCancelToken& Cancel) {
  if (File.MD5.empty() || Folder.FileSize(Name) != File.Size) return false;
  TMd5 Hash;
  Folder.ReadFile(Name, [&](const char* Data, size_t Size) {
    Cancel.ThrowIfCancelled();
    Hash.Update(Data, Size);
  });
  return SameText(Hash.HexDigest(), Trim(File.MD5));
}

}  // namespace

std::string RelativePathOf(const TDriveFileInfo& File) {
  return Trim(File.RelativePath).empty() ? File.Name : File.RelativePath;
}

std::string ShownRelativePath(const TDriveFileInfo& File) {
  std::string Shown = RelativePathOf(File);
  std::replace(Shown.begin(), Shown.end(), '\\', platform::ShownPathSeparator);
  return Shown;
}

std::vector<std::string> JobProblemLines(const TJobSummary& Summary) {
  std::vector<std::string> Lines;
  for (const TItemOutcome& Item : Summary.Items) {
    const char* Word = Item.Kind == TItemOutcomeKind::Failed      ? "HATA"
                       : Item.Kind == TItemOutcomeKind::Skipped   ? "ATLANDI"
                       : Item.Kind == TItemOutcomeKind::Cancelled ? "IPTAL"
                                                                  : nullptr;
    if (Word) Lines.push_back(Fmt("%s: %s - %s", Word, Item.Name, Item.Reason));
  }
  return Lines;
}

std::string TimeStampedName(const std::string& Name, TDateTime Stamp, int N) {
  const size_t Dot = Name.rfind('.');
  const std::string Ext = Dot == std::string::npos || Dot == 0 ? std::string() : Name.substr(Dot);
  const std::string Stem = Name.substr(0, Name.size() - Ext.size());
  const TDateTimeParts T = DecodeDateTime(Stamp);
  std::string Result = Stem + "_" + std::to_string(T.Year) + Two(T.Month) + Two(T.Day) + "_" + Two(T.Hour) +
                       Two(T.Minute) + Two(T.Second);
  if (N > 1) Result += "_" + std::to_string(N);
  return Result + Ext;
}

// ---- TCloudJob ----

TCloudJob::TCloudJob(std::vector<TDriveFileInfo> Files, std::string Folder)
    : TJob(static_cast<int>(Files.size())),
      FFolder(std::move(Folder)),
      FFiles(std::move(Files)),
      FService(std::make_unique<TCloudBackupService>(TAppConfig::Instance().GetMSSQLBackupConfig())),
      FTransfers(TAppConfig::Instance().GetDriveTransferConfig().Transfers),
      FAfter(FFiles.size()),
      FEnded(FFiles.size(), 0) {}

TCloudJob::~TCloudJob() = default;

platform::TTempFile TCloudJob::Fetch(const TDriveFileInfo& File, const platform::TFolder& Folder,
                                     const std::string& Stem) {
  const int Slot = WorkerSlot();
  TGoogleDrive& Drive = Slot == 0 ? *FService->FGoogleDrive : *FForks[static_cast<size_t>(Slot - 1)];
  return Drive.DownloadToTemp(File, Folder, Stem, [this](int64_t Done, int64_t Total) { ReportItemBytes(Done, Total); });
}

void TCloudJob::Prepare() {
  FService->SetCancelToken(Cancel());
  const int Workers = std::min<int>(FTransfers, static_cast<int>(FFiles.size()));
  for (int Slot = 1; Slot < Workers; ++Slot) FForks.push_back(FService->FGoogleDrive->Fork());
  try {
    FRoot = platform::TFolder::Open(FFolder, true);
  } catch (const std::exception& E) {
    FRootError = E.what();
  }
}

TItemOutcome TCloudJob::Handle(int Index) {
  if (!FRoot) throw EFileError(FRootError);
  struct TMarkEnded {
    TCloudJob& Job;
    int Index;
    ~TMarkEnded() {
      {
        std::lock_guard Lock(Job.FEndedLock);
        Job.FEnded[static_cast<size_t>(Index)] = 1;
      }
      Job.FEndedChanged.notify_all();
    }
  } Ended{*this, Index};
  {
    std::unique_lock Lock(FEndedLock);
    for (const int Earlier : FAfter[static_cast<size_t>(Index)])
      while (!FEnded[static_cast<size_t>(Earlier)]) {
        Cancel()->ThrowIfCancelled();
        FEndedChanged.wait_for(Lock, std::chrono::milliseconds(50));
      }
  }
  const TDriveFileInfo& File = FFiles[static_cast<size_t>(Index)];
  TItemOutcome Result = HandleFile(Index, File, *FRoot);
  // A failure is logged where it is recorded; a skipped file is logged here with its reason.
  if (Result.Kind == TItemOutcomeKind::Skipped)
    LogInfoFmt("Dosya atlandi: %s | %s", Result.Name.empty() ? DisplayName(File) : Result.Name, Result.Reason);
  return Result;
}

void TCloudJob::Finish() {
  if (FRoot) AfterFiles(*FRoot);
}

// ---- TPlanDownloadJob ----

TPlanDownloadJob::TPlanDownloadJob(std::vector<TDriveFileInfo> Files, std::string Folder)
    : TCloudJob(std::move(Files), std::move(Folder)) {
  // Of two files with one name the first listed takes it; the other gets a time-stamped name.
  std::map<std::string, int> LastWithName;
  for (int I = 0; I < static_cast<int>(this->Files().size()); ++I) {
    const auto [It, New] = LastWithName.emplace(AsciiLower(this->Files()[static_cast<size_t>(I)].Name), I);
    if (!New) StartAfter(I, std::exchange(It->second, I));
  }
}

std::string TPlanDownloadJob::FileStatusLine(int Index, int Count, const TDriveFileInfo& File) const {
  return Fmt("Indiriliyor (%d/%d): %s", Index, Count, File.Name);
}

TItemOutcome TPlanDownloadJob::HandleFile(int /*Index*/, const TDriveFileInfo& File, const platform::TFolder& Root) {
  if (!IsSafeLocalName(File.Name)) throw EFileError("Gecersiz dosya adi: " + File.Name);
  // A name that is taken keeps its file; the time stamp (taken when the download starts) and a
  // counter make a free one, and the rename itself refuses a name taken meanwhile.
  const TDateTime Stamp = Now();
  platform::TTempFile Temp = Fetch(File, Root, File.Name);
  for (int N = 0; N < 1000; ++N) {
    const std::string Name = N == 0 ? File.Name : TimeStampedName(File.Name, Stamp, N);
    if (Temp.Commit(Name, false)) return Outcome(File.Name, TItemOutcomeKind::Done, {}, JoinPath(FFolder, Name));
  }
  throw EFileError("Indirilen dosya icin bos bir ad bulunamadi: " + File.Name);
}

// ---- TFolderRestoreJob ----

TFolderRestoreJob::TFolderRestoreJob(std::vector<TDriveFileInfo> Files, std::string Target, bool Overwrite)
    : TCloudJob(std::move(Files), std::move(Target)), FOverwrite(Overwrite), FTargetMade(!DirectoryExists(FFolder)) {
  // Which file of several with one path is restored is settled before any moves: the first listed.
  // A file whose path runs through another's name (a file "a" and a file "a/b") starts only after
  // that one has ended, so the first listed decides whether "a" is a file or a folder.
  std::set<std::string> Seen;
  std::map<std::string, int> LastFile, LastFolder;  // lower-case paths: names may differ in case only
  FLocal.resize(this->Files().size());
  for (int I = 0; I < static_cast<int>(this->Files().size()); ++I) {
    TLocalPath& Local = FLocal[static_cast<size_t>(I)];
    Local.Valid = LocalParts(this->Files()[static_cast<size_t>(I)], Local.Parts, Local.Error);
    if (!Local.Valid) continue;
    Local.Shadowed = !Seen.insert(SlashJoined(Local.Parts)).second;
    const std::vector<std::string>& Parts = Local.Parts;
    const auto After = [&](const std::map<std::string, int>& Earlier, const std::string& Path) {
      if (const auto It = Earlier.find(Path); It != Earlier.end()) StartAfter(I, It->second);
    };
    std::string Path;
    for (size_t P = 0; P < Parts.size(); ++P) {
      Path += (P ? "/" : "") + AsciiLower(Parts[P]);
      After(LastFile, Path);
      if (P + 1 < Parts.size()) {
        LastFolder[Path] = I;
      } else {
        After(LastFolder, Path);
        LastFile[Path] = I;
      }
    }
  }
}

std::string TFolderRestoreJob::DisplayName(const TDriveFileInfo& File) const { return ShownRelativePath(File); }

std::string TFolderRestoreJob::FileStatusLine(int Index, int Count, const TDriveFileInfo& File) const {
  return Fmt("Geri yukleniyor (%d/%d): %s", Index, Count, ShownRelativePath(File));
}

TItemOutcome TFolderRestoreJob::HandleFile(int Index, const TDriveFileInfo& File, const platform::TFolder& Root) {
  try {
    return RestoreFile(File, Index, Root);
  } catch (const EOperationCancelled&) {
    throw;
  } catch (const std::exception& E) {
    LogException("Klasor geri yukleme hatasi: " + ShownRelativePath(File), E);
    throw;
  }
}

TItemOutcome TFolderRestoreJob::RestoreFile(const TDriveFileInfo& File, int Index, const platform::TFolder& Root) {
  const std::string Shown = ShownRelativePath(File);
  const TLocalPath& Local = FLocal[static_cast<size_t>(Index)];
  if (!Local.Valid) throw EFileError(Local.Error);
  const std::vector<std::string>& Parts = Local.Parts;
  const std::string Key = SlashJoined(Parts);
  if (Local.Shadowed)
    return Outcome(Shown, TItemOutcomeKind::Skipped, "Ayni goreli yolda daha yeni bir dosya var; bu surum atlandi.");

  // Down to the file's folder one level at a time, never through a link.
  platform::TFolder Below;
  for (size_t I = 0; I + 1 < Parts.size(); ++I) {
    const platform::TFolder& Parent = Below.Valid() ? Below : Root;
    const bool Made = Parent.KindOf(Parts[I]) == platform::TEntryKind::None;
    platform::TFolder Next = Parent.Child(Parts[I], true);
    if (Made) {
      std::lock_guard Lock(FMadeLock);
      FMadeFolders.emplace(Parts.begin(), Parts.begin() + static_cast<std::ptrdiff_t>(I) + 1);
    }
    Below = std::move(Next);
  }
  const platform::TFolder& Folder = Below.Valid() ? Below : Root;
  const std::string& Name = Parts.back();
  const platform::TEntryKind Existing = Folder.KindOf(Name);
  if (Existing == platform::TEntryKind::Folder) throw EFileError("Hedefte bu adda bir klasor var: " + Key);
  if (Existing != platform::TEntryKind::None && !FOverwrite)
    return Outcome(Shown, TItemOutcomeKind::Skipped, "Dosya zaten var; uzerine yazilmadi.");
  // What is there already and equal to Drive's file is kept: a second restore moves only changes.
  if (Existing == platform::TEntryKind::File && HoldsSameContent(Folder, Name, File, *Cancel()))
    return Outcome(Shown, TItemOutcomeKind::Skipped, "ayni, atlandi");
  platform::TTempFile Temp = Fetch(File, Folder, Name);
  if (!Temp.Commit(Name, FOverwrite))
    return Outcome(Shown, TItemOutcomeKind::Skipped, "Dosya zaten var; uzerine yazilmadi.");
  return Outcome(Shown, TItemOutcomeKind::Done, {}, JoinPath(FFolder, Key));
}

void TFolderRestoreJob::AfterFiles(const platform::TFolder& Root) {
  // Deepest first, so a folder whose only content was an empty folder of this run goes too.
  std::vector<std::vector<std::string>> Made(FMadeFolders.begin(), FMadeFolders.end());
  std::stable_sort(Made.begin(), Made.end(), [](const auto& A, const auto& B) { return A.size() > B.size(); });
  for (const std::vector<std::string>& Parts : Made) {
    try {
      platform::TFolder Parent;
      for (size_t I = 0; I + 1 < Parts.size(); ++I) {
        platform::TFolder Next = (Parent.Valid() ? Parent : Root).Child(Parts[I], false);
        Parent = std::move(Next);
      }
      (Parent.Valid() ? Parent : Root).RemoveEmptyChild(Parts.back());
    } catch (const std::exception& E) {
      LogException("Bos klasor kaldirilamadi", E);
    }
  }
  if (!FTargetMade) return;
  try {
    platform::TFolder::Open(FolderOf(FFolder), false).RemoveEmptyChild(FileNameOf(FFolder));
  } catch (const std::exception& E) {
    LogException("Bos klasor kaldirilamadi", E);
  }
}

}  // namespace kelvo
