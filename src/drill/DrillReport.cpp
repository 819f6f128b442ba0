/*
 * Turns a drill's results into its JSON report, the console's plan and summary lines, the exit
 * code and an HTML page. It also keeps the drill history in a JSON file in the config folder: each
 * run appends one entry per plan and keeps at most DrillHistoryLimit entries, and the page draws a
 * chart per plan from the last 30 entries.
 */
#include "drill/DrillReport.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/AsciiJson.h"
#include "core/FileIO.h"
#include "core/JsonRead.h"
#include "core/TextFormat.h"
#include "core/uLogger.h"

namespace kelvo {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

// Formats Value with a fixed number of decimals; Fixed(2.345, 1) gives "2.3".
std::string Fixed(double Value, int Decimals) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%.*f", Decimals, Value);
  return Buffer;
}

// JSON numbers of seconds and hours: tenths are enough, and a report reads better without noise.
double Rounded(double Value) { return static_cast<double>(static_cast<int64_t>(Value * 10 + (Value < 0 ? -0.5 : 0.5))) / 10; }

// The word the console line and the HTML page show; any verdict other than proven or skipped reads
// as failed.
const char* VerdictWord(TDrillVerdict Verdict) {
  switch (Verdict) {
    case TDrillVerdict::Proven:
      return "KANITLANDI";
    case TDrillVerdict::Skipped:
      return "ATLANDI";
    case TDrillVerdict::Failed:
      break;
  }
  return "BASARISIZ";
}

// Escapes the five characters special in HTML text and attribute values; everything else, UTF-8
// bytes included, passes through unchanged.
std::string Html(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string HistoryPath(const std::string& ConfigDir) { return JoinPath(ConfigDir, DrillHistoryFileName); }

Json EntryJson(const TDrillHistoryEntry& Entry) {
  Json J = Json::object();
  J["plan"] = Entry.Plan;
  J["at"] = FormatRfc3339Utc(Entry.At);
  J["verdict"] = Entry.Verdict;
  J["ageHours"] = Rounded(Entry.AgeHours);
  J["restoreSeconds"] = Rounded(Entry.RestoreSeconds);
  return J;
}

// One plan's chart: a bar per drill for the backup's age (red when the drill did not prove it), a
// line for the restore time, each on its own scale, newest on the right.
std::string PlanChart(const std::vector<const TDrillHistoryEntry*>& Entries) {
  constexpr int Width = 620, Height = 150, Left = 40, Bottom = 130, Top = 16;
  // Both maxima start at 1, so an all-zero history does not divide by zero and small values are
  // not stretched to full height.
  double MaxAge = 1, MaxRestore = 1;
  for (const TDrillHistoryEntry* E : Entries) {
    MaxAge = std::max(MaxAge, E->AgeHours);
    MaxRestore = std::max(MaxRestore, E->RestoreSeconds);
  }
  // One slot per drill: 560 pixels over 30 slots is about 18.7 pixels, so up to 30 drills fit in
  // the chart.
  const double Step = (Width - Left - 20) / 30.0;
  std::string Svg = Fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" role=\"img\">", Width, Height);
  Svg += Fmt("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#888\"/>", Left, Bottom, Width - 10, Bottom);
  Svg += "<text x=\"2\" y=\"12\" font-size=\"10\" fill=\"#2060a0\">yas " + Fixed(MaxAge, 1) + " sa</text>";
  Svg += "<text x=\"" + std::to_string(Width - 150) + "\" y=\"12\" font-size=\"10\" fill=\"#d07000\">geri yukleme " +
         Fixed(MaxRestore, 1) + " sn</text>";
  std::string Line;
  for (size_t I = 0; I < Entries.size(); ++I) {
    const TDrillHistoryEntry& E = *Entries[I];
    const double X = Left + Step * static_cast<double>(I);
    // Bars scale to the 114 pixels between Bottom and Top; the oldest entry is on the left.
    const double BarHeight = (Bottom - Top) * E.AgeHours / MaxAge;
    // Colours follow the verdict text kept in the history, so any unrecognised word is drawn as
    // failed.
    const char* Colour = E.Verdict == "proven" ? "#5b9bd5" : E.Verdict == "skipped" ? "#c9a000" : "#d9534f";
    Svg += "<rect x=\"" + Fixed(X + 2, 1) + "\" y=\"" + Fixed(Bottom - BarHeight, 1) + "\" width=\"" +
           Fixed(Step - 4, 1) + "\" height=\"" + Fixed(BarHeight, 1) + "\" fill=\"" + Colour + "\"><title>" +
           Html(FormatRfc3339Utc(E.At) + ": " + E.Verdict + ", yas " + Fixed(E.AgeHours, 1) + " sa, geri yukleme " +
                Fixed(E.RestoreSeconds, 1) + " sn") +
           "</title></rect>";
    // The restore-time line goes through the middle of each bar's slot.
    Line += (Line.empty() ? "" : " ") + Fixed(X + Step / 2, 1) + "," +
            Fixed(Bottom - (Bottom - Top) * E.RestoreSeconds / MaxRestore, 1);
  }
  if (!Line.empty())
    Svg += "<polyline points=\"" + Line + "\" fill=\"none\" stroke=\"#d07000\" stroke-width=\"2\"/>";
  Svg += "</svg>";
  return Svg;
}

}  // namespace

