#pragma once
// What a restore drill found, plan by plan, and the three ways it is told: a line per plan on
// standard output with a summary line, a JSON report for schedulers and monitoring, and one
// self-contained HTML page with a chart of each plan's last drills from the history kept in the
// configuration folder ("drill_history.json").
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvo {

using TDrillTime = std::chrono::system_clock::time_point;

enum class TDrillVerdict { Proven, Failed, Skipped };

struct TDrillCheck {
  std::string Name;
  bool Ok = false;
  std::string Detail;
};

struct TDrillPlanResult {
  std::string Plan;
  std::string Kind;  // "sql", "firebird" or "folder"
  TDrillVerdict Verdict = TDrillVerdict::Failed;
  std::string Reason;  // empty when proven
  std::string Backup;  // the backup file's name (a folder plan: its file count)
  TDrillTime BackupTime{};
  bool HasBackupTime = false;
  double AgeHours = 0;
  int64_t SizeBytes = 0;
  double DownloadSeconds = 0;
  double RestoreSeconds = 0;
  std::vector<TDrillCheck> Checks;
};

struct TDrillReport {
  std::string Account;
  TDrillTime StartedAt{};
  TDrillTime FinishedAt{};
  std::vector<TDrillPlanResult> Plans;
};

// "proven", "failed", "skipped".
const char* VerdictName(TDrillVerdict Verdict);
// "2026-12-13T14:50:11Z" (UTC, whole seconds).
std::string FormatRfc3339Utc(TDrillTime Time);
bool ParseRfc3339Utc(const std::string& Text, TDrillTime& Time);

nlohmann::ordered_json DrillReportJson(const TDrillReport& Report);
// "KANITLANDI  <plan>  yedek <file>  yas 5.2 sa  1.2 MB  indirme 0.4 sn  geri yukleme 2.1 sn", a
// failure or skip with its reason after " -- ".
std::string DrillPlanLine(const TDrillPlanResult& Plan);
// "Tatbikat bitti: 3 plan, 2 kanitlandi, 1 basarisiz, 0 atlandi (14 sn)."
std::string DrillSummaryLine(const TDrillReport& Report);
// 0 when every plan was proven, else 1.
int DrillVerdictExitCode(const TDrillReport& Report);

// One drill of one plan, as the history keeps it.
struct TDrillHistoryEntry {
  std::string Plan;
  TDrillTime At{};
  std::string Verdict;
  double AgeHours = 0;
  double RestoreSeconds = 0;
};
// The history file of ConfigDir with Report's plans added, the newest 500 entries kept, written
// atomically; returns what it now holds (oldest first). An unreadable history starts afresh (logged).
std::vector<TDrillHistoryEntry> AppendDrillHistory(const std::string& ConfigDir, const TDrillReport& Report);
std::vector<TDrillHistoryEntry> ReadDrillHistory(const std::string& ConfigDir);
inline constexpr char DrillHistoryFileName[] = "drill_history.json";
inline constexpr size_t DrillHistoryLimit = 500;

// The page: a table of the plans with their verdicts in colour and their checks, and for each plan a
// chart of its last 30 drills (backup age and restore time). No outside file, style or script.
std::string DrillHtmlPage(const TDrillReport& Report, const std::vector<TDrillHistoryEntry>& History);

}  // namespace kelvo
