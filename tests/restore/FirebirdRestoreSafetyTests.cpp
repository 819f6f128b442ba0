// Restoring over a working Firebird database through the queue's job, against the real server, with
// the Firebird script of each side: no damaged, cut, foreign or newer backup, no database in use, no
// unwritable folder and no stop half way costs the working database a single row, and nothing of the
// attempt is left beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RestoreTestSupport.h"
#include "core/FileIO.h"
#include "restore/RestoreQueueJob.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::ReadBytes;
using test::WriteBytes;

constexpr int kWorkingRows = 2000;
constexpr int kBackupRows = 2500;

// Made once per test process, when first needed: the backup to restore (2,500 rows) with its data's
// digest, and a larger backup that takes long enough to be stopped half way.
struct SuiteData {
  std::unique_ptr<test::TempDir> Dir;
  std::string Backup, BackupDigest, Large;
};
SuiteData& Suite() {
  static SuiteData Data;
  return Data;
}
std::string MakeBackup(const std::string& Name, int Rows, std::string* Digest = nullptr) {
  SuiteData& S = Suite();
  const test::FirebirdServer Server(S.Dir->path());
  const std::string Source = *S.Dir / (Name + ".fdb");
  const std::string Backup = *S.Dir / (Name + ".fbk");
  std::string Problem;
  if (!Server.MakeDatabase(Source, Rows, Name, Problem) || !Server.Backup(Source, Backup, Problem))
    ADD_FAILURE() << Problem;
  if (Digest) *Digest = Server.Digest(Source);
  return Backup;
}
const std::string& GoodBackup() {
  if (Suite().Backup.empty()) Suite().Backup = MakeBackup("yeni", kBackupRows, &Suite().BackupDigest);
  return Suite().Backup;
}
const std::string& GoodBackupDigest() {
  GoodBackup();
  return Suite().BackupDigest;
}
const std::string& LargeBackup() {
  if (Suite().Large.empty()) Suite().Large = MakeBackup("buyuk", 50000);
  return Suite().Large;
}

class FirebirdRestoreSafetyTest : public test::FirebirdTest {
 protected:
  // The suite's folder is made before any test moves the temporary folder into its own; the suites
  // of both sides share it, and it goes when the process ends.
  static void SetUpTestSuite() {
    if (Suite().Dir) return;
    Suite().Dir = std::make_unique<test::TempDir>();
    fs::permissions(Suite().Dir->path(), fs::perms::all);
  }

  std::string Working, WorkingDigest;

  void SetUp() override {
    FirebirdTest::SetUp();
    if (!Server) return;
    Working = Data + "/calisan.fdb";
    std::string Problem;
    ASSERT_TRUE(Server->MakeDatabase(Working, kWorkingRows, "eski", Problem)) << Problem;
    WorkingDigest = Server->Digest(Working);
    ASSERT_TRUE(Contains(WorkingDigest, std::to_string(kWorkingRows))) << WorkingDigest;
  }

  // One Firebird item through the queue's job; Stop, when given, may cancel the job as it runs.
  TItemOutcome Restore(const std::string& Backup, const std::string& Target, bool Overwrite,
                       const std::function<bool(const TJobProgress&)>& Stop = {}) {
    TRestoreItem Item;
    Item.FilePath = Backup;
    Item.TargetDatabasePath = Target;
    Item.Kind = bfkFirebird;
    TRestoreRunOptions Options;
    Options.OverwriteExisting = Overwrite;
    TRestoreQueueJob Job({Item}, Options);
    const TJobSummary& Summary = Job.Run([&](const TJobProgress& P) {
      if (Stop && Stop(P)) Job.Cancel()->Cancel();
    });
    EXPECT_EQ(Summary.Items.size(), 1u);
    return Summary.Items.empty() ? TItemOutcome{} : Summary.Items[0];
  }
  // Files of the attempt left in the data folder (scratch and set-aside databases).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> Found;
    for (const auto& E : fs::directory_iterator(Data))
      if (Contains(E.path().filename().string(), "kelvo")) Found.push_back(E.path().filename().string());
    return Found;
  }
  std::string Damaged(const std::string& Name, const std::function<void(std::string&)>& Change) {
    std::string Bytes = ReadBytes(GoodBackup());
    Change(Bytes);
    const std::string Path = Data + "/" + Name;
    WriteBytes(Path, Bytes);
    return Path;
  }
};

