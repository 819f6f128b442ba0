// The two cloud jobs against cloudsim with faults injected: every case checks that what the job
// reports per file and for the run matches the disk, that no temporary file remains, that nothing
// that was there before is lost or changed unless a complete, checked file replaced it, and that
// passing faults end in success.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CloudCatalogueFixture.h"
#include "catalogue/CloudJobs.h"
#include "catalogue/uCloudBackup.h"
#include "core/FileIO.h"
#include "core/TextFormat.h"
#include "core/TextRules.h"
#include "platform/Files.h"
#include "support/FileModes.h"
#include "support/SystemSkips.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using cloudsim::TFault;
using cloudsim::TFaultKind;
using Kind = TItemOutcomeKind;

// One mebibyte (1048576 bytes), the size of the main test file; cut points such as Size / 3 or
// Size * 9 / 10 are fractions of it.
constexpr int64_t Size = 1 << 20;

// Deterministic filler: each byte is taken from a state that a multiply-add step updates, shifted
// right by 23. The same Count and Seed always give the same string, so a test can rebuild any
// expected content instead of storing it.
std::string Bytes(int64_t Count, uint32_t Seed) {
  std::string Out(static_cast<size_t>(Count), '\0');
  for (char& C : Out) C = static_cast<char>((Seed = Seed * 1103515245 + 12345) >> 23);
  return Out;
}

// A body fault on Drive file downloads: CutAfter is the byte offset where it acts, and Times is
// how often it fires, with -1 used throughout for a fault that never passes.
TFault Body(TFaultKind K, int64_t CutAfter, int Times = 1) {
  TFault F;
  F.Kind = K;
  F.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/";
  F.CutAfter = CutAfter;
  F.Times = Times;
  return F;
}

// Points any fault at the Drive files path plus "/", so it hits file downloads; all other fields
// are kept.
TFault OnMedia(TFault F) {
  F.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/";
  return F;
}

// Each test gets a plan folder "Muhasebe" in the account's Drive folder and an empty local
// destination Out.
class CloudJobFaultTest : public test::CloudCatalogueFixture {
 protected:
  // Lies under Root, which ExpectClean scans, so leftover temporary files in Out or in any sibling
  // target folder are caught.
  std::string Out = Root / "indirilen";
  std::string PlanFolder;
  // One mebibyte generated with seed 7; it is the body of "x.bak" wherever a test adds that file.
  std::string Content = Bytes(Size, 7);

  void SetUp() override {
    CloudCatalogueFixture::SetUp();
    // The name must match Plan.DriveSubFolder in FolderPlanFiles and the other plan-based
    // listings, or those listings find no plan folder.
    PlanFolder = Sim.AddDriveFolder(AccountFolderId, "Muhasebe");
    fs::create_directories(Out);
  }

  // The plan folder's entries as the Drive lists them (newest first), with size and MD5.
  // The files of the folder plan "Muhasebe" as the folder restore window lists them.
  std::vector<TDriveFileInfo> FolderPlanFiles() {
    // Uses EXPECT rather than ASSERT, so a failed listing still returns, with whatever Files
    // holds, and the test goes on to fail on the counts.
    TBackupPlan Plan;
    Plan.BackupType = "folder";
    Plan.DriveSubFolder = "Muhasebe";
    TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
    std::vector<TDriveFileInfo> Files;
    std::string Message;
    EXPECT_TRUE(Service.ListPlanDriveBackups(Plan, Files, Message)) << Message;
    return Files;
  }
  // Lists only the direct children of the plan folder through the service's own Drive client, not
  // through the plan listing. The stable sort puts the newest first and keeps the server's order
  // for equal times. Job outcomes are indexed in this order.
  std::vector<TDriveFileInfo> Listed() {
    TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
    std::vector<TDriveFileInfo> Files = Service.FGoogleDrive->ListFolder(PlanFolder);
    std::stable_sort(Files.begin(), Files.end(),
                     [](const auto& A, const auto& B) { return A.ModifiedTime > B.ModifiedTime; });
    return Files;
  }

  // Compares the kinds only, in item order, so one equality checks both how many outcomes there
  // are and their order.
  static std::vector<Kind> Kinds(const TJobSummary& S) {
    std::vector<Kind> K;
    for (const auto& F : S.Items) K.push_back(F.Kind);
    return K;
  }

  // What every case asserts about the disk.
  void ExpectClean(const std::string& What) {
    // Scans the whole Root, which covers the download destination and any restore target.
    EXPECT_EQ(test::PartFilesBelow(Root.path()), std::vector<std::string>{}) << What;
  }
};

