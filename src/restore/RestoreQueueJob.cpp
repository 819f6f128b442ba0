/*
 * Runs each pending restore queue item as one job item. Handle gives the shared engine a cancel
 * token and a progress callback, unpacks a RAR item into a folder that is removed when Handle
 * returns, and hands the backup to Restore. Restore picks the SQL or Firebird path by file
 * extension. TRestoreStepText turns each progress report into the status line, and FormatDuration
 * writes its times.
 */
#include "restore/RestoreQueueJob.h"

#include <filesystem>

#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "core/uLogger.h"
#include "restore/FirebirdBackupCheck.h"

namespace kelvo {

namespace {

// Set by Restore when a Firebird item's target path is blank after Trim; the item then fails
// before the backup check or any script runs.
constexpr char kNoFirebirdTarget[] =
    "Firebird yedegi icin hedef veritabani dosya yolu bilinmiyor. (Yedek bu makinede alinmadiysa once "
    "\"Buluttan Indir\" ile bilgi dosyasini indirin veya dosyaya cift tiklayip yolu girin.)";

// The folder a RAR item was unpacked into goes when the item is done, whatever the outcome.
class UnpackedFolder {
 public:
  // Runs on every way out of Handle, including a failed unpack and the exception from
  // ThrowIfCancelled. An empty Path (nothing unpacked) or a folder already gone is skipped, and a
  // removal error is only logged so the destructor never throws.
  ~UnpackedFolder() {
    if (Path.empty() || !DirectoryExists(Path)) return;
    std::error_code Ec;
    std::filesystem::remove_all(Path, Ec);
    if (Ec) LogErrorFmt("Gecici RAR cikartma klasoru silinemedi: %s (%s)", Path, Ec.message());
  }
  std::string Path;
};

// Any phase not listed here, an empty one included, shows the general restoring label.
const char* PhaseLabel(const std::string& Phase) {
  if (Phase == "verify") return "Yedek dogrulaniyor";
  if (Phase == "validate") return "Geri yuklenen veritabani dogrulaniyor";
  if (Phase == "check") return "Veritabani denetleniyor";
  if (Phase == "swap") return "Yeni veritabani yerine konuluyor";
  if (Phase == "count") return "Tablolar sayiliyor";
  if (Phase == "cleanup") return "Gecici veritabani siliniyor";
  return "Geri yukleniyor";
}

}  // namespace

// Negative input counts as 0. For example, 125 gives "2 dk 05 sn" (125/60=2, 125%60=5, padded by
// Two), and 3725 gives "1 sa 02 dk" (3725/3600=1, 125/60=2). Seconds are dropped once past an
// hour.
std::string FormatDuration(int64_t Seconds) {
  if (Seconds < 0) Seconds = 0;
  const auto Two = [](int64_t V) { return (V < 10 ? "0" : "") + std::to_string(V); };
  if (Seconds < 60) return std::to_string(Seconds) + " sn";
  if (Seconds < 3600) return std::to_string(Seconds / 60) + " dk " + Two(Seconds % 60) + " sn";
  return std::to_string(Seconds / 3600) + " sa " + Two(Seconds % 3600 / 60) + " dk";
}

// The start time resets on a new phase and on the first call, when FPhaseStart is still the
// default time_point, so elapsed and remaining time are per phase. Without a total, the elapsed
// time shows from 1 s on; with one, the percent is truncated.
std::string TRestoreStepText::Update(const TScriptProgress& Progress, TClock::time_point Now) {
  if (Progress.Phase != FPhase || FPhaseStart == TClock::time_point()) {
    FPhase = Progress.Phase;
    FPhaseStart = Now;
  }
  const double Elapsed = std::chrono::duration<double>(Now - FPhaseStart).count();
  const std::string Label = PhaseLabel(Progress.Phase);
  if (Progress.Total <= 0) {
    if (Elapsed < 1) return Label + "...";
    return Label + "... (" + FormatDuration(static_cast<int64_t>(Elapsed)) + ")";
  }
  // Capped at 1, so a Done above Total shows 100% and no estimate.
  const double Part = std::min(1.0, static_cast<double>(Progress.Done) / static_cast<double>(Progress.Total));
  std::string Text = Fmt("%s... %%%d", Label, static_cast<int>(Part * 100));
  // The pace of this step so far; a guess of what is left once it has run a little.
  if (Elapsed >= 3 && Part >= 0.01 && Part < 1) {
    // Example: after 30 s at Done 45 of Total 100, Part is 0.45 and Left is 30*0.55/0.45 ≈ 36.7,
    // rounded to "37 sn". The 3 s and 1% floors keep an early tiny Part from giving a huge guess.
    const double Left = Elapsed * (1 - Part) / Part;
    Text += ", yaklasik " + FormatDuration(static_cast<int64_t>(Left + 0.5)) + " kaldi";
  }
  return Text;
}

// The base gets every item, not just pending ones; Takes skips the rest. FOptions is declared
// before FEngine, so it is already moved in when the engine reads Connection.
TRestoreQueueJob::TRestoreQueueJob(std::vector<TRestoreItem> Items, TRestoreRunOptions Options)
    : TJob(static_cast<int>(Items.size())),
      FItems(std::move(Items)),
      FOptions(std::move(Options)),
      FEngine(std::make_unique<TRestoreEngine>(FOptions.Connection)) {
  FEngine->SetCheckDatabase(FOptions.CheckDatabase);
}

TRestoreQueueJob::~TRestoreQueueJob() = default;

// Only Done and Cancelled have their own statuses; every other kind maps to error.
TRestoreItemStatus TRestoreQueueJob::StatusOf(TItemOutcomeKind Kind) {
  switch (Kind) {
    case TItemOutcomeKind::Done:
      return risSuccess;
    case TItemOutcomeKind::Cancelled:
      return risCancelled;
    default:
      return risError;
  }
}

// Index must lie within FItems, since operator[] does not check it.
bool TRestoreQueueJob::Takes(int Index) const { return FItems[static_cast<size_t>(Index)].Status == risPending; }

std::string TRestoreQueueJob::ItemName(int Index) const { return FItems[static_cast<size_t>(Index)].FilePath; }

// The same text for every item and count.
std::string TRestoreQueueJob::StatusLine(int, int) const { return "Geri yukleniyor..."; }

// Any file not detected as Firebird by its extension, unknown kinds included, goes to the SQL
// script with an empty target name.
bool TRestoreQueueJob::Restore(const TRestoreItem& Item, const std::string& BackupPath, std::string& Message) {
  if (TRestoreEngine::DetectFileKind(BackupPath) != bfkFirebird)
    return FEngine->RestoreSqlBackup(BackupPath, "", FOptions.RestoreToOriginal, FOptions.OverwriteExisting, Message);
  if (Trim(Item.TargetDatabasePath).empty()) {
    Message = kNoFirebirdTarget;
    return false;
  }
  // A file gbak would refuse fails before anything else is started; a missing one is the script's to
  // report, as it always was.
  if (FileExists(BackupPath)) {
    TOutcome Check = CheckFirebirdBackupBeforeRestore(BackupPath);
    if (!Check.Ok()) {
      Message = std::move(Check.Message);
      return false;
    }
  }
  return FEngine->RestoreFirebirdBackup(BackupPath, Item.TargetDatabasePath, FOptions.OverwriteExisting, Message);
}

// Outcome.Kind becomes Done only when Restore succeeds; an unpack failure returns with the Reason
// the unpack filled in.
TItemOutcome TRestoreQueueJob::Handle(int Index) {
  const TRestoreItem& Item = FItems[static_cast<size_t>(Index)];
  TRestoreStepText Step;
  TScriptRunControl Control;
  Control.Cancel = Cancel();
  // Step is captured by reference and lives until Handle returns. Byte progress is reported only
  // when the script knows its total.
  Control.OnProgress = [this, &Step](const TScriptProgress& Progress) {
    if (Progress.Total > 0) ReportItemBytes(Progress.Done, Progress.Total);
    ReportStatus(Step.Update(Progress, TRestoreStepText::TClock::now()));
  };
  FEngine->SetRunControl(Control);

  TItemOutcome Outcome;
  std::string BackupPath = Item.FilePath;
  UnpackedFolder Unpacked;
  // The queued Kind, not DetectFileKind, decides on unpacking; on success BackupPath points at the
  // unpacked backup.
  if (Item.Kind == bfkRar) {
    ReportStatus("RAR arsivi aciliyor...");
    // Unpacked on disk where the database service can read it, not in the private runtime folder.
    if (!TRestoreEngine::UnpackRarForRestore(Item.FilePath, FOptions.RarPassword, Unpacked.Path, BackupPath,
                                             Outcome.Reason))
      return Outcome;
    // A stop during unpacking ends the item here, before a restore starts; Unpacked still removes
    // the folder as the exception leaves.
    Cancel()->ThrowIfCancelled();
  }
  if (Restore(Item, BackupPath, Outcome.Reason)) Outcome.Kind = TItemOutcomeKind::Done;
  return Outcome;
}

}  // namespace kelvo