// The verdict's machine name in the JSON report and the history; anything other than proven or
// skipped is "failed".
const char* VerdictName(TDrillVerdict Verdict) {
  switch (Verdict) {
    case TDrillVerdict::Proven:
      return "proven";
    case TDrillVerdict::Skipped:
      return "skipped";
    case TDrillVerdict::Failed:
      break;
  }
  return "failed";
}

std::string FormatRfc3339Utc(TDrillTime Time) {
  // floor, not a cast, so a time before 1970 still falls in the right second and day.
  const auto Seconds = floor<std::chrono::seconds>(Time);
  const auto Day = floor<days>(Seconds);
  const year_month_day Date{Day};
  const hh_mm_ss<std::chrono::seconds> Clock{Seconds - Day};
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(Date.year()),
                static_cast<unsigned>(Date.month()), static_cast<unsigned>(Date.day()),
                static_cast<int>(Clock.hours().count()), static_cast<int>(Clock.minutes().count()),
                static_cast<int>(Clock.seconds().count()));
  return Buffer;
}

// Accepts only "YYYY-MM-DDTHH:MM:SSZ" in UTC, the form FormatRfc3339Utc writes; an offset zone or
// a missing 'Z' is refused.
bool ParseRfc3339Utc(const std::string& Text, TDrillTime& Time) {
  int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, S = 0;
  char Zone = 0;
  if (std::sscanf(Text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &Y, &Mo, &D, &H, &Mi, &S, &Zone) != 7 || Zone != 'Z')
    return false;
  const year_month_day Date{year{Y}, month{static_cast<unsigned>(Mo)}, day{static_cast<unsigned>(D)}};
  // A second of 60 is allowed and carries over into the next minute when added.
  if (!Date.ok() || H > 23 || Mi > 59 || S > 60) return false;
  Time = sys_days{Date} + hours{H} + minutes{Mi} + std::chrono::seconds{S};
  return true;
}

Json DrillReportJson(const TDrillReport& Report) {
  Json Root = Json::object();
  Root["account"] = Report.Account;
  Root["startedAt"] = FormatRfc3339Utc(Report.StartedAt);
  Root["finishedAt"] = FormatRfc3339Utc(Report.FinishedAt);
  Json Plans = Json::array();
  for (const TDrillPlanResult& P : Report.Plans) {
    Json J = Json::object();
    J["plan"] = P.Plan;
    J["kind"] = P.Kind;
    J["verdict"] = VerdictName(P.Verdict);
    // A proven plan always has an empty reason in the report, whatever the result holds.
    J["reason"] = P.Verdict == TDrillVerdict::Proven ? std::string() : P.Reason;
    J["backup"] = P.Backup;
    // null when the plan had no backup time, as for a folder plan whose files have no modified
    // time.
    J["backupTime"] = P.HasBackupTime ? Json(FormatRfc3339Utc(P.BackupTime)) : Json(nullptr);
    J["ageHours"] = Rounded(P.AgeHours);
    J["sizeBytes"] = P.SizeBytes;
    J["downloadSeconds"] = Rounded(P.DownloadSeconds);
    J["restoreSeconds"] = Rounded(P.RestoreSeconds);
    Json Checks = Json::array();
    for (const TDrillCheck& C : P.Checks) Checks.push_back(Json{{"name", C.Name}, {"ok", C.Ok}, {"detail", C.Detail}});
    J["checks"] = std::move(Checks);
    Plans.push_back(std::move(J));
  }
  Root["plans"] = std::move(Plans);
  return Root;
}

