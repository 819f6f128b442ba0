// The drill's report as its readers get it: the history's limit, and the HTML page as a real browser
// (headless Chromium) renders it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/FileIO.h"
#include "drill/DrillReport.h"
#include "platform/Paths.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::WriteBytes;

using test::Contains;
TDrillTime At(int Hours) { return TDrillTime{} + seconds(1741597200) + hours(Hours); }

TDrillReport SampleReport(int Hour) {
  TDrillReport R;
  R.Account = "demo";
  R.StartedAt = At(Hour);
  R.FinishedAt = At(Hour) + seconds(42);
  TDrillPlanResult Fb;
  Fb.Plan = "Firma Firebird";
  Fb.Kind = "firebird";
  Fb.Verdict = TDrillVerdict::Proven;
  Fb.Backup = "FIRMA_20250310.fbk";
  Fb.BackupTime = At(Hour) - hours(7);
  Fb.HasBackupTime = true;
  Fb.AgeHours = 7 + Hour % 5;
  Fb.SizeBytes = 690000;
  Fb.DownloadSeconds = 0.4;
  Fb.RestoreSeconds = 2 + Hour % 3;
  Fb.Checks = {{"indirme, boyut ve MD5", true, "690000 bayt, MD5 Drive ile ayni"},
               {"tablolar sayildi", true, "1 tablo, 2500 satir: KASA 2500"}};
  TDrillPlanResult Sql = Fb;
  Sql.Plan = "Muhasebe SQL <&>";
  Sql.Kind = "sql";
  Sql.Verdict = TDrillVerdict::Failed;
  Sql.Reason = "Yedek dosyasi dogrulanamadi";
  Sql.Checks = {{"gecici veritabanina geri yukleme", false, "Yedek dosyasi dogrulanamadi"}};
  R.Plans = {Fb, Sql};
  return R;
}

TEST(DrillReport, TheHistoryKeepsTheNewest500AndTimesAreUtc) {
  test::TempDir Root;
  for (int Run = 0; Run < 251; ++Run) AppendDrillHistory(Root.path(), SampleReport(Run));
  const std::vector<TDrillHistoryEntry> Kept = ReadDrillHistory(Root.path());
  ASSERT_EQ(Kept.size(), DrillHistoryLimit);
  // 502 entries written: the two oldest (run 0) went.
  EXPECT_EQ(Kept.front().At, At(1));
  EXPECT_EQ(Kept.back().At, At(250));
  EXPECT_EQ(Kept.back().Verdict, "failed");
  // Nothing but the history itself in the folder: it was replaced in one step each time.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(FormatRfc3339Utc(At(0)), "2025-03-10T09:00:00Z");
  TDrillTime Back;
  ASSERT_TRUE(ParseRfc3339Utc("2025-03-10T09:00:00Z", Back));
  EXPECT_EQ(Back, At(0));
  EXPECT_FALSE(ParseRfc3339Utc("2025-02-30T09:00:00Z", Back));
}

TEST(DrillReport, ThePageRendersInAHeadlessBrowserWithoutOutsideFiles) {
  test::TempDir Root;
  std::vector<TDrillHistoryEntry> History;
  for (int Run = 0; Run < 40; ++Run) History = AppendDrillHistory(Root.path(), SampleReport(Run));
  const std::string Page = DrillHtmlPage(SampleReport(40), History);
  // Self-contained: no address outside the page (the SVG namespace is a name, not a fetch).
  EXPECT_FALSE(Contains(Page, "src="));
  EXPECT_FALSE(Contains(Page, "href="));
  EXPECT_FALSE(Contains(Page, "<script"));
  EXPECT_TRUE(Contains(Page, "Muhasebe SQL &lt;&amp;&gt;"));
  // Each plan's chart holds its last 30 drills, one bar each.
  size_t Bars = 0;
  for (size_t At = 0; (At = Page.find("<rect", At)) != std::string::npos; ++At) ++Bars;
  EXPECT_EQ(Bars, 60u);

  const std::string Html = Root / "tatbikat.html";
  WriteBytes(Html, Page);
  const char* Shots = std::getenv("KELVO_SCREENSHOTS");
  const std::string Png = Shots ? std::string(Shots) + "/drill_report.png" : std::string(Root / "tatbikat.png");
  const std::string Dom = Root / "dom.html";
  const std::vector<std::string> Common = {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                           "--user-data-dir=" + (Root / "profil"), "--window-size=1100,900"};
  std::vector<std::string> Shot = Common;
  Shot.push_back("--screenshot=" + Png);
  Shot.push_back("file://" + Html);
  const int Code = test::RunProgram("chromium", Shot, {{}, false, false, true});
  if (Code == 127) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  ASSERT_EQ(Code, 0);
  ASSERT_TRUE(fs::exists(Png));
  EXPECT_GT(fs::file_size(Png), 20000u);  // a rendered page, not a blank one
  // What the browser made of it: the table's cells and both charts, as its DOM holds them.
  std::vector<std::string> DumpDom = Common;
  DumpDom.push_back("--dump-dom");
  DumpDom.push_back("file://" + Html);
  test::TChildOptions Options;
  Options.PipeOutput = true;
  Options.DiscardErrors = true;
  test::ChildProcess Browser("chromium", DumpDom, Options);
  const std::string Rendered = Browser.ReadAll();
  EXPECT_EQ(Browser.Wait(), 0);
  EXPECT_TRUE(Contains(Rendered, "<td class=\"proven\">KANITLANDI</td>")) << Rendered.substr(0, 2000);
  EXPECT_TRUE(Contains(Rendered, "<td class=\"failed\">BASARISIZ<br>Yedek dosyasi dogrulanamadi</td>"));
  EXPECT_EQ(Rendered.find("<svg") != std::string::npos, true);
}

}  // namespace
}  // namespace kelvo
