#pragma once
// The restore queue's run as a job (core/Job.h): every pending item, one after another, unpacked
// when it is a RAR archive, checked when it is a Firebird backup, and restored through the restore
// engine. A stop breaks the restore under way off (its script undoes what it began) and cancels the
// items not yet reached.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Job.h"
#include "restore/uRestoreEngine.h"

namespace kelvo {

enum TRestoreItemStatus : uint8_t { risPending, risRunning, risSuccess, risError, risCancelled };

struct TRestoreItem {
  std::string FilePath;
  std::string DatabaseName;
  std::string TargetDatabasePath;
  TBackupFileKind Kind = bfkUnknown;
  TRestoreItemStatus Status = risPending;
  std::string Message;
};

// The choices of one run.
struct TRestoreRunOptions {
  TSqlRestoreConnection Connection;
  bool RestoreToOriginal = false;
  bool OverwriteExisting = false;
  std::string RarPassword;     // as typed, possibly empty
  bool CheckDatabase = false;  // SQL Server: DBCC CHECKDB on the restored database
};

class TRestoreQueueJob : public TJob {
 public:
  // Items are the queue as it stands; only the pending ones are restored.
  TRestoreQueueJob(std::vector<TRestoreItem> Items, TRestoreRunOptions Options);
  ~TRestoreQueueJob() override;

  // The queue status an item ends in.
  static TRestoreItemStatus StatusOf(TItemOutcomeKind Kind);

 private:
  bool Takes(int Index) const override;
  std::string ItemName(int Index) const override;
  std::string StatusLine(int Index, int Count) const override;
  TItemOutcome Handle(int Index) override;
  const char* FailureLogTemplate() const override { return "Geri yukleme hatasi: %s | %s"; }
  std::string CancelledReason() const override { return "Kullanici durdurdu."; }
  bool Restore(const TRestoreItem& Item, const std::string& BackupPath, std::string& Message);

  std::vector<TRestoreItem> FItems;
  TRestoreRunOptions FOptions;
  std::unique_ptr<TRestoreEngine> FEngine;
};

// The line a running restore shows: the step, how far it is and, once the pace is known, about how
// long is left ("Geri yukleniyor... %45, yaklasik 2 dk 10 sn kaldi"); a step that cannot say how far
// it is shows how long it has been running, so the line changes while it works.
class TRestoreStepText {
 public:
  using TClock = std::chrono::steady_clock;
  std::string Update(const TScriptProgress& Progress, TClock::time_point Now);

 private:
  std::string FPhase;
  TClock::time_point FPhaseStart{};
};

// "45 sn", "2 dk 05 sn", "1 sa 02 dk".
std::string FormatDuration(int64_t Seconds);

}  // namespace kelvo