// One file, one fault set per case: a passing fault must end Done with the exact bytes, and a
// lasting one must end Failed with the expected reason and nothing at the destination.
TEST_F(CloudJobFaultTest, DownloadOutcomesMatchTheDiskUnderEveryFault) {
  Sim.AddDriveFile(PlanFolder, "x.bak", Content, At(5));
  TFault HtmlBusy = OnMedia(cloudsim::DriveStatusFault(502, 1));
  HtmlBusy.ContentType = "text/html; charset=UTF-8";
  HtmlBusy.Body = "<html><body>502 Bad Gateway</body></html>";
  TFault HtmlDenied = HtmlBusy;
  HtmlDenied.Status = 403;
  HtmlDenied.Times = -1;
  TFault Stall = Body(TFaultKind::StallMidBody, Size / 3);
  Stall.Delay = std::chrono::seconds(10);
  struct TCase {
    const char* What;
    std::vector<TFault> Faults;
    Kind Expected;
    std::string Reason;  // a part of the failure's reason
    // Upper bound on media bytes the simulator may serve; the default is Size + Size / 10 =
    // 1153433. A resume that restarts from zero after a cut at nine tenths would serve about 1.9
    // MiB and break it.
    int64_t MaxServed = Size + Size / 10;
  } Cases[] = {
      {"no fault", {}, Kind::Done, ""},
      {"403 rate limit three times", {OnMedia(cloudsim::DriveRateLimitFault(3))}, Kind::Done, ""},
      {"403 rate limit for good",
       {OnMedia(cloudsim::DriveRateLimitFault())},
       Kind::Failed,
       "(403 userRateLimitExceeded)"},
      {"429 with Retry-After twice", {OnMedia(cloudsim::DriveStatusFault(429, 2, "1"))}, Kind::Done, ""},
      {"500 once", {OnMedia(cloudsim::DriveStatusFault(500, 1))}, Kind::Done, ""},
      {"502 twice", {OnMedia(cloudsim::DriveStatusFault(502, 2))}, Kind::Done, ""},
      {"503 three times", {OnMedia(cloudsim::DriveStatusFault(503, 3))}, Kind::Done, ""},
      {"504 once", {OnMedia(cloudsim::DriveStatusFault(504, 1))}, Kind::Done, ""},
      {"500 for good", {OnMedia(cloudsim::DriveStatusFault(500))}, Kind::Failed, "(500 backendError)"},
      {"404", {OnMedia(cloudsim::DriveStatusFault(404))}, Kind::Failed, "(404 notFound)"},
      {"HTML 502 page once", {HtmlBusy}, Kind::Done, ""},
      {"HTML 403 page", {HtmlDenied}, Kind::Failed, "(403)"},
      {"cut mid-body once: resumed", {Body(TFaultKind::CutMidBody, Size * 9 / 10)}, Kind::Done, ""},
      {"cut mid-body every time",
       {Body(TFaultKind::CutMidBody, Size / 2, -1)},
       Kind::Failed,
       "HTTP istegi basarisiz",
       5 * Size},
      {"short body once: resumed", {Body(TFaultKind::ShortBody, Size / 2)}, Kind::Done, ""},
      {"wrong bytes at the right length", {Body(TFaultKind::CorruptBody, Size / 2)}, Kind::Failed, "MD5"},
      {"200 where 206 was asked: starts again",
       {Body(TFaultKind::CutMidBody, Size / 4), Body(TFaultKind::IgnoreRange, 0)},
       Kind::Done,
       "",
       Size + Size / 4},
      {"stall past the low-speed limit once: resumed", {Stall}, Kind::Done, ""},
      {"every byte, then a break: the resume's 416 finds the file whole",
       {Body(TFaultKind::BreakAfterBody, -1)},
       Kind::Done,
       "",
       Size},
      {"a part without Content-Range on the resume",
       {Body(TFaultKind::CutMidBody, Size / 2), Body(TFaultKind::NoContentRange, -1, -1)},
       Kind::Failed,
       "Content-Range yok"},
  };
  // Each case starts from no destination, only its own faults and zeroed counters, so nothing
  // carries over from the case before.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    fs::remove_all(Out);
    Sim.ClearFaults();
    for (const TFault& F : C.Faults) Sim.AddFault(F);
    // Zeroed after the faults are added, so MediaBytesServed counts this case's transfer alone.
    Sim.ResetCounts();
    TPlanDownloadJob Job(Listed(), Out);
    const TJobSummary& S = Job.Run({});
    // ASSERT, because the checks below index Items[0].
    ASSERT_EQ(Kinds(S), std::vector<Kind>{C.Expected});
    EXPECT_FALSE(S.Stopped);
    // The single file is counted exactly once, as either done or failed.
    EXPECT_EQ(S.Done + S.Failed, 1);
    if (C.Expected == Kind::Done) {
      EXPECT_EQ(S.Items[0].LocalPath, Out + "/x.bak");
      EXPECT_TRUE(test::ReadBytes(Out + "/x.bak") == Content);
    } else {
      EXPECT_THAT(S.Items[0].Reason, ::testing::HasSubstr(C.Reason));
      // A failed download must not leave a partial or renamed file at the destination.
      EXPECT_TRUE(fs::is_empty(Out)) << "nothing new at the destination";
    }
    // Catches a resume that fetches more than it needs, for example a restart from byte zero when
    // a range request would have served the rest.
    EXPECT_LE(Sim.MediaBytesServed(), C.MaxServed);
    ExpectClean(C.What);
  }
}

