// The restore queue's job against a stand-in script: which items it takes, what each ends as, what
// a stop does to the item under way and to the rest, and the line a running restore shows.
#include <gtest/gtest.h>

#include "RestoreTestSupport.h"
#include "restore/RestoreQueueJob.h"
#include "support/GbakHead.h"

namespace kelvo {
namespace {

using test::Contains;
using test::ReadBytes;
using test::WriteBytes;

// Records each payload; fails paths holding "bozuk"; for "uzun" reports a step and waits for the
// request to stop, which it honours.
const char kStandIn[] = R"SH(#!/bin/sh
while [ $# -ge 2 ]; do case $1 in -PayloadPath) pl=$2;; -ResultPath) res=$2;; esac; shift 2; done
cat "$pl" >>"${0%/*}/calls.log"; echo >>"${0%/*}/calls.log"
if grep -q uzun "$pl"; then
  printf '{"phase":"restore","done":40,"total":100,"cancellable":true}' >"$res.progress"
  while [ ! -e "$res.stop" ]; do sleep 0.02; done
  printf '{"success":false,"message":"Kullanici durdurdu.","cancelled":true}' >"$res"; exit 1
fi
if grep -q bozuk "$pl"; then printf '{"success":false,"message":"yedek bozuk"}' >"$res"; exit 1; fi
printf '{"success":true,"message":"geri yuklendi"}' >"$res"
)SH";

class RestoreQueueJobTest : public test::RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    KELVO_SKIP_WITHOUT_SHELL_STAND_INS();
    for (const char* Name : {"RestoreDatabase.sh", "BackupFirebird.sh"})
      WriteBytes(ProgramDir + "/sql/" + Name, kStandIn);
  }
  // The kind is detected from the path the way the job would; the status defaults to pending and
  // the target to empty.
  static TRestoreItem Item(const std::string& Path, TRestoreItemStatus Status = risPending,
                           const std::string& Target = "") {
    TRestoreItem I;
    I.FilePath = Path;
    I.Kind = TRestoreEngine::DetectFileKind(Path);
    I.Status = Status;
    I.TargetDatabasePath = Target;
    return I;
  }
  std::string Calls() const {
    const std::string Log = ProgramDir + "/sql/calls.log";
    return std::filesystem::exists(Log) ? ReadBytes(Log) : "";
  }
  // One line per outcome. Index is the item's place in the queue, so a skipped item leaves a gap
  // in the numbers.
  static std::string Outcomes(const TJobSummary& S) {
    std::string Text;
    for (const TItemOutcome& O : S.Items)
      Text += std::to_string(O.Index) + ":" + Short(TRestoreQueueJob::StatusOf(O.Kind)) + " " + O.Reason + "\n";
    return Text;
  }
  static std::string Short(TRestoreItemStatus S) {
    return S == risSuccess ? "ok" : S == risError ? "hata" : S == risCancelled ? "iptal" : "?";
  }
};

// Item 1 already succeeded and is skipped. Item 2 fails inside the script through "bozuk". Item 3
// has a target of only spaces, and item 4's file is not a gbak backup, so both are refused before
// any script. That gives 2 done and 3 failed.
TEST_F(RestoreQueueJobTest, TakesThePendingItemsAndEndsEachOnce) {
  const std::string Head = Root / "firma.fbk";
  WriteBytes(Head, test::kRealGbakHead);
  const std::string NotABackup = Root / "notlar.fbk";
  WriteBytes(NotABackup, "bir not");
  TRestoreRunOptions Options;
  Options.CheckDatabase = true;
  TRestoreQueueJob Job(
      {Item("/y/ok.bak"), Item("/y/eski.bak", risSuccess), Item("/y/bozuk.bak"), Item(Head, risPending, "  "),
       Item(NotABackup, risPending, "/srv/x.fdb"), Item(Head, risPending, "/srv/firma.fdb")},
      Options);
  const TJobSummary& S = Job.Run({});
  EXPECT_EQ(Outcomes(S),
            "0:ok geri yuklendi\n"
            "2:hata yedek bozuk\n"
            "3:hata Firebird yedegi icin hedef veritabani dosya yolu bilinmiyor. (Yedek bu makinede alinmadiysa once "
            "\"Buluttan Indir\" ile bilgi dosyasini indirin veya dosyaya cift tiklayip yolu girin.)\n"
            "4:hata Dosya bir Firebird (gbak) yedegi degil: " +
                NotABackup + "\n5:ok geri yuklendi\n");
  EXPECT_EQ(std::tuple(S.Done, S.Failed, S.Cancelled, S.Stopped), std::tuple(2, 3, 0, false));
  // The item that succeeded before and the two refused ones never reached a script; the check of the
  // restored database travels only to the SQL Server script.
  const std::string Log = Calls();
  EXPECT_FALSE(Contains(Log, "eski.bak") || Contains(Log, "notlar"));
  // checkDatabase appears in the SQL Server payload only; the Firebird payload ends at
  // overwriteExisting.
  EXPECT_TRUE(Contains(Log, R"("overwriteExisting":false,"checkDatabase":true})")) << Log;
  EXPECT_TRUE(Contains(Log, R"("targetDatabasePath":"\/srv\/firma.fdb","overwriteExisting":false})")) << Log;
}

