/*
 * Turns restore requests into script runs. It detects a backup's kind from its extension and
 * builds the connection config: SQL Server from the stored connection, Firebird from the app
 * config on each call. RunRestoreScript is called in mode "test", "restore" or "prove". Restore
 * and prove calls pass FControl, so the cancel token and progress callback set through
 * SetRunControl reach the script; TestConnection runs without them.
 */
#include "restore/uRestoreEngine.h"

#include "core/TextRules.h"
#include "core/uAppConfig.h"
#include "core/uLogger.h"

namespace kelvo {

TRestoreEngine::TRestoreEngine(const TSqlRestoreConnection& Connection) : FConnection(Connection) {}

// Only the last extension counts, ignoring case. "x.BAK" gives SQL, "a.bak.rar" gives RAR, and
// "C:\dir.v1\db" is unknown because its dot lies before the name starts.
TBackupFileKind TRestoreEngine::DetectFileKind(const std::string& FilePath) {
  // Paths may come from Windows machines: "\" and a drive's ":" end a folder name as "/" does.
  const size_t NameStart = [&] {
    const size_t Sep = FilePath.find_last_of("/\\:");
    return Sep == std::string::npos ? 0 : Sep + 1;
  }();
  const size_t Dot = FilePath.rfind('.');
  if (Dot == std::string::npos || Dot < NameStart) return bfkUnknown;
  const std::string Ext = AsciiLower(std::string_view(FilePath).substr(Dot));
  if (Ext == ".bak" || Ext == ".bkf") return bfkSqlBak;
  if (Ext == ".rar") return bfkRar;
  if (Ext == ".fbk" || Ext == ".gbk") return bfkFirebird;
  return bfkUnknown;
}

// Carries the password, so the config file RunRestoreScript writes is made readable by its owner
// only (0600).
nlohmann::ordered_json TRestoreEngine::BuildSqlConnectionConfig() const {
  return {{"server", FConnection.Server},
          {"port", FConnection.Port},
          {"userName", FConnection.UserName},
          {"password", FConnection.Password}};
}

nlohmann::ordered_json TRestoreEngine::BuildFirebirdConnectionConfig() {
  // Read at each call, so an edited config.ini takes effect with the next restore.
  const TFirebirdBackupConfig Settings = TAppConfig::Instance().GetFirebirdBackupConfig();
  return {{"server", Settings.Server},     {"port", Settings.Port},
          {"userName", Settings.UserName}, {"password", Settings.Password},
          {"gbackPath", Settings.GBackPath}, {"backupOutputDir", Settings.BackupOutputDir}};
}

// Runs mode "test" with an empty object payload and no run control, so it cannot be cancelled or
// report progress.
bool TRestoreEngine::TestConnection(std::string& ResultMessage) {
  ResultMessage.clear();
  nlohmann::ordered_json Result;
  return RunRestoreScript(GetSqlScriptPath(), BuildSqlConnectionConfig(), "test", nlohmann::ordered_json::object(),
                          Result, ResultMessage);
}

// Only a returned result is logged here; cancellation and script errors are thrown by
// RunRestoreScript and pass through unlogged.
bool TRestoreEngine::RunLoggedRestore(const char* Kind, const std::string& Script, nlohmann::ordered_json Config,
                                      nlohmann::ordered_json Payload, const std::string& BackupFilePath,
                                      std::string& ResultMessage) {
  ResultMessage.clear();
  nlohmann::ordered_json Result;
  const bool Ok =
      RunRestoreScript(Script, std::move(Config), "restore", std::move(Payload), Result, ResultMessage, FControl);
  if (Ok)
    LogInfoFmt("%s geri yukleme tamamlandi: %s", Kind, BackupFilePath);
  else
    LogWarnFmt("%s geri yukleme basarisiz (%s): %s", Kind, BackupFilePath, ResultMessage);
  return Ok;
}

// TargetDatabaseName may be empty; the queue job always passes "" and leaves placement to
// RestoreToOriginal.
bool TRestoreEngine::RestoreSqlBackup(const std::string& BackupFilePath, const std::string& TargetDatabaseName,
                                      bool RestoreToOriginal, bool OverwriteExisting, std::string& ResultMessage) {
  nlohmann::ordered_json Payload = {{"backupFilePath", BackupFilePath},
                                    {"targetDatabaseName", TargetDatabaseName},
                                    {"restoreToOriginal", RestoreToOriginal},
                                    {"overwriteExisting", OverwriteExisting}};
  // Only when asked for, so the payload of a plain restore stays as it always was.
  if (FCheckDatabase) Payload["checkDatabase"] = true;
  return RunLoggedRestore("SQL", GetSqlScriptPath(), BuildSqlConnectionConfig(), std::move(Payload), BackupFilePath,
                          ResultMessage);
}

bool TRestoreEngine::RestoreFirebirdBackup(const std::string& BackupFilePath, const std::string& TargetDatabasePath,
                                           bool OverwriteExisting, std::string& ResultMessage) {
  nlohmann::ordered_json Payload = {{"backupFilePath", BackupFilePath},
                                    {"targetDatabasePath", TargetDatabasePath},
                                    {"overwriteExisting", OverwriteExisting}};
  return RunLoggedRestore("Firebird", GetFirebirdScriptPath(), BuildFirebirdConnectionConfig(), std::move(Payload),
                          BackupFilePath, ResultMessage);
}

// Result is returned so the caller can read what the prove run reported beyond success and
// message.
bool TRestoreEngine::ProveFirebirdBackup(const std::string& BackupFilePath, const std::string& ScratchFolder,
                                         nlohmann::ordered_json& Result, std::string& ResultMessage) {
  ResultMessage.clear();
  nlohmann::ordered_json Payload = {{"backupFilePath", BackupFilePath}, {"scratchFolder", ScratchFolder}};
  return RunRestoreScript(GetFirebirdScriptPath(), BuildFirebirdConnectionConfig(), "prove", std::move(Payload), Result,
                          ResultMessage, FControl);
}

// The prove result object is parsed into a local and dropped; only success and ResultMessage reach
// the caller.
bool TRestoreEngine::ProveSqlBackup(const std::string& BackupFilePath, const std::string& ScratchName,
                                    std::string& ResultMessage) {
  ResultMessage.clear();
  nlohmann::ordered_json Payload = {{"backupFilePath", BackupFilePath}, {"scratchDatabaseName", ScratchName}};
  nlohmann::ordered_json Result;
  return RunRestoreScript(GetSqlScriptPath(), BuildSqlConnectionConfig(), "prove", std::move(Payload), Result,
                          ResultMessage, FControl);
}

}  // namespace kelvo