// Several files at once: a fault in one transfer is that file's alone, the outcomes come in the
// order of the list whichever transfer ends first, and the disk holds exactly the files done.
TEST_F(CloudJobFaultTest, ParallelTransfersKeepAFaultToItsOwnFile) {
  // Eight files against four transfers (set below) force queueing, so the order of outcomes can
  // differ from the order in which transfers finish.
  constexpr int Count = 8;
  std::vector<std::string> Names, Contents, Ids;
  for (int I = 0; I < Count; ++I) {
    Names.push_back(Fmt("MUHASEBE_%d.bak", I));
    // The first file is the largest: it ends last but is still reported first.
    Contents.push_back(Bytes(I == 0 ? Size : Size / 4 + I, 11 + I));
    Ids.push_back(Sim.AddDriveFile(PlanFolder, Names.back(), Contents.back(), At(100 - I)));
  }
  // Narrows a fault's prefix to one file id, so only that file's transfer sees it.
  const auto OnFile = [&](TFault F, int I) {
    F.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/" + Ids[static_cast<size_t>(I)];
    return F;
  };
  struct TCase {
    const char* What;
    std::vector<TFault> Faults;
    int Broken;  // the file that fails, -1: none
    std::string Reason;
    // With Size / 2 = 524288 only file 0 (1048576 bytes) exceeds the limit; files 1 to 7 (about
    // 262 KB) fit, which is why that case has Broken = 0.
    int64_t FileSizeLimit = 0;  // a disk that fills: files larger than this fail
  } Cases[] = {
      {"no fault", {}, -1, ""},
      {"rate limit for good on one transfer", {OnFile(cloudsim::DriveRateLimitFault(), 3)}, 3,
       "(403 userRateLimitExceeded)"},
      {"rate limit twice on one transfer", {OnFile(cloudsim::DriveStatusFault(429, 2), 2)}, -1, ""},
      {"a cut in one transfer: resumed", {OnFile(Body(TFaultKind::CutMidBody, Size / 8), 5)}, -1, ""},
      {"a break for good in one transfer", {OnFile(Body(TFaultKind::CutMidBody, 100, -1), 6)}, 6,
       "HTTP istegi basarisiz"},
      {"wrong bytes in one transfer", {OnFile(Body(TFaultKind::CorruptBody, 1000), 4)}, 4, "MD5"},
      {"a disk that fills mid-run", {}, 0, "Dosyaya yazilamadi", Size / 2},
  };
  // Written before the job is built; WriteSettings resets the config instance, so the jobs read
  // the new transfer count.
  WriteSettings("[Drive]\r\nTransfers=4\r\n");
  // Listed once and shared by every case, because the Drive content does not change between cases.
  const std::vector<TDriveFileInfo> Files = Listed();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    // Only this case is skipped where no file size limit can be applied; the other cases still
    // run.
    if (C.FileSizeLimit && !test::ScopedFileSizeLimit::Applies()) continue;
    fs::remove_all(Out);
    fs::create_directories(Out);
    Sim.ClearFaults();
    for (const TFault& F : C.Faults) Sim.AddFault(F);
    // Held in an optional so it can be dropped right after the run; reads of the restored files
    // must not be limited.
    std::optional<test::ScopedFileSizeLimit> Full;
    if (C.FileSizeLimit) Full.emplace(C.FileSizeLimit);
    TPlanDownloadJob Job(Files, Out);
    int MostRunning = 0;
    // The progress callback records the peak number of transfers running at once.
    const TJobSummary& S = Job.Run([&](const TJobProgress& P) { MostRunning = std::max(MostRunning, P.Running); });
    Full.reset();
    ASSERT_EQ(S.Items.size(), static_cast<size_t>(Count));
    // With eight files queued and four transfers allowed, the peak must reach four and never go
    // above it.
    EXPECT_EQ(MostRunning, 4);
    for (int I = 0; I < Count; ++I) {
      const TItemOutcome& Item = S.Items[static_cast<size_t>(I)];
      EXPECT_EQ(Item.Index, I);
      EXPECT_EQ(Item.Name, Names[static_cast<size_t>(I)]);
      const std::string Path = Out + "/" + Names[static_cast<size_t>(I)];
      if (I == C.Broken) {
        EXPECT_EQ(Item.Kind, Kind::Failed) << I;
        EXPECT_THAT(Item.Reason, ::testing::HasSubstr(C.Reason));
        EXPECT_FALSE(fs::exists(Path));
      } else {
        EXPECT_EQ(Item.Kind, Kind::Done) << I << " " << Item.Reason;
        EXPECT_TRUE(test::ReadBytes(Path) == Contents[static_cast<size_t>(I)]) << I;
      }
    }
    // The destination holds exactly the files that were done: Count entries, or Count - 1 when one
    // file fails.
    EXPECT_EQ(std::distance(fs::directory_iterator(Out), fs::directory_iterator()), Count - (C.Broken >= 0 ? 1 : 0));
    ExpectClean(C.What);
  }
}

