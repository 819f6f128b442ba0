/*
 * Proves each backup plan as one item of a job: Handle gives the plan its own cancel token,
 * watched by TPlanWatch for a run stop or the plan's time limit, and calls ProvePlan. ProvePlan
 * lists the plan's backups in Drive and passes them to ProveFolderPlan (every file verified in
 * place) or to ProveDatabaseBackup (the newest backup downloaded into a scratch folder, unpacked
 * when it is a RAR, restored into a scratch database and checked). Failures are written down as
 * failed checks and thrown as EDrillFailure, which Handle turns into the plan's verdict and
 * reason. Handle removes the scratch folder after the watch has ended, whatever the outcome, and
 * only then passes a run stop on to the job.
 */
#include "drill/DrillJob.h"

#include <atomic>
#include <filesystem>

#include "catalogue/CloudJobs.h"
#include "catalogue/LocalPathCheck.h"
#include "catalogue/uCloudBackup.h"
#include "core/DateTimes.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "platform/Clock.h"
#include "platform/SafeFiles.h"
#include "platform/SharedFolders.h"
#include "restore/FirebirdBackupCheck.h"
#include "restore/RestoreQueueJob.h"

namespace kelvo {

namespace {

using TSteady = std::chrono::steady_clock;

// Elapsed wall time as fractional seconds, used for the download and restore durations in the
// report.
double SecondsSince(TSteady::time_point Start) {
  return std::chrono::duration<double>(TSteady::now() - Start).count();
}

// Failures of a plan that end its drill: the reason goes into the report as it is.
class EDrillFailure : public EKelvoError {
 public:
  using EKelvoError::EKelvoError;
};

// Cancels a plan's token when the whole run is stopped or the plan's time is up, whichever comes
// first; ends with the plan.
class TPlanWatch {
 public:
  // The deadline is fixed once, when the watch is made; the lambda runs on the polling thread
  // every 50 ms, and returning true after cancelling the plan's token ends the polling.
  TPlanWatch(std::shared_ptr<TCancelToken> Run, std::shared_ptr<TCancelToken> Plan, std::chrono::milliseconds Limit)
      : FWatch([this, Run = std::move(Run), Plan = std::move(Plan), Deadline = TSteady::now() + Limit] {
          if (!Run->Cancelled() && TSteady::now() < Deadline) return false;
          // When the run was stopped and the deadline also passed, the stop wins: FTimedOut stays
          // false and Handle reports a stop, not a timeout.
          FTimedOut = !Run->Cancelled();
          Plan->Cancel();
          return true;
        }) {}
  // Read by Handle while the watch still lives; atomic because the polling thread writes it.
  bool TimedOut() const { return FTimedOut; }

