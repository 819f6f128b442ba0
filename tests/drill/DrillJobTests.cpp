// The drill of one plan through its job, against cloudsim and the real Firebird server: what counts
// as proven, and that no fault leaves a scratch file or database behind or touches the operator's
// database.
#include <gtest/gtest.h>

#include <functional>

#include "DrillFixture.h"
#include "core/FileIO.h"
#include "platform/Files.h"
#include "support/ChildProcess.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using cloudsim::TFault;
using cloudsim::TFaultKind;
using test::Contains;
using test::ReadBytes;
using test::WriteBytes;

constexpr int kRows = 2500;

class DrillJobTest : public test::DrillTest {
 protected:
  std::string PlanFolder;

  void SetUp() override {
    DrillTest::SetUp();
    if (IsSkipped()) return;
    PlanFolder = Sim.AddDriveFolder(AccountFolderId, "Firebird");
  }
  // A backup of a database of kRows rows, made here and read back as bytes.
  std::string GoodBackupBytes() {
    const std::string Source = Root / "kaynak.fdb";
    const std::string Backup = Root / "kaynak.fbk";
    if (!fs::exists(Backup)) {
      std::string Problem;
      EXPECT_TRUE(Server->MakeDatabase(Source, kRows, "yeni", Problem) && Server->Backup(Source, Backup, Problem))
          << Problem;
    }
    return ReadBytes(Backup);
  }
  // Damaged bytes that gbak "restores" with exit code 0 and fewer rows (4 KiB of 0x5A at one of the
  // places where this happens with gbak's layout of this backup); empty when none is found.
  std::string SilentlyDamagedBytes() {
    const std::string Good = GoodBackupBytes();
    for (const int Percent : {9, 21, 34, 75, 76}) {
      std::string Bytes = Good;
      const size_t At = Good.size() * static_cast<size_t>(Percent) / 100;
      for (size_t I = At; I < At + 4096 && I < Bytes.size(); ++I) Bytes[I] = '\x5A';
      const std::string File = Root / "sessiz.fbk";
      const std::string Alone = Data + "/gbak-alone.fdb";
      WriteBytes(File, Bytes);
      const int Code = Server->Gbak({"-c", File, "localhost/3050:" + Alone});
      const std::string Rows = Server->Digest(Alone);
      fs::remove(Alone);
      fs::remove(File);
      if (Code == 0 && Rows != "?" && !Contains(Rows, std::to_string(kRows))) return Bytes;
    }
    return {};
  }
};

TEST_F(DrillJobTest, AFirebirdBackupIsProvenOnlyWhenItRestoresWholeAndNothingStaysBehind) {
  if (!Server) GTEST_SKIP() << test::NoFirebirdReason();
  const std::string Good = GoodBackupBytes();
  const std::string Silent = SilentlyDamagedBytes();
  ASSERT_FALSE(Silent.empty()) << "no place found where gbak ends with 0 and fewer rows";
  struct Case {
    std::string Name;
    std::string Bytes;                   // uploaded as they are: Drive's MD5 is theirs
    std::function<void(const std::string&)> Fault;  // given the file's ID
    TDrillVerdict Verdict;
    std::string Reason;  // part of it
  };
  const auto CutOnce = [this](const std::string& Id) {
    TFault F;
    F.Kind = TFaultKind::CutMidBody;
    F.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/" + Id;
    F.CutAfter = 300000;
    F.Times = 1;
    Sim.AddFault(F);
  };
  const std::vector<Case> Cases = {
      {"iyi", Good, nullptr, TDrillVerdict::Proven, ""},
      {"kesik-60", Good.substr(0, Good.size() * 60 / 100), nullptr, TDrillVerdict::Failed,
       "Firebird geri yukleme basarisiz"},
      {"sessiz-5a", Silent, nullptr, TDrillVerdict::Failed, "gbak bazi verileri okuyamadan atladi"},
      {"kopup-devam", Good, CutOnce, TDrillVerdict::Proven, ""},
  };
  int Minute = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case's backup is the newest of the plan's folder.
    const std::string Id = Sim.AddDriveFile(PlanFolder, "FIRMA_" + C.Name + ".fbk", C.Bytes, At(Minute += 10));
    if (C.Fault) C.Fault(Id);
    const int64_t Served = Sim.MediaBytesServed();
    const TDrillPlanResult R = DrillOne(Plan("Firma Firebird", "firebird", "Firebird"));
    Sim.ClearFaults();
    EXPECT_EQ(R.Verdict, C.Verdict) << R.Reason;
    EXPECT_EQ(R.Backup, "FIRMA_" + C.Name + ".fbk");
    EXPECT_EQ(R.SizeBytes, static_cast<int64_t>(C.Bytes.size()));
    EXPECT_TRUE(Contains(R.Reason, C.Reason)) << R.Reason;
    EXPECT_TRUE(HasCheck(R, "indirme, boyut ve MD5", true));
    EXPECT_TRUE(HasCheck(R, "gecici dosyalar silindi", true));
    if (C.Verdict == TDrillVerdict::Proven) {
      ASSERT_FALSE(R.Checks.empty());
      bool Counted = false;
      for (const TDrillCheck& Check : R.Checks)
        Counted |= Check.Name == "tablolar sayildi" && Contains(Check.Detail, "KASA " + std::to_string(kRows));
      EXPECT_TRUE(Counted);
    }
    if (C.Fault) {
      // Resumed, not started over: little more than the file crossed the wire.
      EXPECT_LT(Sim.MediaBytesServed() - Served, static_cast<int64_t>(C.Bytes.size()) + 4096);
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(OperatorNow(), OperatorDigest);
  }
}