// A second restore into the same folder fetches nothing that is there already; a file changed
// locally (even at the same size) comes again.
TEST_F(CloudJobFaultTest, ASecondFolderRestoreMovesOnlyWhatChanged) {
  // Odd-numbered files go into the subfolder "alt", so "dosya1", "dosya3" and "dosya5" are
  // restored under Target/alt.
  const std::string Sub = Sim.AddDriveFolder(PlanFolder, "alt");
  for (int I = 0; I < 6; ++I)
    Sim.AddDriveFile(I % 2 ? Sub : PlanFolder, Fmt("dosya%d.txt", I), Bytes(4000 + I, 3 + I), At(10 - I));
  const std::vector<TDriveFileInfo> Files = FolderPlanFiles();
  const std::string Target = Root / "hedef";
  // The first run starts with an empty target, so all six files must be done.
  TFolderRestoreJob First(Files, Target, true);
  ASSERT_EQ(First.Run({}).Done, 6);
  // The size is unchanged, so only a check of the content, not of the size, can tell that this
  // file changed.
  test::WriteBytes(Target + "/dosya2.txt", Bytes(4002, 99));  // same size, other bytes
  test::WriteBytes(Target + "/alt/dosya3.txt", "kisa");
  // From here the counter covers only the second restore.
  Sim.ResetCounts();
  TFolderRestoreJob Second(Files, Target, true);
  const TJobSummary& S = Second.Run({});
  EXPECT_EQ(S.Done, 2);
  EXPECT_EQ(S.Skipped, 4);
  for (const TItemOutcome& Item : S.Items)
    if (Item.Kind == Kind::Skipped) {
      EXPECT_EQ(Item.Reason, "ayni, atlandi") << Item.Name;
    }
  // 4002 + 4003 = 8005 bytes: the four unchanged files are skipped without being downloaded at
  // all.
  EXPECT_EQ(Sim.MediaBytesServed(), 4002 + 4003) << "only the two changed files";
  // Bytes(4002, 5) is the Drive content of dosya2 (I = 2: 4002 bytes, seed 5); likewise
  // Bytes(4003, 6) for dosya3.
  EXPECT_TRUE(test::ReadBytes(Target + "/dosya2.txt") == Bytes(4002, 5));
  EXPECT_TRUE(test::ReadBytes(Target + "/alt/dosya3.txt") == Bytes(4003, 6));
  ExpectClean("second restore");
}

TEST_F(CloudJobFaultTest, FilesThatWereThereStayUnlessACheckedFileMayReplaceThem) {
  Sim.AddDriveFile(PlanFolder, "x.bak", Content, At(5));
  // A user's own file, and a file named like the job's temporary file, are both in place before
  // any download starts.
  test::WriteBytes(Out + "/x.bak", "benim");
  test::WriteBytes(Out + "/x.bak.part", "benim de");
  // A corrupt download leaves both alone; a good one goes beside them with a time stamp.
  Sim.AddFault(Body(TFaultKind::CorruptBody, 10));
  TPlanDownloadJob Bad(Listed(), Out);
  EXPECT_EQ(Kinds(Bad.Run({})), std::vector<Kind>{Kind::Failed});
  TPlanDownloadJob Good(Listed(), Out);
  // With umask 022 a finished file gets 0644, which includes the others-read bit checked below.
  const test::ScopedUmask Usual(022);
  const TJobSummary& S = Good.Run({});
  ASSERT_EQ(Kinds(S), std::vector<Kind>{Kind::Done});
  // The existing "x.bak" is not replaced; the good download gets a different, time-stamped path
  // beside it.
  EXPECT_NE(S.Items[0].LocalPath, Out + "/x.bak");
  EXPECT_TRUE(test::ReadBytes(S.Items[0].LocalPath) == Content);
  EXPECT_EQ(test::ReadBytes(Out + "/x.bak"), "benim");
  EXPECT_EQ(test::ReadBytes(Out + "/x.bak.part"), "benim de");
  EXPECT_EQ(fs::status(S.Items[0].LocalPath).permissions() & fs::perms::others_read, fs::perms::others_read)
      << "readable like any restored file once complete";

  // A full disk fails the file and leaves no temporary file.
  if (!test::ScopedFileSizeLimit::Applies()) GTEST_SKIP() << test::ScopedFileSizeLimit::WhyNot();
  // Only "x.bak" is left before the full-disk run, so the entry count of one at the end shows that
  // nothing was added.
  fs::remove(S.Items[0].LocalPath);
  fs::remove(Out + "/x.bak.part");
  {
    // Scoped to the run, so the reads after the block are not limited.
    test::ScopedFileSizeLimit Full(Size / 2);
    TPlanDownloadJob Job(Listed(), Out);
    const TJobSummary& Disk = Job.Run({});
    ASSERT_EQ(Kinds(Disk), std::vector<Kind>{Kind::Failed});
    EXPECT_THAT(Disk.Items[0].Reason, ::testing::HasSubstr("Dosyaya yazilamadi"));
  }
  EXPECT_EQ(test::ReadBytes(Out + "/x.bak"), "benim");
  // One entry: the user's "x.bak"; no partial file and no temporary file stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(Out), fs::directory_iterator()), 1);
}