 private:
  std::atomic<bool> FTimedOut{false};
  TPollingWatch FWatch;  // last: it stops before what it reads goes
};

// Checks keep the order they were added in, which is the order the report and the HTML page show
// them.
void AddCheck(TDrillPlanResult& Result, const std::string& Name, bool Ok, const std::string& Detail) {
  Result.Checks.push_back({Name, Ok, Detail});
}

// Fails the plan with Reason, after writing it down as the failed check Name.
[[noreturn]] void Fail(TDrillPlanResult& Result, const std::string& Name, const std::string& Reason) {
  AddCheck(Result, Name, false, Reason);
  // Handle's std::exception branch copies what() into the plan's Reason, so the reason and the
  // failed check's detail are the same text.
  throw EDrillFailure(Reason);
}

// Removes a scratch folder and what is in it; false when something stays.
bool RemoveScratch(const std::string& Folder, std::string& Message) {
  // The error_code overloads do not throw; removal problems come back through Ec instead.
  std::error_code Ec;
  std::filesystem::remove_all(Folder, Ec);
  // symlink_status looks at the path itself without following a link, so a leftover link or folder
  // still counts as "something stays".
  if (Ec || std::filesystem::exists(std::filesystem::symlink_status(Folder, Ec))) {
    Message = "Gecici klasor silinemedi: " + Folder + (Ec ? " (" + Ec.message() + ")" : std::string());
    return false;
  }
  return true;
}

// Sums the rows of the "tables" array of the Firebird proof's answer; empty when there is no such
// array. The table count is the array's size, while rows and names come only from objects with a
// string name. Names stop being added once the text passes 300 characters. Example: [{name A, rows
// 3}, {name B, rows 5}] gives "2 tablo, 8 satir: A 3, B 5".
std::string TableSummary(const nlohmann::ordered_json& Result) {
  const auto Tables = Result.find("tables");
  if (Tables == Result.end() || !Tables->is_array()) return {};
  std::string Text;
  int64_t Rows = 0;
  for (const auto& T : *Tables) {
    if (!T.is_object() || !T.value("name", nlohmann::ordered_json()).is_string()) continue;
    const int64_t N = T.value("rows", int64_t{0});
    Rows += N;
    if (Text.size() < 300) Text += (Text.empty() ? "" : ", ") + T["name"].get<std::string>() + " " + std::to_string(N);
  }
  return Fmt("%d tablo, %d satir", static_cast<int64_t>(Tables->size()), Rows) + (Text.empty() ? "" : ": " + Text);
}

}  // namespace

// FDone is declared before FThread, so it exists before the thread starts; the thread calls Check
// after each 50 ms wait until Check returns true or the destructor cancels FDone.
TPollingWatch::TPollingWatch(std::function<bool()> Check)
    : FThread([this, Check = std::move(Check)] {
        while (FDone.WaitFor(std::chrono::milliseconds(50)))
          if (Check()) return;
      }) {}

// Cancel wakes the waiting thread; join then waits for a Check call under way to return, so
// nothing Check reads may go before this destructor ends.
TPollingWatch::~TPollingWatch() {
  FDone.Cancel();
  FThread.join();
}

// "host, 1444" gives Server "host" and Port 1444; with no comma, or a port that does not parse as
// a number, Port stays 1433. The password is kept as it is, untrimmed.
TSqlRestoreConnection SqlConnectionFromSettings(const TMSSQLBackupConfig& Config) {
  TSqlRestoreConnection C;
  C.Server = Trim(Config.Server);
  C.Port = 1433;
  if (const size_t Comma = C.Server.find(','); Comma != std::string::npos) {
    C.Port = StrToIntDef(Trim(C.Server.substr(Comma + 1)), 1433);
    C.Server = Trim(C.Server.substr(0, Comma));
  }
  C.UserName = Trim(Config.UserName);
  C.Password = Config.Password;
  return C;
}

// The job gets one item per plan.
TDrillJob::TDrillJob(std::vector<TBackupPlan> Plans, TDrillOptions Options)
    : TJob(static_cast<int>(Plans.size())), FPlans(std::move(Plans)), FOptions(std::move(Options)) {
  FResults.resize(FPlans.size());
  for (size_t I = 0; I < FPlans.size(); ++I) {
    FResults[I].Plan = FPlans[I].Name;
    FResults[I].Kind = NormalizeBackupType(FPlans[I].BackupType);
    // Every result starts as stopped, so a plan the job never reaches keeps that reason; Handle
    // clears it when it starts the plan.
    FResults[I].Reason = "Tatbikat durduruldu.";
  }
}

TDrillJob::~TDrillJob() = default;

// Index is the job's 0-based item index into FPlans.
std::string TDrillJob::ItemName(int Index) const { return FPlans[static_cast<size_t>(Index)].Name; }

std::string TDrillJob::StatusLine(int Index, int Count) const {
  // Shown 1-based: the first of 3 plans reads "Plan 1/3: <name>".
  return Fmt("Plan %d/%d: %s", Index + 1, Count, FPlans[static_cast<size_t>(Index)].Name);
}

TItemOutcome TDrillJob::Handle(int Index) {
  const TBackupPlan& Plan = FPlans[static_cast<size_t>(Index)];
  TDrillPlanResult& Result = FResults[static_cast<size_t>(Index)];
  Result.Reason.clear();
  // A token of the plan's own, so a timeout cancels only this plan, while the run's stop reaches
  // it through the watch.
  auto Token = std::make_shared<TCancelToken>();
  std::string Scratch;
  bool Stopped = false;
  {
    // Scoped to this block, so the polling thread stops before the scratch folder is removed; the
    // removal is not under the time limit.
    const TPlanWatch Watch(Cancel(), Token, FOptions.PlanTimeout);
    try {
      ProvePlan(Plan, Result, Token, Scratch);
    } catch (const EOperationCancelled&) {
      Result.Verdict = TDrillVerdict::Failed;
      // The same cancellation exception comes from both a timeout and a run stop; the watch tells
      // them apart.
      if (Watch.TimedOut()) {
        // The limit is shown in whole minutes, truncated: the 240-minute default reads "240 dk".
        Result.Reason = Fmt("Zaman siniri asildi (%d dk); plan yarida birakildi.",
                            static_cast<int64_t>(std::chrono::duration_cast<std::chrono::minutes>(FOptions.PlanTimeout).count()));
        AddCheck(Result, "zaman siniri", false, Result.Reason);
      } else {
        Result.Reason = "Tatbikat durduruldu.";
        Stopped = true;
      }
    } catch (const std::exception& E) {
      Result.Verdict = TDrillVerdict::Failed;
      Result.Reason = E.what();
    }
  }
  // Scratch is non-empty only once ProveDatabaseBackup has made the folder, so folder plans and
  // early failures skip this.
  if (!Scratch.empty()) {
    std::string Message;
    const bool Removed = RemoveScratch(Scratch, Message);
    AddCheck(Result, "gecici dosyalar silindi", Removed, Removed ? Scratch : Message);
    // A folder that cannot be removed fails a plan that was otherwise proven; an earlier failure
    // keeps its own reason.
    if (!Removed && Result.Verdict == TDrillVerdict::Proven) {
      Result.Verdict = TDrillVerdict::Failed;
      Result.Reason = Message;
    }
  }
  if (Result.Verdict == TDrillVerdict::Proven) Result.Reason.clear();
  // Thrown only after the cleanup, so the job sees the stop while this plan's result already reads
  // failed with "Tatbikat durduruldu.".
  if (Stopped) throw EOperationCancelled();
  TItemOutcome Outcome;
  Outcome.Kind = Result.Verdict == TDrillVerdict::Proven    ? TItemOutcomeKind::Done
                 : Result.Verdict == TDrillVerdict::Skipped ? TItemOutcomeKind::Skipped
                                                            : TItemOutcomeKind::Failed;
  Outcome.Reason = Result.Reason;
  return Outcome;
}

void TDrillJob::ProvePlan(const TBackupPlan& Plan, TDrillPlanResult& Result, const std::shared_ptr<TCancelToken>& Token,
                          std::string& Scratch) {
  // The service uses the plan's token, so a timeout or stop also interrupts its Drive calls.
  TCloudBackupService Service(FOptions.CloudConfig);
  Service.SetCancelToken(Token);
  ReportStatus(Plan.Name + ": yedekler listeleniyor...");
  std::vector<TDriveFileInfo> Files;
  std::string Message;
  if (!Service.ListPlanDriveBackups(Plan, Files, Message)) {
    // A listing that failed because of cancellation leaves as cancellation, not as a Drive
    // failure.
    Token->ThrowIfCancelled();
    Fail(Result, "Drive listesi", Message.empty() ? "Planin yedekleri listelenemedi." : Message);
  }
  Token->ThrowIfCancelled();
  if (IsFolderPlan(Plan)) {
    // restoreinfo.json files are left out of a folder plan's proof and its file count.
    std::erase_if(Files, [](const TDriveFileInfo& F) { return EndsText(F.Name, "restoreinfo.json"); });
    if (Files.empty()) Fail(Result, "Drive listesi", "Yedek yok: planin Drive klasorunde dosya bulunamadi.");
    AddCheck(Result, "Drive listesi", true, Fmt("%d dosya", static_cast<int64_t>(Files.size())));
    ProveFolderPlan(Service, Files, Result);
    return;
  }
  if (Files.empty()) Fail(Result, "Drive listesi", "Yedek yok: planin Drive klasorunde yedek bulunamadi.");
  // Newest first, as the download window lists them.
  AddCheck(Result, "Drive listesi", true, Fmt("%d yedek, en yenisi %s", static_cast<int64_t>(Files.size()), Files[0].Name));
  // Only the newest backup, Files[0], is downloaded and restored.
  ProveDatabaseBackup(Plan, Service, Files[0], Result, Token, Scratch);
}

void TDrillJob::ProveFolderPlan(TCloudBackupService& Service, const std::vector<TDriveFileInfo>& Files,
                                TDrillPlanResult& Result) {
  // Total is summed first so the progress bar covers all files of the plan as one item.
  const auto Start = TSteady::now();
  int64_t Total = 0;
  for (const TDriveFileInfo& F : Files) Total += F.Size;
  int64_t Done = 0;
  std::vector<std::string> Bad;
  TDateTime Newest = 0;
  // A file that fails its check is recorded and the loop goes on; only cancellation leaves the
  // loop early.
  for (const TDriveFileInfo& File : Files) {
    const std::string Path = ShownRelativePath(File);
    Newest = std::max(Newest, File.ModifiedTime);
    std::vector<std::string> Parts;
    std::string Message;
    try {
      // A file whose Drive folder names and name fail SafeLocalParts counts as a bad file without
      // being checked against Drive.
      if (!SafeLocalParts(File.FolderNames, File.Name, Parts, Message)) throw EDrillFailure(Message);
      ReportStatus("Denetleniyor: " + Path);
      // The callback reports bytes within the current file, so Done (the sizes of the files before
      // it) is added to keep the progress across the plan.
      Service.FGoogleDrive->VerifyContent(File, [&](int64_t Bytes, int64_t) { ReportItemBytes(Done + Bytes, Total); });
    } catch (const EOperationCancelled&) {
      throw;
    } catch (const std::exception& E) {
      Bad.push_back(Path);
      AddCheck(Result, "dosya " + Path, false, E.what());
    }
    // Done moves on for good and bad files alike, so the progress always reaches Total.
    Done += File.Size;
    ReportItemBytes(Done, Total);
  }
  Result.Backup = Fmt("%d dosya", static_cast<int64_t>(Files.size()));
  Result.SizeBytes = Total;
  Result.DownloadSeconds = SecondsSince(Start);
  // Newest stays 0 when no file has a modified time; the report then has no backup time and no
  // age.
  if (Newest > 0) {
    Result.BackupTime = TimePointFromLocalDateTime(Newest);
    Result.HasBackupTime = true;
    Result.AgeHours = std::chrono::duration<double, std::ratio<3600>>(platform::Now() - Result.BackupTime).count();
  }
  if (!Bad.empty()) {
    std::string Names;
    for (size_t I = 0; I < Bad.size() && I < 5; ++I) Names += (I ? ", " : "") + Bad[I];
    if (Bad.size() > 5) Names += ", ...";
    // Thrown directly rather than through Fail: each bad file already has its own failed check. At
    // most five names are listed; with seven bad files the text ends in ", ...".
    throw EDrillFailure(Fmt("%d dosya denetimden gecmedi: %s", static_cast<int64_t>(Bad.size()), Names));
  }
  AddCheck(Result, "boyut ve MD5", true, Fmt("%d dosya, %d bayt, Drive ile ayni", static_cast<int64_t>(Files.size()), Total));
  Result.Verdict = TDrillVerdict::Proven;
}

void TDrillJob::ProveDatabaseBackup(const TBackupPlan& Plan, TCloudBackupService& Service, const TDriveFileInfo& File,
                                    TDrillPlanResult& Result, const std::shared_ptr<TCancelToken>& Token,
                                    std::string& Scratch) {
  Result.Backup = File.Name;
  Result.SizeBytes = File.Size;
  if (File.ModifiedTime > 0) {
    Result.BackupTime = TimePointFromLocalDateTime(File.ModifiedTime);
    Result.HasBackupTime = true;
    Result.AgeHours = std::chrono::duration<double, std::ratio<3600>>(platform::Now() - Result.BackupTime).count();
  }
  const TBackupFileKind Kind = TRestoreEngine::DetectFileKind(File.Name);
  std::string Password;
  // The plan ID is trimmed before it is looked up among the locally recorded RAR passwords.
  if (const auto It = FOptions.RarPasswords.find(Trim(Plan.ID)); It != FOptions.RarPasswords.end()) Password = It->second;
  // Skipped only when all three hold; a RAR of a plan without RAR encryption goes on with an empty
  // password.
  if (Kind == bfkRar && Password.empty() && Plan.UseRarEncryption) {
    Result.Verdict = TDrillVerdict::Skipped;
    Result.Reason = "RAR sifresi bilinmiyor: planin yerel kaydinda RarPassword yok; arsiv acilamaz.";
    AddCheck(Result, "RAR sifresi", false, Result.Reason);
    return;
  }
  // Checked before the scratch folder exists, so this failure leaves nothing to remove.
  if (Kind == bfkUnknown) Fail(Result, "yedek turu", "Yedek dosyasinin turu taninmadi: " + File.Name);

  // The scratch folder: on disk, the database service may write it (a Firebird scratch database)
  // and read the backup (SQL Server).
  platform::TFolderGrant Grant;
  // Scratch is set here, before any later failure, so Handle removes the folder whatever happens
  // next; a grant warning is only logged.
  Scratch = platform::MakeWritableRunDir(FOptions.ScratchBase, "drill_", FOptions.Readers, Grant);
  if (!Grant.Warning.empty()) LogWarn(Grant.Warning);
  uint64_t Free = 0;
  // When the free space cannot be read the check is skipped; otherwise there must be at least the
  // backup's size free.
  if (platform::FreeDiskSpace(Scratch, Free) && Free < static_cast<uint64_t>(File.Size))
    Fail(Result, "gecici klasorde yer",
         Fmt("Gecici klasorde yer yok: %s gerekli, %s bos (%s).", FormatFileSize(File.Size),
             FormatFileSize(static_cast<int64_t>(Free)), Scratch));

  ReportStatus("Indiriliyor: " + File.Name);
  const auto DownloadStart = TSteady::now();
  std::string BackupPath;
  try {
    const platform::TFolder Folder = platform::TFolder::Open(Scratch, false);
    platform::TTempFile Temp = Service.FGoogleDrive->DownloadToTemp(
        File, Folder, File.Name, [&](int64_t Done, int64_t Total) { ReportItemBytes(Done, Total); });
    std::vector<std::string> Parts;
    std::string Message;
    // The file name is checked before the temporary file is committed under it; a rejected name
    // fails the download check.
    if (!SafeLocalParts({}, File.Name, Parts, Message)) throw EDrillFailure(Message);
    // Readable by the database service (the access list's mask follows the group bits).
    Temp.Commit(File.Name, false, 0640);
    BackupPath = JoinPath(Scratch, File.Name);
  } catch (const EOperationCancelled&) {
    throw;
  } catch (const std::exception& E) {
    Fail(Result, "indirme, boyut ve MD5", E.what());
  }
  Result.DownloadSeconds = SecondsSince(DownloadStart);
  // Forces the bar to full once the download has finished.
  ReportItemBytes(File.Size, File.Size);
  AddCheck(Result, "indirme, boyut ve MD5", true, Fmt("%d bayt, MD5 Drive ile ayni", File.Size));
  Token->ThrowIfCancelled();

  // The restore time also covers the RAR unpacking and the checks done in the scratch database.
  const auto RestoreStart = TSteady::now();
  if (Kind == bfkRar) {
    ReportStatus("RAR arsivi aciliyor: " + File.Name);
    const std::string Unpacked = JoinPath(Scratch, "unpacked");
    ForceDirectories(Unpacked);
    std::string Extracted, Message;
    if (!TRestoreEngine::ExtractRarArchive(BackupPath, Password, Unpacked, Extracted, Message))
      Fail(Result, "RAR acildi", Message);
    // Read access is granted again after extraction so the database services can read the newly
    // unpacked files.
    platform::GrantReadBelow(Scratch, FOptions.Readers);
    AddCheck(Result, "RAR acildi", true, FileNameOf(Extracted));
    // From here on the extracted file is used, so the kind detected below is that of the archive's
    // content.
    BackupPath = Extracted;
    Token->ThrowIfCancelled();
  }

  TRestoreEngine Engine(FOptions.SqlConnection);
  TRestoreStepText Step;
  TScriptRunControl Control;
  Control.Cancel = Token;
  // Step is captured by reference; it outlives the restore calls that invoke this callback.
  Control.OnProgress = [this, &Step](const TScriptProgress& Progress) {
    if (Progress.Total > 0) ReportItemBytes(Progress.Done, Progress.Total);
    ReportStatus(Step.Update(Progress, TRestoreStepText::TClock::now()));
  };
  Engine.SetRunControl(Control);
  std::string Message;
  // A Firebird backup has its header checked before anything is restored; any other kind goes to
  // the SQL Server proof.
  if (TRestoreEngine::DetectFileKind(BackupPath) == bfkFirebird) {
    const TOutcome Check = CheckFirebirdBackupBeforeRestore(BackupPath);
    if (!Check.Ok()) Fail(Result, "yedek basligi (gbak)", Check.Message);
    AddCheck(Result, "yedek basligi (gbak)", true, "gbak bu yedegi geri yukleyebilir");
    nlohmann::ordered_json Answer;
    if (!Engine.ProveFirebirdBackup(BackupPath, Scratch, Answer, Message))
      Fail(Result, "gecici veritabanina geri yukleme (gbak, gfix -v -full)", Message);
    AddCheck(Result, "gecici veritabanina geri yukleme (gbak, gfix -v -full)", true, Message);
    // The table counts come from the answer filled in by ProveFirebirdBackup.
    AddCheck(Result, "tablolar sayildi", true, TableSummary(Answer));
  } else {
    // The scratch database is named with the KelvoDrill_ prefix and a restore token, apart from
    // the plan's own database names.
    const std::string ScratchName = "KelvoDrill_" + MakeRestoreToken();
    if (!Engine.ProveSqlBackup(BackupPath, ScratchName, Message))
      Fail(Result, "gecici veritabanina geri yukleme (VERIFYONLY, RESTORE, DBCC CHECKDB)", Message);
    AddCheck(Result, "gecici veritabanina geri yukleme (VERIFYONLY, RESTORE, DBCC CHECKDB)", true, Message);
  }
  Result.RestoreSeconds = SecondsSince(RestoreStart);
  Result.Verdict = TDrillVerdict::Proven;
}

}  // namespace kelvo
