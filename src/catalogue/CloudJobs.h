#pragma once
// The two long cloud runs of restoring, as jobs (core/Job.h): downloading chosen backups of a plan
// into a folder, and restoring a folder plan's files below a target folder. Several files move at
// once ("Transfers" of the settings' [Drive] section, 4 unless set; 1 moves them one after another),
// each on a Drive client of its own that shares the token holder and the rate-limit pause. Each
// file ends done, skipped or failed with a Turkish reason, reported in the order of the list.
// Nothing is written in place of a file unless its content arrived whole and matched Drive's size
// and MD5.
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Job.h"
#include "drive/uGoogleDrive.h"

namespace kelvo {

class TCloudBackupService;

class TCloudJob : public TJob {
 public:
  ~TCloudJob() override;

 protected:
  // The service is created here, on the caller's thread; the Drive work runs in Run.
  TCloudJob(std::vector<TDriveFileInfo> Files, std::string Folder);

  // Handles file Index of the list (on any worker); raises for a failure (its message is the
  // reason) and EOperationCancelled.
  virtual TItemOutcome HandleFile(int Index, const TDriveFileInfo& File, const platform::TFolder& Root) = 0;
  virtual std::string FileStatusLine(int Index, int Count, const TDriveFileInfo& File) const = 0;
  // The name shown for a file in outcomes.
  virtual std::string DisplayName(const TDriveFileInfo& File) const { return File.Name; }

  // Downloads File into a checked temporary file in Folder, reporting its bytes, on the calling
  // worker's Drive client.
  platform::TTempFile Fetch(const TDriveFileInfo& File, const platform::TFolder& Folder, const std::string& Stem);
  const std::vector<TDriveFileInfo>& Files() const { return FFiles; }
  // File Index starts only once file Earlier (before it in the list) has ended: where two files
  // contend for one name, the one listed first decides, as when files move one after another.
  void StartAfter(int Index, int Earlier) { FAfter[static_cast<size_t>(Index)].push_back(Earlier); }
  // After the last file (also after a stop), with the folder the job wrote into.
  virtual void AfterFiles(const platform::TFolder& /*Root*/) {}

  std::string FFolder;

 private:
  void Prepare() override;
  void Finish() override;
  int Parallel() const override { return FTransfers; }
  int64_t ItemSize(int Index) const override { return FFiles[static_cast<size_t>(Index)].Size; }
  std::string ItemName(int Index) const override { return DisplayName(FFiles[static_cast<size_t>(Index)]); }
  std::string StatusLine(int Index, int Count) const override {
    return FileStatusLine(Index + 1, Count, FFiles[static_cast<size_t>(Index)]);
  }
  TItemOutcome Handle(int Index) override;

  std::vector<TDriveFileInfo> FFiles;
  std::unique_ptr<TCloudBackupService> FService;
  int FTransfers = 1;
  std::vector<std::unique_ptr<TGoogleDrive>> FForks;  // the Drive clients of workers 1 and on
  std::vector<std::vector<int>> FAfter;               // per file, the files it waits for
  std::mutex FEndedLock;
  std::condition_variable FEndedChanged;
  std::vector<char> FEnded;  // per file: its handling has ended
  std::optional<platform::TFolder> FRoot;
  std::string FRootError;
};

// A plan's chosen backups into Folder: each under its Drive name, or, when that name is taken,
// under the name with the local time stamp before its extension (see TimeStampedName). Nothing
// that is there already is replaced.
class TPlanDownloadJob : public TCloudJob {
 public:
  TPlanDownloadJob(std::vector<TDriveFileInfo> Files, std::string Folder);

 protected:
  TItemOutcome HandleFile(int Index, const TDriveFileInfo& File, const platform::TFolder& Root) override;
  std::string FileStatusLine(int Index, int Count, const TDriveFileInfo& File) const override;
  const char* FailureLogTemplate() const override { return "Drive yedek indirme hatasi: %s | %s"; }
};

// A folder plan's files below Target at their relative paths, without following a link anywhere
// below Target (made when missing; what the run made and left empty is removed at its end). Of
// several files with one relative path the first (the listing is newest first) is restored and
// the others are skipped. An existing file is replaced only with Overwrite, and only by a
// complete, checked one; one whose size and MD5 already equal Drive's is left as it is and skipped
// ("ayni, atlandi") without a download.
class TFolderRestoreJob : public TCloudJob {
 public:
  TFolderRestoreJob(std::vector<TDriveFileInfo> Files, std::string Target, bool Overwrite);

 protected:
  TItemOutcome HandleFile(int Index, const TDriveFileInfo& File, const platform::TFolder& Root) override;
  std::string FileStatusLine(int Index, int Count, const TDriveFileInfo& File) const override;
  std::string DisplayName(const TDriveFileInfo& File) const override;
  const char* FailureLogTemplate() const override { return "Klasor geri yukleme indirme hatasi: %s | %s"; }

 private:
  // Removes the folders this run made below the target that are still empty (a stop or failures
  // leave no empty tree behind), deepest first.
  void AfterFiles(const platform::TFolder& Root) override;
  TItemOutcome RestoreFile(const TDriveFileInfo& File, int Index, const platform::TFolder& Root);

  bool FOverwrite;
  bool FTargetMade;  // the target folder was not there before this run
  // Per file, worked out once before any moves: its local path parts (or why it has none), and
  // whether an earlier file of the list has the same relative path (the first one is restored).
  struct TLocalPath {
    bool Valid = false;
    std::vector<std::string> Parts;
    std::string Error;
    bool Shadowed = false;
  };
  std::vector<TLocalPath> FLocal;
  std::mutex FMadeLock;
  std::set<std::vector<std::string>> FMadeFolders;  // folders this run made, as parts below the target
};

// The relative path of a listed file: RelativePath, or Name when that is blank.
std::string RelativePathOf(const TDriveFileInfo& File);
// The relative path as this system shows paths: the stored "\\" separators become the system's own.
std::string ShownRelativePath(const TDriveFileInfo& File);
// Every file of a run that failed, was skipped or cancelled, one line each with its reason
// ("HATA: <name> - <reason>", "ATLANDI: ...", "IPTAL: ..."); empty when every file was done.
std::vector<std::string> JobProblemLines(const TJobSummary& Summary);
// "<stem>_<yyyymmdd_hhnnss><ext>" of Name at the local time Stamp; with N > 1 "_<N>" follows the
// time (two Drive files of one name within a second must not overwrite each other).
std::string TimeStampedName(const std::string& Name, TDateTime Stamp, int N = 1);

}  // namespace kelvo