// Checks the modes of downloaded files, of temporary files while bytes arrive, and of files that a
// folder restore replaces.
TEST_F(CloudJobFaultTest, NewFilesFollowTheUmaskAndAReplacedFileKeepsItsMode) {
  KELVO_SKIP_WITHOUT_POSIX_MODES();
  Sim.AddDriveFile(PlanFolder, "x.bak", Content, At(5));
  Sim.AddDriveFile(PlanFolder, "y.bak", "yeni", At(4));
  const std::string Target = Root / "hedef";
  TBackupPlan Plan;
  Plan.BackupType = "folder";
  Plan.DriveSubFolder = "Muhasebe";
  struct TCase {
    unsigned Umask;
    unsigned Existing;  // the mode of the file the folder restore replaces
  };
  // Each existing mode differs from 0666 & ~umask (for example 0600 against 0644 under 022), so
  // keeping the old mode and applying the umask give different results.
  for (const TCase C : {TCase{077, 0604}, TCase{027, 0640}, TCase{022, 0600}, TCase{002, 0660}}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << C.Umask);
    const test::ScopedUmask Mask(C.Umask);
    fs::remove_all(Out);
    fs::remove_all(Target);
    fs::create_directories(Out);
    fs::create_directories(Target);
    // While its bytes arrive, the temporary file is the owner's alone.
    TFault Slow = Body(TFaultKind::Throttle, 0);
    Slow.BytesPerSecond = Size * 2;
    Sim.ClearFaults();
    Sim.AddFault(Slow);
    std::vector<unsigned> PartModes;
    TPlanDownloadJob Download(Listed(), Out);
    // The callback samples the modes of the temporary files present at each progress event.
    const TJobSummary& D = Download.Run([&](const TJobProgress&) {
      // Another transfer may commit its file between the listing and the look at its mode.
      for (const std::string& Part : test::PartFilesBelow(Out))
        if (const unsigned Mode = test::ModeOf(Part); Mode != 0 || fs::exists(Part)) PartModes.push_back(Mode);
    });
    ASSERT_EQ(Kinds(D), (std::vector<Kind>{Kind::Done, Kind::Done}));
    // A new file follows the umask, for example 0666 & ~027 = 0640.
    EXPECT_EQ(test::ModeOf(Out + "/x.bak"), 0666 & ~C.Umask);
    EXPECT_EQ(test::ModeOf(Out + "/y.bak"), 0666 & ~C.Umask);
    // Without at least one sample, the 0600 loop below would pass without checking anything.
    ASSERT_FALSE(PartModes.empty());
    for (const unsigned Mode : PartModes) EXPECT_EQ(Mode, 0600u);

    // A folder restore: the replaced file keeps the mode its owner gave it, a new one follows the umask.
    test::WriteBytes(Target + "/x.bak", "yerel");
    // Gives the local file a mode that differs from what the umask would give a new file.
    ASSERT_TRUE(test::SetMode(Target + "/x.bak", C.Existing));
    TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
    std::vector<TDriveFileInfo> Files;
    std::string Message;
    ASSERT_TRUE(Service.ListPlanDriveBackups(Plan, Files, Message)) << Message;
    TFolderRestoreJob Restore(Files, Target, true);
    ASSERT_EQ(Kinds(Restore.Run({})), (std::vector<Kind>{Kind::Done, Kind::Done}));
    EXPECT_TRUE(test::ReadBytes(Target + "/x.bak") == Content);
    // The replaced file keeps the mode it had before the restore, not the umask's result.
    EXPECT_EQ(test::ModeOf(Target + "/x.bak"), C.Existing);
    EXPECT_EQ(test::ModeOf(Target + "/y.bak"), 0666 & ~C.Umask);
    ExpectClean("modes");
  }
}