TEST_P(FirebirdRestoreSafetyTest, NoBadBackupCostsTheWorkingDatabaseARow) {
  const size_t Size = ReadBytes(GoodBackup()).size();
  const auto Cut = [&](int Percent) { return [=](std::string& B) { B.resize(Size * Percent / 100); }; };
  const auto Overwritten = [&](char Byte, size_t At) {
    return [=](std::string& B) {
      for (size_t I = At; I < At + 4096 && I < B.size(); ++I) B[I] = Byte;
    };
  };
  struct Case {
    std::string Name;
    std::function<void(std::string&)> Change;
    bool GbakIsFooled;  // the damage is one gbak itself reports as a failure or "restores" short
    const char* Reason;
  };
  const std::vector<Case> Cases = {
      {"kesik-10.fbk", Cut(10), true, "Firebird geri yukleme basarisiz"},
      {"kesik-60.fbk", Cut(60), true, "Firebird geri yukleme basarisiz"},
      {"kesik-99.fbk", Cut(99), true, "Firebird geri yukleme basarisiz"},
      {"ff-3.fbk", Overwritten('\xFF', Size * 3 / 100), true, ""},
      {"ff-45.fbk", Overwritten('\xFF', Size * 45 / 100), true, ""},
      {"5a-3.fbk", Overwritten('\x5A', Size * 3 / 100), true, ""},
      {"5a-72.fbk", Overwritten('\x5A', Size * 72 / 100), true, ""},  // gbak itself crashes on this one
      {"yedek-degil.fbk", [](std::string& B) { B = "Bu bir yedek degil.\n"; }, false,
       "Dosya bir Firebird (gbak) yedegi degil"},
      {"yeni-bicim.fbk", [](std::string& B) { B[3] = 11; }, false, "daha yeni"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Backup = Damaged(C.Name, C.Change);
    if (C.GbakIsFooled && Side.Kind == test::TScriptSide::Shell) {
      // The case is worth its name: gbak alone refuses it or restores fewer rows than there are (a
      // fact of the backup, whichever script restores it: checked once, with the shell side).
      const std::string Alone = Data + "/gbak-alone.fdb";
      std::string Said;
      const int Code = Server->Gbak({"-c", Backup, "localhost/3050:" + Alone}, &Said);
      const std::string Rows = Server->Digest(Alone);
      EXPECT_TRUE(Code != 0 || !Contains(Rows, std::to_string(kBackupRows))) << Code << " " << Rows << "\n" << Said;
      fs::remove(Alone);
    }
    const TItemOutcome Outcome = Restore(Backup, Working, true);
    EXPECT_EQ(Outcome.Kind, TItemOutcomeKind::Failed) << Outcome.Reason;
    EXPECT_TRUE(Contains(Outcome.Reason, C.Reason)) << Outcome.Reason;
    EXPECT_EQ(Server->Digest(Working), WorkingDigest);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_P(FirebirdRestoreSafetyTest, ABackupGbakRestoresShortWithExitCodeZeroIsAFailure) {
  // 4 KiB of 0x5A at some places make gbak skip records with "-- continuing" and end with 0: the
  // first such place among these is used (the places depend on gbak's layout of this backup).
  const size_t Size = ReadBytes(GoodBackup()).size();
  std::string Found, Said;
  for (const int Percent : {9, 21, 34, 75, 76}) {
    const std::string Backup = Damaged("sessiz-" + std::to_string(Percent) + ".fbk", [&](std::string& B) {
      for (size_t I = Size * Percent / 100; I < Size * Percent / 100 + 4096 && I < B.size(); ++I) B[I] = '\x5A';
    });
    const std::string Alone = Data + "/gbak-alone.fdb";
    const int Code = Server->Gbak({"-c", Backup, "localhost/3050:" + Alone}, &Said);
    const std::string Rows = Server->Digest(Alone);
    fs::remove(Alone);
    if (Code == 0 && Rows != "?" && !Contains(Rows, std::to_string(kBackupRows))) {
      Found = Backup;
      break;
    }
  }
  ASSERT_FALSE(Found.empty()) << "no place found where gbak ends with 0 and fewer rows";
  const TItemOutcome Outcome = Restore(Found, Working, true);
  EXPECT_EQ(Outcome.Kind, TItemOutcomeKind::Failed);
  EXPECT_TRUE(Contains(Outcome.Reason, "Firebird yedegi hasarli: gbak bazi verileri okuyamadan atladi"))
      << Outcome.Reason;
  EXPECT_EQ(Server->Digest(Working), WorkingDigest);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // What gfix's full validation says counts too, though it ends with 0 (a stand-in gfix beside the
  // real gbak reports a damaged page).
  const std::string Finder = Root / "araclar";
  for (const char* Tool : {"gbak", "isql"}) test::PlaceFirebirdTool(Side, Finder, Tool);
  test::PlaceGfixFindingADamagedPage(Side, Finder);
  UseSettings(Server->Password(), Finder);
  const TItemOutcome Invalid = Restore(GoodBackup(), Working, true);
  EXPECT_EQ(Invalid.Kind, TItemOutcomeKind::Failed);
  EXPECT_TRUE(Contains(Invalid.Reason, "dogrulamadan gecemedi (gfix): Summary of validation errors")) << Invalid.Reason;
  EXPECT_EQ(Server->Digest(Working), WorkingDigest);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(FirebirdRestoreSafetyTest, AGoodBackupReplacesOrCreatesAndNeverOverwritesUnasked) {
  const TItemOutcome Replaced = Restore(GoodBackup(), Working, true);
  EXPECT_EQ(Replaced.Kind, TItemOutcomeKind::Done) << Replaced.Reason;
  EXPECT_EQ(Replaced.Reason, "Firebird veritabani geri yuklendi: " + Working);
  EXPECT_EQ(Server->Digest(Working), GoodBackupDigest());

  const std::string Fresh = Data + "/yeni hedef \xC5\x9F.fdb";
  EXPECT_EQ(Restore(GoodBackup(), Fresh, false).Kind, TItemOutcomeKind::Done);
  EXPECT_EQ(Server->Digest(Fresh), GoodBackupDigest());

  const TItemOutcome Refused = Restore(GoodBackup(), Fresh, false);
  EXPECT_TRUE(Contains(Refused.Reason, "Hedef veritabani zaten var")) << Refused.Reason;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(FirebirdRestoreSafetyTest, ADatabaseInUseIsNotTakenAway) {
  // Someone keeps the working database open, as a program on another desk would.
  test::TChildOptions Options;
  Options.PipeInput = true;
  Options.PipeOutput = true;
  test::ChildProcess User("/usr/bin/isql-fb",
                          {"-q", "-user", "SYSDBA", "-password", Server->Password(), "localhost/3050:" + Working},
                          Options);
  const std::string Query = "SELECT 'bagli' FROM RDB$DATABASE;\n";
  ASSERT_TRUE(User.Write(Query.data(), Query.size()));
  std::string Seen;
  for (int I = 0; I < 20 && !Contains(Seen, "bagli"); ++I) Seen += User.ReadLine(5000) + "\n";
  ASSERT_TRUE(Contains(Seen, "bagli")) << Seen;

  const TItemOutcome Outcome = Restore(GoodBackup(), Working, true);
  EXPECT_EQ(Outcome.Kind, TItemOutcomeKind::Failed);
  EXPECT_TRUE(Contains(Outcome.Reason, "Hedef veritabani kullanimda")) << Outcome.Reason;
  // The user was not cut off, and the database is as it was.
  const std::string Again = "SELECT COUNT(*) FROM KASA;\n";
  ASSERT_TRUE(User.Write(Again.data(), Again.size()));
  Seen.clear();
  for (int I = 0; I < 20 && !Contains(Seen, std::to_string(kWorkingRows)); ++I) Seen += User.ReadLine(5000) + "\n";
  EXPECT_TRUE(Contains(Seen, std::to_string(kWorkingRows))) << Seen;
  User.CloseInput();
  User.Wait();
  EXPECT_EQ(Server->Digest(Working), WorkingDigest);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(FirebirdRestoreSafetyTest, AFolderTheServerCannotWriteKeepsItsDatabase) {
  // Immutable: nobody, the server and root included, may add a file to the folder.
  if (test::RunProgram("/usr/bin/chattr", {"+i", Data}) != 0)
    GTEST_SKIP() << "chattr +i is not possible here (no permission or no support in this file system)";
  const TItemOutcome Outcome = Restore(GoodBackup(), Working, true);
  test::RunProgram("/usr/bin/chattr", {"-i", Data});
  EXPECT_EQ(Outcome.Kind, TItemOutcomeKind::Failed);
  EXPECT_TRUE(Contains(Outcome.Reason, "Firebird geri yukleme basarisiz")) << Outcome.Reason;
  EXPECT_EQ(Server->Digest(Working), WorkingDigest);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(FirebirdRestoreSafetyTest, AStopHalfWayEndsTheRestoreAtOnceAndLeavesNothing) {
  std::chrono::steady_clock::time_point StoppedAt{};
  int64_t Read = 0, Total = 0;
  const TItemOutcome Outcome = Restore(LargeBackup(), Working, true, [&](const TJobProgress& P) {
    if (P.ItemTotal > 0 && P.ItemBytes * 2 >= P.ItemTotal && StoppedAt == std::chrono::steady_clock::time_point()) {
      StoppedAt = std::chrono::steady_clock::now();
      Read = P.ItemBytes;
      Total = P.ItemTotal;
      return true;
    }
    return false;
  });
  ASSERT_NE(StoppedAt, std::chrono::steady_clock::time_point()) << "the restore never reported half of the backup read";
  EXPECT_LT(Read, Total) << "stopped before the end";
  EXPECT_LT(std::chrono::steady_clock::now() - StoppedAt, std::chrono::seconds(2));
  EXPECT_EQ(Outcome.Kind, TItemOutcomeKind::Cancelled) << Outcome.Reason;
  EXPECT_EQ(Outcome.Reason, "Kullanici durdurdu.");
  EXPECT_EQ(Server->Digest(Working), WorkingDigest);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(WorkDirEntries(), std::vector<std::string>{});
}

KELVO_FOR_BOTH_SCRIPT_SIDES(FirebirdRestoreSafetyTest);

}  // namespace
}  // namespace kelvo