std::string DrillPlanLine(const TDrillPlanResult& P) {
  std::string Line = std::string(VerdictWord(P.Verdict)) + "  " + P.Plan;
  if (!P.Backup.empty()) Line += "  yedek " + P.Backup;
  if (P.HasBackupTime) Line += "  yas " + Fixed(P.AgeHours, 1) + " sa";
  if (P.SizeBytes > 0) Line += "  " + FormatFileSize(P.SizeBytes);
  Line += "  indirme " + Fixed(P.DownloadSeconds, 1) + " sn  geri yukleme " + Fixed(P.RestoreSeconds, 1) + " sn";
  if (P.Verdict != TDrillVerdict::Proven && !P.Reason.empty()) Line += " -- " + P.Reason;
  return Line;
}

std::string DrillSummaryLine(const TDrillReport& Report) {
  int Proven = 0, Failed = 0, Skipped = 0;
  for (const TDrillPlanResult& P : Report.Plans) {
    if (P.Verdict == TDrillVerdict::Proven) ++Proven;
    else if (P.Verdict == TDrillVerdict::Skipped) ++Skipped;
    else ++Failed;
  }
  const auto Seconds = duration_cast<std::chrono::seconds>(Report.FinishedAt - Report.StartedAt).count();
  return Fmt("Tatbikat bitti: %d plan, %d kanitlandi, %d basarisiz, %d atlandi (%d sn).",
             static_cast<int>(Report.Plans.size()), Proven, Failed, Skipped, static_cast<int64_t>(Seconds));
}

// Gives the same values as DrillAllProven and DrillSomeNotProven: a single skipped or failed plan
// makes it 1; with no plans it is 0.
int DrillVerdictExitCode(const TDrillReport& Report) {
  for (const TDrillPlanResult& P : Report.Plans)
    if (P.Verdict != TDrillVerdict::Proven) return 1;
  return 0;
}

std::vector<TDrillHistoryEntry> ReadDrillHistory(const std::string& ConfigDir) {
  std::vector<TDrillHistoryEntry> Entries;
  const std::string Path = HistoryPath(ConfigDir);
  // A missing history file is an empty history, not an error.
  if (!FileExists(Path)) return Entries;
  const Json Root = ParseJson<Json>(ReadFileBytes(Path));
  // A history that is not a JSON array is dropped with a warning; the next append writes a new one
  // over it.
  if (!Root.is_array()) {
    LogWarnFmt("Tatbikat gecmisi okunamadi, yeniden baslatiliyor: %s", Path);
    return Entries;
  }
  for (const Json& J : Root) {
    TDrillHistoryEntry E;
    // An entry without a string plan and verdict, or with an unreadable time, is dropped; a
    // missing age or restore time stays at the entry's default.
    if (!J.is_object() || !J.value("plan", Json()).is_string() || !J.value("verdict", Json()).is_string() ||
        !ParseRfc3339Utc(J.value("at", std::string()), E.At))
      continue;
    E.Plan = J["plan"].get<std::string>();
    E.Verdict = J["verdict"].get<std::string>();
    if (J.value("ageHours", Json()).is_number()) E.AgeHours = J["ageHours"].get<double>();
    if (J.value("restoreSeconds", Json()).is_number()) E.RestoreSeconds = J["restoreSeconds"].get<double>();
    Entries.push_back(std::move(E));
  }
  return Entries;
}

std::vector<TDrillHistoryEntry> AppendDrillHistory(const std::string& ConfigDir, const TDrillReport& Report) {
  std::vector<TDrillHistoryEntry> Entries = ReadDrillHistory(ConfigDir);
  for (const TDrillPlanResult& P : Report.Plans)
    Entries.push_back({P.Plan, Report.StartedAt, VerdictName(P.Verdict), P.AgeHours, P.RestoreSeconds});
  if (Entries.size() > DrillHistoryLimit)
    Entries.erase(Entries.begin(), Entries.end() - static_cast<std::ptrdiff_t>(DrillHistoryLimit));
  Json Root = Json::array();
  for (const TDrillHistoryEntry& E : Entries) Root.push_back(EntryJson(E));
  // Written in one step through WriteFileAtomic.
  WriteFileAtomic(HistoryPath(ConfigDir), ToAsciiJson(Root) + "\n");
  return Entries;
}