// Drive names containing "/" or "\\" must fail on their own and must not overwrite the genuine
// file at "sub/dir.txt".
TEST_F(CloudJobFaultTest, ADriveNameWithASeparatorFailsAloneAndShadowsNothing) {
  const std::string Sub = Sim.AddDriveFolder(PlanFolder, "sub");
  Sim.AddDriveFile(Sub, "dir.txt", "gercek", At(1));
  // Newer than the genuine file, and at the same relative path once split: it would win it.
  Sim.AddDriveFile(PlanFolder, "sub/dir.txt", "sahte", At(9));
  Sim.AddDriveFile(PlanFolder, "sub\\dir.txt", "sahte de", At(8));
  // A folder whose name holds a separator; the file inside it must fail too, and no folder "a" may
  // be made on disk.
  const std::string Odd = Sim.AddDriveFolder(PlanFolder, "a/b");
  Sim.AddDriveFile(Odd, "c.txt", "icerde", At(7));
  const std::vector<TDriveFileInfo> Files = FolderPlanFiles();
  ASSERT_EQ(Files.size(), 4u);
  const std::string Target = Root / "hedef";
  for (const bool Overwrite : {false, true}) {
    SCOPED_TRACE(Overwrite ? "overwrite on" : "overwrite off");
    fs::remove_all(Target);
    fs::create_directories(Target);
    TFolderRestoreJob Job(Files, Target, Overwrite);
    const TJobSummary& S = Job.Run({});
    // The order follows the file times 9, 8, 7 and 1: the three bad names first, then the genuine
    // file.
    ASSERT_EQ(Kinds(S), (std::vector<Kind>{Kind::Failed, Kind::Failed, Kind::Failed, Kind::Done}));
    EXPECT_EQ(S.Items[0].Reason, "Gecersiz dosya adi: sub/dir.txt");
    EXPECT_EQ(S.Items[1].Reason, "Gecersiz dosya adi: sub\\dir.txt");
    EXPECT_EQ(S.Items[2].Reason, "Gecersiz klasor adi: a/b");
    // The shown name joins the folder and file with the platform's shown separator.
    EXPECT_EQ(S.Items[3].Name, std::string("sub") + platform::ShownPathSeparator + "dir.txt");  // as shown here
    EXPECT_EQ(test::ReadBytes(Target + "/sub/dir.txt"), "gercek");
    EXPECT_FALSE(fs::exists(Target + "/a")) << "no folder made of half a name";
    // Only "sub" exists in the target after the run.
    EXPECT_EQ(std::distance(fs::directory_iterator(Target), fs::directory_iterator()), 1);
    ExpectClean("names with separators");
  }
}

TEST_F(CloudJobFaultTest, NamesUpTo255BytesAreDownloadedAndRestored) {
  // 255 bytes each; the second cut inside the stem would split a two-byte character.
  std::string Turkish;
  while (Turkish.size() < 250) Turkish += "\xC5\x9F";
  // 251 + 4 = 255 bytes for the first name; the third is the 255-byte name built above.
  const std::vector<std::string> Names = {std::string(251, 'y') + ".bak", std::string(234, 'k') + ".bak",
                                          Turkish + "x.bak"};
  for (size_t I = 0; I < Names.size(); ++I) {
    // Guards the premise that no name is longer than 255 bytes.
    ASSERT_LE(Names[I].size(), 255u);
    // Distinct contents, and falling times so that index order is listing order.
    Sim.AddDriveFile(PlanFolder, Names[I], "icerik " + std::to_string(I), At(static_cast<int>(10 - I)));
  }
  const std::vector<Kind> AllDone(Names.size(), Kind::Done);
  TPlanDownloadJob Download(Listed(), Out);
  const TJobSummary& D = Download.Run({});
  // On failure it prints the first item's reason to show why.
  ASSERT_EQ(Kinds(D), AllDone) << (D.Items.empty() ? "" : D.Items[0].Reason);
  const std::vector<TDriveFileInfo> Files = FolderPlanFiles();
  const std::string Target = Root / "hedef";
  fs::create_directories(Target);
  // New files first, then the same files replaced (changed locally meanwhile, so they differ).
  for (const bool Overwrite : {false, true}) {
    SCOPED_TRACE(Overwrite ? "replacing" : "new");
    // On the second pass each target file is first overwritten with "yerel", so the restore must
    // replace a file that differs.
    if (Overwrite)
      for (const std::string& Name : Names) test::WriteBytes(Target + "/" + Name, "yerel");
    TFolderRestoreJob Restore(Files, Target, Overwrite);
    const TJobSummary& R = Restore.Run({});
    ASSERT_EQ(Kinds(R), AllDone) << (R.Items.empty() ? "" : R.Items[0].Reason);
  }
  for (size_t I = 0; I < Names.size(); ++I) {
    EXPECT_EQ(test::ReadBytes(Out + "/" + Names[I]), "icerik " + std::to_string(I));
    EXPECT_EQ(test::ReadBytes(Target + "/" + Names[I]), "icerik " + std::to_string(I));
  }
  ExpectClean("long names");
}