TEST_F(RestoreQueueJobTest, AStopBreaksOffTheRestoreUnderWayAndCancelsTheRest) {
  TRestoreQueueJob Job({Item("/y/ok.bak"), Item("/y/uzun.bak"), Item("/y/sonra.bak")}, {});
  std::vector<std::string> Lines;
  const TJobSummary& S = Job.Run([&](const TJobProgress& P) {
    Lines.push_back(std::to_string(P.Index) + " " + P.Status);
    if (P.Index == 2 && P.ItemTotal == 100) Job.Cancel()->Cancel();
  });
  // "sonra" never reaches the script but still ends cancelled with the same reason, and Stopped is
  // set.
  EXPECT_EQ(Outcomes(S), "0:ok geri yuklendi\n1:iptal Kullanici durdurdu.\n2:iptal Kullanici durdurdu.\n");
  EXPECT_EQ(std::tuple(S.Done, S.Cancelled, S.Stopped), std::tuple(1, 2, true));
  EXPECT_FALSE(Contains(Calls(), "sonra.bak"));
  // done 40 of total 100 is shown as "%40" with the restore step's text.
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "2 Geri yukleniyor... %40"), Lines.end());
  EXPECT_TRUE(WorkDirEntries().empty());
}

// The percentage is done/total. The time left is elapsed × (total − done) / done, measured from
// the start of the step, and appears only once the step has run a few seconds (none at 2 s, shown
// at 4 s). For example, 75% after 280 s gives 93 s, shown as "1 dk 33 sn". Steps without a total
// show their elapsed time instead, e.g. 3716 s as "1 sa 01 dk".
TEST(RestoreStepText, SaysTheStepHowFarAndHowLongIsLeft) {
  using namespace std::chrono_literals;
  const TRestoreStepText::TClock::time_point T0{1000s};
  struct Case {
    TScriptProgress Progress;
    std::chrono::seconds At;
    const char* Text;
  };
  // One object across the rows: the pace is measured from the start of each step.
  const std::vector<Case> Cases = {
      {{"verify", 0, 100, true}, 0s, "Yedek dogrulaniyor... %0"},
      {{"verify", 50, 100, true}, 2s, "Yedek dogrulaniyor... %50"},
      {{"verify", 50, 100, true}, 4s, "Yedek dogrulaniyor... %50, yaklasik 4 sn kaldi"},
      {{"restore", 1 << 20, 4 << 20, true}, 4s, "Geri yukleniyor... %25"},
      {{"restore", 1 << 20, 4 << 20, true}, 14s, "Geri yukleniyor... %25, yaklasik 30 sn kaldi"},
      {{"restore", 3 << 20, 4 << 20, true}, 284s, "Geri yukleniyor... %75, yaklasik 1 dk 33 sn kaldi"},
      {{"validate", 0, 0, true}, 284s, "Geri yuklenen veritabani dogrulaniyor..."},
      {{"validate", 0, 0, true}, 4000s, "Geri yuklenen veritabani dogrulaniyor... (1 sa 01 dk)"},
      {{"swap", 0, 0, false}, 4000s, "Yeni veritabani yerine konuluyor..."},
      {{"check", 0, 0, true}, 4000s, "Veritabani denetleniyor..."},
      {{"check", 0, 0, true}, 4065s, "Veritabani denetleniyor... (1 dk 05 sn)"},
  };
  // One object across all rows, so each new phase restarts its clock: restore at 14 s has run 10 s
  // for 25%, giving 30 s left.
  TRestoreStepText Step;
  for (const Case& C : Cases) EXPECT_EQ(Step.Update(C.Progress, T0 + C.At), C.Text) << C.At.count();
}

}  // namespace
}  // namespace kelvo
