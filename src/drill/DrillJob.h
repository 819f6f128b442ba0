#pragma once
// The restore drill as a job (core/Job.h): one item per plan, each proven on its own and never
// touching the operator's databases or the restore information's targets. SQL Server and Firebird
// plans: the newest backup in Drive downloaded into a scratch folder of its own (size and MD5
// checked), unpacked when it is a RAR archive, checked offline (Firebird), restored into a scratch
// database by the restore script's prove mode and proven there; the scratch folder removed
// whatever happened. Folder plans: every file streamed and checked against Drive's size and MD5,
// nothing kept. Each plan has a time limit; past it the plan fails and its scratch goes.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/uBackupPlans.h"
#include "core/Job.h"
#include "core/uAppConfig.h"
#include "drill/DrillReport.h"
#include "drive/uGoogleDrive.h"
#include "restore/uRestoreEngine.h"

namespace kelvo {

class TCloudBackupService;

struct TDrillOptions {
  std::string ScratchBase;           // each plan's scratch folder is made inside it
  std::vector<std::string> Readers;  // the database services' users: they may write the scratch folder
  std::chrono::milliseconds PlanTimeout = std::chrono::minutes(240);
  TSqlRestoreConnection SqlConnection;
  TMSSQLBackupConfig CloudConfig;                   // handed to the cloud service
  std::map<std::string, std::string> RarPasswords;  // plan ID (as in the plan) -> the local record's password
};

class TDrillJob : public TJob {
 public:
  TDrillJob(std::vector<TBackupPlan> Plans, TDrillOptions Options);
  ~TDrillJob() override;

  // One result per plan, in the plans' order, once Run has returned (a plan a stop never reached is
  // failed with the stop as its reason).
  const std::vector<TDrillPlanResult>& Results() const { return FResults; }

 private:
  std::string ItemName(int Index) const override;
  std::string StatusLine(int Index, int Count) const override;
  TItemOutcome Handle(int Index) override;
  const char* FailureLogTemplate() const override { return "Tatbikat hatasi: %s | %s"; }
  std::string CancelledReason() const override { return "Tatbikat durduruldu."; }

  void ProvePlan(const TBackupPlan& Plan, TDrillPlanResult& Result, const std::shared_ptr<TCancelToken>& Token,
                 std::string& Scratch);
  void ProveFolderPlan(TCloudBackupService& Service, const std::vector<TDriveFileInfo>& Files,
                       TDrillPlanResult& Result);
  void ProveDatabaseBackup(const TBackupPlan& Plan, TCloudBackupService& Service, const TDriveFileInfo& File,
                           TDrillPlanResult& Result, const std::shared_ptr<TCancelToken>& Token, std::string& Scratch);

  std::vector<TBackupPlan> FPlans;
  TDrillOptions FOptions;
  std::vector<TDrillPlanResult> FResults;
};

// A thread that calls Check every 50 ms until Check says it is done or the watch ends; for what a
// running drill watches (its stop signals, a plan's time limit).
class TPollingWatch {
 public:
  explicit TPollingWatch(std::function<bool()> Check);
  ~TPollingWatch();
  TPollingWatch(const TPollingWatch&) = delete;
  TPollingWatch& operator=(const TPollingWatch&) = delete;

 private:
  TCancelToken FDone;
  std::thread FThread;
};

// The connection of [MSSQLBackup] in config.ini: "name, port" split, port 1433 when none is given.
TSqlRestoreConnection SqlConnectionFromSettings(const TMSSQLBackupConfig& Config);

}  // namespace kelvo