std::string DrillHtmlPage(const TDrillReport& Report, const std::vector<TDrillHistoryEntry>& History) {
  std::map<std::string, std::vector<const TDrillHistoryEntry*>> ByPlan;
  // ByPlan holds pointers into History, so History must not change while the page is being built.
  for (const TDrillHistoryEntry& E : History) ByPlan[E.Plan].push_back(&E);
  std::string Page =
      "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Kelvo geri yukleme tatbikati</title>"
      "<style>body{font-family:sans-serif;margin:24px;color:#222}table{border-collapse:collapse;margin-bottom:24px;"
      "width:100%}td{overflow-wrap:break-word}td:last-child{min-width:260px}"
      "th,td{border:1px solid #bbb;padding:4px 8px;text-align:left;vertical-align:top}th{background:#eee}"
      ".proven{background:#d4edda;color:#155724;font-weight:bold}.failed{background:#f8d7da;color:#721c24;"
      "font-weight:bold}.skipped{background:#fff3cd;color:#856404;font-weight:bold}ul{margin:0;padding-left:18px}"
      ".ok{color:#155724}.bad{color:#721c24}h2{font-size:16px;margin:16px 0 4px}</style></head><body>\n";
  Page += "<h1>Geri yukleme tatbikati</h1>\n<p>Hesap: " + Html(Report.Account) +
          " &middot; basladi: " + FormatRfc3339Utc(Report.StartedAt) + " &middot; bitti: " +
          FormatRfc3339Utc(Report.FinishedAt) + "</p>\n<p>" + Html(DrillSummaryLine(Report)) + "</p>\n";
  Page +=
      "<table><tr><th>Plan</th><th>Tur</th><th>Sonuc</th><th>Yedek</th><th>Yas (sa)</th><th>Boyut</th>"
      "<th>Indirme (sn)</th><th>Geri yukleme (sn)</th><th>Denetimler</th></tr>\n";
  for (const TDrillPlanResult& P : Report.Plans) {
    const char* Verdict = VerdictName(P.Verdict);
    Page += "<tr><td>" + Html(P.Plan) + "</td><td>" + Html(P.Kind) + "</td><td class=\"" + Verdict + "\">" +
            VerdictWord(P.Verdict) + (P.Reason.empty() || P.Verdict == TDrillVerdict::Proven ? "" : "<br>" + Html(P.Reason)) +
            "</td><td>" + Html(P.Backup) + "</td><td>" + (P.HasBackupTime ? Fixed(P.AgeHours, 1) : "") + "</td><td>" +
            (P.SizeBytes > 0 ? Html(FormatFileSize(P.SizeBytes)) : "") + "</td><td>" + Fixed(P.DownloadSeconds, 1) +
            "</td><td>" + Fixed(P.RestoreSeconds, 1) + "</td><td><ul>";
    for (const TDrillCheck& C : P.Checks)
      Page += std::string("<li class=\"") + (C.Ok ? "ok" : "bad") + "\">" + (C.Ok ? "&#10003; " : "&#10007; ") +
              Html(C.Name) + (C.Detail.empty() ? "" : ": " + Html(C.Detail)) + "</li>";
    Page += "</ul></td></tr>\n";
  }
  Page += "</table>\n<h1>Son 30 tatbikat</h1>\n";
  for (const TDrillPlanResult& P : Report.Plans) {
    // operator[] adds an empty list for a plan with no history, whose chart then has only its axis
    // and labels.
    std::vector<const TDrillHistoryEntry*> Entries = ByPlan[P.Plan];
    // Only the last 30 drills, the number the chart's slots are sized for.
    if (Entries.size() > 30) Entries.erase(Entries.begin(), Entries.end() - 30);
    Page += "<h2>" + Html(P.Plan) + "</h2>\n" + PlanChart(Entries) + "\n";
  }
  Page += "</body></html>\n";
  return Page;
}

}  // namespace kelvo