TEST_F(CloudJobFaultTest, ACancelEndsTheTransferOrTheWaitWithinASecond) {
  Sim.AddDriveFile(PlanFolder, "a.bak", Content, At(6));
  Sim.AddDriveFile(PlanFolder, "b.bak", Content, At(5));
  // At a quarter mebibyte per second the file needs about four seconds, so a cancel at 500 ms
  // lands mid-file.
  TFault Slow = Body(TFaultKind::Throttle, 0, -1);
  Slow.BytesPerSecond = Size / 4;
  // Stalls 20 seconds after an eighth of the body, every time, so only a cancel can end the wait.
  TFault Stall = Body(TFaultKind::StallMidBody, Size / 8, -1);
  Stall.Delay = std::chrono::seconds(20);
  // A 20-second first and maximum delay, so the retry case waits far longer than the cancel
  // deadline.
  TRetryPolicy Patient = TRetryPolicy::Default();
  Patient.FirstDelay = Patient.MaxDelay = std::chrono::seconds(20);
  for (const auto& [What, Fault, Retry] :
       {std::tuple{"mid-file", Slow, false}, std::tuple{"stalled server", Stall, false},
        std::tuple{"retry wait", OnMedia(cloudsim::DriveStatusFault(503)), true}}) {
    SCOPED_TRACE(What);
    fs::remove_all(Out);
    Sim.ClearFaults();
    Sim.AddFault(Fault);
    // The default is restored right after the job is built, so later cases and other tests see the
    // usual policy.
    const TRetryPolicy Before = TRetryPolicy::Default();
    if (Retry) TRetryPolicy::SetDefault(Patient);
    TPlanDownloadJob Job(Listed(), Out);
    TRetryPolicy::SetDefault(Before);
    // Cancels through the job's cancel handle 500 ms after the run starts, from another thread,
    // while Run blocks.
    std::thread Clicker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Job.Cancel()->Cancel();
    });
    const auto Start = std::chrono::steady_clock::now();
    const TJobSummary& S = Job.Run({});
    const auto Took = std::chrono::steady_clock::now() - Start;
    // Joined before the checks, so the thread never outlives the job it references.
    Clicker.join();
    EXPECT_TRUE(S.Stopped);
    // The file that was interrupted appears neither as done nor as failed.
    EXPECT_TRUE(S.Items.empty()) << "the interrupted file is neither done nor failed";
    // Under 1500 ms in total: the run ends within about a second of the cancel at 500 ms.
    EXPECT_LT(Took, std::chrono::milliseconds(1500)) << "cancelled 500 ms in";
    EXPECT_TRUE(fs::is_empty(Out));
    ExpectClean(What);
  }
}

TEST_F(CloudJobFaultTest, FolderRestoreKeepsToTheTargetTakesTheNewestAndSkipsWhatItMayNotReplace) {
  // The test needs a directory symlink, which it cannot create under Wine.
  KELVO_SKIP_UNDER_WINE(test::kNoLinksUnderWine);
  const std::string Docs = Sim.AddDriveFolder(PlanFolder, "docs");
  // "docs" on disk is a symlink to a folder outside the target, so this file would be written
  // outside the target.
  Sim.AddDriveFile(Docs, "gizli.txt", "disari", At(9));
  Sim.AddDriveFile(PlanFolder, "rapor.txt", "yeni", At(8));
  // Two Drive files share a name; the newer one (time 8, "yeni") must win over the older one (time
  // 2, "eski").
  Sim.AddDriveFile(PlanFolder, "rapor.txt", "eski", At(2));
  Sim.AddDriveFile(PlanFolder, "not.txt", "bulut", At(1));
  const std::string Target = Root / "hedef";
  const std::string Outside = Root / "disarisi";
  fs::create_directories(Target);
  fs::create_directories(Outside);
  fs::create_directory_symlink(Outside, Target + "/docs");
  // A local file that differs from the cloud copy ("bulut"); it is replaced only when overwrite is
  // on.
  test::WriteBytes(Target + "/not.txt", "yerel");

  TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
  std::vector<TDriveFileInfo> Files;
  std::string Message;
  TBackupPlan Plan;
  Plan.BackupType = "folder";
  Plan.DriveSubFolder = "Muhasebe";
  ASSERT_TRUE(Service.ListPlanDriveBackups(Plan, Files, Message)) << Message;
  ASSERT_EQ(Files.size(), 4u);

  // Overwrite off runs first; the second pass sees the first pass's results in the target.
  for (const bool Overwrite : {false, true}) {
    SCOPED_TRACE(Overwrite ? "overwrite on" : "overwrite off");
    TFolderRestoreJob Job(Files, Target, Overwrite);
    const TJobSummary& S = Job.Run({});
    ASSERT_EQ(S.Items.size(), 4u);
    EXPECT_EQ(S.Items[0].Name, std::string("docs") + platform::ShownPathSeparator + "gizli.txt");
    EXPECT_EQ(S.Items[0].Kind, Kind::Failed);
    EXPECT_THAT(S.Items[0].Reason, ::testing::HasSubstr("sembolik baglanti"));
    EXPECT_TRUE(fs::is_empty(Outside)) << "nothing is carried out of the target";
    // The second time the newer rapor.txt is there already, the same: it is not fetched again.
    EXPECT_EQ(S.Items[1].Kind, Overwrite ? Kind::Skipped : Kind::Done) << "rapor.txt: the newer one";
    // The skip reason is checked exactly on the second pass; on the first pass the file is done
    // and has no reason.
    EXPECT_EQ(S.Items[1].Reason, Overwrite ? "ayni, atlandi" : "");
    EXPECT_EQ(test::ReadBytes(Target + "/rapor.txt"), "yeni");
    // The older duplicate is always skipped because a newer file with that name is in the list.
    EXPECT_EQ(S.Items[2].Kind, Kind::Skipped) << "the older rapor.txt";
    EXPECT_THAT(S.Items[2].Reason, ::testing::HasSubstr("daha yeni"));
    // not.txt already exists locally: it is replaced only with overwrite on, otherwise it is
    // skipped.
    EXPECT_EQ(S.Items[3].Kind, Overwrite ? Kind::Done : Kind::Skipped);
    EXPECT_EQ(test::ReadBytes(Target + "/not.txt"), Overwrite ? "bulut" : "yerel");
    ExpectClean("folder restore");
  }
}

TEST_F(CloudJobFaultTest, ListingsAndTheCatalogueFailWholeAndNeverListWithoutAParent) {
  // 1005 files, so the listing needs more than one page.
  for (int I = 0; I < 1005; ++I) Sim.AddDriveFile(PlanFolder, Fmt("MUHASEBE_%d.bak", I), "x", At(1));
  TBackupPlan Plan;
  Plan.BackupType = "sql";
  Plan.DatabaseName = "MUHASEBE";
  Plan.DriveSubFolder = "Muhasebe";
  TFault Page2 = cloudsim::DriveRateLimitFault();
  // The prefix has no trailing "/", so listing and search requests match too, not only file
  // downloads.
  Page2.PathPrefix = cloudsim::DriveFilesPath;
  Page2.Skip = 3;  // account folder, plan folder, page 1
  Sim.AddFault(Page2);
  TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
  std::vector<TDriveFileInfo> Files;
  std::string Message;
  // A failure on the second page fails the whole listing: nothing from page 1 is returned.
  EXPECT_FALSE(Service.ListPlanDriveBackups(Plan, Files, Message));
  EXPECT_EQ(Message, "Drive listesi alinamadi (403 userRateLimitExceeded)");
  EXPECT_TRUE(Files.empty());

  // restoremeta can be neither found nor made: the catalogue fetch stops there.
  Sim.ClearFaults();
  // Every request after the first one fails, and the fault never passes.
  TFault Search = cloudsim::DriveStatusFault(503);
  Search.PathPrefix = cloudsim::DriveFilesPath;
  Search.Skip = 1;  // the account folder is found
  Sim.AddFault(Search);
  Sim.ResetCounts();
  TCloudBackupService Catalogue(TAppConfig::Instance().GetMSSQLBackupConfig());
  EXPECT_FALSE(Catalogue.DownloadAccountRestoreData(Message));
  EXPECT_THAT(Message, ::testing::HasSubstr("restoremeta"));
  // Every GET on the files path carries "parents" in its target, so no search runs without a
  // parent folder.
  for (const auto& R : Sim.Requests()) {
    if (R.Method == "GET" && R.Path == cloudsim::DriveFilesPath) {
      EXPECT_NE(R.Target.find("parents"), std::string::npos) << R.Target;
    }
  }
  // A failed catalogue fetch writes no plan list to the config folder.
  EXPECT_FALSE(fs::exists(ConfigDir() + "/plans.json"));
}

TEST_F(CloudJobFaultTest, ARefreshTokenAloneServesAndARevokedLinkSaysWhatToDo) {
  Sim.AddDriveFile(PlanFolder, "MUHASEBE_1.bak", "x", At(1));
  TBackupPlan Plan;
  Plan.BackupType = "sql";
  Plan.DatabaseName = "MUHASEBE";
  Plan.DriveSubFolder = "Muhasebe";
  auto List = [&](std::string& Message) {
    TCloudBackupService Service(TAppConfig::Instance().GetMSSQLBackupConfig());
    std::vector<TDriveFileInfo> Files;
    const bool Ok = Service.ListPlanDriveBackups(Plan, Files, Message);
    return Ok ? static_cast<int>(Files.size()) : -1;
  };
  // The central directory may hand over a refresh token without an access token.
  TGoogleAuth Auth("client", "secret", 8080, false);
  // An empty access token with expiry 0, so the first request has to obtain an access token
  // through the refresh token.
  Auth.SetTokenData({"", "1//refresh", 0});
  Auth.SaveTokens(TAppConfig::Instance().GetGoogleTokenCachePath());
  std::string Message;
  EXPECT_EQ(List(Message), 1) << Message;

  // A revoked access token is renewed through the refresh token.
  Sim.RevokeAccessTokens();
  EXPECT_EQ(List(Message), 1) << "a refused access token is renewed: " << Message;
  Sim.RevokeAccessTokens();
  // With both tokens gone renewal fails, and the message tells the user what to do.
  Sim.RemoveRefreshToken("1//refresh");
  EXPECT_EQ(List(Message), -1);
  EXPECT_THAT(Message, ::testing::HasSubstr("Google baglantisi yenilenemedi"));
}

}  // namespace
}  // namespace kelvo