TEST_F(DrillJobTest, APlanWithoutBackupsFailsAndAPasswordNobodyKnowsSkips) {
  TDrillPlanResult R = DrillOne(Plan("Firma Firebird", "firebird", "Firebird"));
  EXPECT_EQ(R.Verdict, TDrillVerdict::Failed);
  EXPECT_TRUE(Contains(R.Reason, "Yedek yok")) << R.Reason;

  // An encrypted RAR archive of a plan whose local record holds no password is not even downloaded.
  Sim.AddDriveFile(PlanFolder, "FIRMA_1.rar", "Rar!\x1a\x07\x01\x00 sifreli", At(5));
  TBackupPlan Encrypted = Plan("Firma Firebird", "firebird", "Firebird");
  Encrypted.UseRarEncryption = true;
  R = DrillOne(Encrypted);
  EXPECT_EQ(R.Verdict, TDrillVerdict::Skipped);
  EXPECT_TRUE(Contains(R.Reason, "RAR sifresi bilinmiyor")) << R.Reason;
  EXPECT_EQ(Sim.MediaBytesServed(), 0);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(DrillJobTest, ABackupOverItsTimeLimitFailsAndItsScratchGoes) {
  Sim.AddDriveFile(PlanFolder, "FIRMA_1.fbk", std::string(512 * 1024, 'x'), At(5));
  TFault Slow;
  Slow.Kind = TFaultKind::Throttle;
  Slow.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/";
  Slow.BytesPerSecond = 64 * 1024;
  Sim.AddFault(Slow);
  TDrillOptions O = Options();
  O.PlanTimeout = std::chrono::milliseconds(700);
  const auto Start = std::chrono::steady_clock::now();
  const TDrillPlanResult R = DrillOne(Plan("Firma Firebird", "firebird", "Firebird"), O);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(4));
  EXPECT_EQ(R.Verdict, TDrillVerdict::Failed);
  EXPECT_TRUE(Contains(R.Reason, "Zaman siniri asildi")) << R.Reason;
  EXPECT_TRUE(HasCheck(R, "gecici dosyalar silindi", true));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(DrillJobTest, AScratchFolderWithoutRoomFailsBeforeTheServerIsAsked) {
  if (!test::IsRoot()) GTEST_SKIP() << "a small file system of its own is mounted for the scratch folder (root only)";
  const std::string Small = Root / "kucuk";
  fs::create_directories(Small);
  if (test::RunProgram("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", Small}) != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  Sim.AddDriveFile(PlanFolder, "FIRMA_1.fbk", std::string(700 * 1024, 'x'), At(5));
  TDrillOptions O = Options();
  O.ScratchBase = Small;
  const TDrillPlanResult R = DrillOne(Plan("Firma Firebird", "firebird", "Firebird"), O);
  const bool Empty = fs::is_empty(Small);
  test::RunProgram("umount", {Small});
  EXPECT_EQ(R.Verdict, TDrillVerdict::Failed);
  EXPECT_TRUE(Contains(R.Reason, "Gecici klasorde yer yok")) << R.Reason;
  EXPECT_TRUE(Empty);
  EXPECT_EQ(Sim.MediaBytesServed(), 0);
}

TEST_F(DrillJobTest, AFolderPlanIsCheckedFileByFileWithoutKeepingAnything) {
  const std::string Docs = Sim.AddDriveFolder(AccountFolderId, "Belgeler");
  const std::string Year = Sim.AddDriveFolder(Docs, "2024");
  Sim.AddDriveFile(Docs, "Sozlesme.pdf", std::string(200000, 's'), At(1));
  const std::string Bad = Sim.AddDriveFile(Year, "Fatura \xC3\xA7.xlsx", std::string(150000, 'f'), At(2));
  Sim.AddDriveFile(Docs, "FIRMA_restoreinfo.json", "{}", At(3));
  const TBackupPlan Folder = Plan("Belgeler", "folder", "Belgeler");

  TDrillPlanResult R = DrillOne(Folder);
  EXPECT_EQ(R.Verdict, TDrillVerdict::Proven) << R.Reason;
  EXPECT_EQ(R.Backup, "2 dosya");
  EXPECT_EQ(R.SizeBytes, 350000);

  // Bytes that differ from Drive's MD5, and a name no local file may carry.
  TFault Corrupt;
  Corrupt.Kind = TFaultKind::CorruptBody;
  Corrupt.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/" + Bad;
  Corrupt.CutAfter = 1000;
  Sim.AddFault(Corrupt);
  Sim.AddDriveFile(Docs, "a*b.txt", "x", At(4));
  R = DrillOne(Folder);
  EXPECT_EQ(R.Verdict, TDrillVerdict::Failed);
  EXPECT_TRUE(Contains(R.Reason, "2 dosya denetimden gecmedi")) << R.Reason;
  // Named as this system shows paths.
  const std::string Damaged = std::string("2024") + platform::ShownPathSeparator + "Fatura \xC3\xA7.xlsx";
  EXPECT_TRUE(Contains(R.Reason, Damaged)) << R.Reason;
  EXPECT_TRUE(Contains(R.Reason, "a*b.txt")) << R.Reason;
  EXPECT_TRUE(HasCheck(R, "dosya " + Damaged, false));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo
