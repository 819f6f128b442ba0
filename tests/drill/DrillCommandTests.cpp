// "--drill" as a scheduler runs it: sign-in, the catalogue from the cloud, the plans chosen, the
// lines on standard output, the JSON report, the history, the exit codes, the lock and the stop
// signals.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "DrillFixture.h"
#include "account/uFirebaseActiveAccount.h"
#include "core/FileIO.h"
#include "drill/DrillCommand.h"
#include "platform/Console.h"
#include "platform/MachineLock.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::Contains;
using test::ReadBytes;

// One drill run as the test sees it; Code starts at -1 so a run that never returned a code stands
// apart from every real exit code.
struct TRun {
  int Code = -1;
  std::string Out, Err;
};

// Runs the drill command in-process against the simulated cloud, with the account, its Drive link,
// a two-plan catalogue and the plans' Drive folders set up before each test.
class DrillCommandTest : public test::DrillTest {
 protected:
  std::string Docs, Firebird;

  void SetUp() override {
    const std::string Locks = Root / "locks";
    fs::create_directories(Locks);
    // The lock folder is pointed into the test root before the base set-up runs.
    Process.SetEnv("KELVO_LOCK_DIR", Locks.c_str());
    DrillTest::SetUp();
    // When the base fixture has skipped the test, the cloud is left unseeded.
    if (IsSkipped()) return;
    // The account's default Google link, whose tokens the drill copies as the program does at start-up.
    Sim.SetDatabase(Json::parse(R"({
      "Lisanslar": {"acme": {"LoginName": "acme", "Sifre": "pw", "Musteri": "Acme Ltd"},
                    "kodlu": {"LoginName": "kodlu", "Sifre": "pw2", "Musteri": "Kodlu", "TwoFactorEnabled": true,
                              "TwoFactorSecret": "JBFHX9CSUMMI2IFV"}},
      "GoogleDriveAccounts": {"g1": {"DisplayName": "Drive", "AccessToken": "", "RefreshToken": "1//refresh",
                                     "ExpiresAt": 1}},
      "GoogleDriveAccountLinks": {"l1": {"AccountLoginName": "acme", "GoogleAccountID": "g1", "IsDefault": true}}})"));
    const std::string Meta = Sim.AddDriveFolder(AccountFolderId, "restoremeta");
    // The catalogue's order (Firebird, then Belgeler) is the order of the per-plan output lines
    // and report entries the tests check by index.
    Sim.AddDriveFile(Meta, "plans.json", R"([
      {"ID": "{FB}", "Name": "Firma Firebird", "BackupType": "firebird", "DatabaseName": "D:\\Firma\\FIRMA.FDB",
       "DriveSubFolder": "Firebird"},
      {"ID": "{DIR}", "Name": "Belgeler", "BackupType": "folder", "SourceFolder": "D:\\Belgeler\\",
       "DriveSubFolder": "Belgeler"}])", At(1));
    Docs = Sim.AddDriveFolder(AccountFolderId, "Belgeler");
    // These 300000 bytes are the sizeBytes the report must give for the folder plan.
    Sim.AddDriveFile(Docs, "Sozlesme.pdf", std::string(300000, 's'), At(2));
    // Left empty, so the Firebird plan fails with "Yedek yok" unless a test uploads a backup into
    // it.
    Firebird = Sim.AddDriveFolder(AccountFolderId, "Firebird");
  }

  // Prepends "--drill" as the scheduler would, feeds Input as standard input (password and code
  // lines) and captures both output streams.
  TRun Drill(std::vector<std::string> Args, const std::string& Input = "") {
    Args.insert(Args.begin(), "--drill");
    std::istringstream In(Input);
    std::ostringstream Out, Err;
    TRun R;
    R.Code = RunDrillCommand(Args, In, Out, Err);
    R.Out = Out.str();
    R.Err = Err.str();
    return R;
  }
  std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Found;
    std::istringstream In(Text);
    // A final line without a newline is still kept, and a trailing newline adds no empty entry.
    for (std::string Line; std::getline(In, Line);) Found.push_back(Line);
    return Found;
  }
};

TEST_F(DrillCommandTest, ARunSaysPerPlanWhatWasProvenAndEndsWithTheVerdictsCode) {
  const std::string Report = Root / "rapor.json";
  const std::string Page = Root / "rapor.html";
  // The Firebird plan has no backup yet: failed, so the run ends with 1.
  TRun R = Drill({"--report", Report, "--html", Page});
  EXPECT_EQ(R.Code, DrillSomeNotProven) << R.Err;
  std::vector<std::string> Out = Lines(R.Out);
  // One line per plan in catalogue order, then the summary line.
  ASSERT_EQ(Out.size(), 3u) << R.Out;
  EXPECT_TRUE(Contains(Out[0], "BASARISIZ  Firma Firebird")) << Out[0];
  EXPECT_TRUE(Contains(Out[0], "Yedek yok")) << Out[0];
  EXPECT_TRUE(Contains(Out[1], "KANITLANDI  Belgeler  yedek 1 dosya")) << Out[1];
  EXPECT_TRUE(Contains(Out[2], "Tatbikat bitti: 2 plan, 1 kanitlandi, 1 basarisiz, 0 atlandi")) << Out[2];

  const Json J = Json::parse(ReadBytes(Report));
  EXPECT_EQ(J["account"], "acme");
  EXPECT_EQ(J["startedAt"], "2025-03-10T09:00:00Z");
  ASSERT_EQ(J["plans"].size(), 2u);
  const Json& Folder = J["plans"][1];
  std::vector<std::string> Keys;
  for (const auto& [Key, Value] : Folder.items()) Keys.push_back(Key);
  // ordered_json keeps keys in insertion order, so this checks the exact order in which the report
  // writes each plan's fields.
  EXPECT_EQ(Keys, (std::vector<std::string>{"plan", "kind", "verdict", "reason", "backup", "backupTime", "ageHours",
                                            "sizeBytes", "downloadSeconds", "restoreSeconds", "checks"}));
  EXPECT_EQ(Folder["kind"], "folder");
  EXPECT_EQ(Folder["verdict"], "proven");
  EXPECT_EQ(Folder["reason"], "");
  EXPECT_EQ(Folder["sizeBytes"], 300000);
  EXPECT_EQ(J["plans"][0]["verdict"], "failed");
  EXPECT_TRUE(Contains(ReadBytes(Page), "KANITLANDI"));
  // Each plan's verdict adds one history entry: two plans give 2.
  EXPECT_EQ(Json::parse(ReadBytes(ConfigDir() + "/drill_history.json")).size(), 2u);

  // Only the plan named, signed in for this run alone: the remembered sign-in is not written.
  fs::remove(ConfigDir() + "/saved_signin.dat");
  // With the file gone and the cache reset, only the sign-in given on this command line can be
  // used.
  ResetSavedSignInCacheForTests();
  R = Drill({"--plan", "Belgeler", "--login", "acme", "--password-stdin"}, "pw\n");
  // Cleared after the run so this sign-in does not carry over into later drills.
  UseSignInForThisRun(std::nullopt);
  EXPECT_EQ(R.Code, DrillAllProven) << R.Err;
  // One plan line plus the summary.
  EXPECT_EQ(Lines(R.Out).size(), 2u) << R.Out;
  EXPECT_FALSE(fs::exists(ConfigDir() + "/saved_signin.dat"));
  // The single plan added one entry to the earlier 2.
  EXPECT_EQ(Json::parse(ReadBytes(ConfigDir() + "/drill_history.json")).size(), 3u);
}

TEST_F(DrillCommandTest, WhatKeepsTheDrillFromRunningEndsItWithTwo) {
  struct Case {
    std::vector<std::string> Args;
    std::string Input;
    std::string Said;
  };
  // Wrong password, two-factor account with no code line, wrong code, password without
  // --password-stdin, unknown plan, unknown option; each must fail before anything reaches
  // standard output.
  const std::vector<Case> Cases = {
      {{"--login", "acme", "--password-stdin"}, "yanlis\n", "Hatali sifre."},
      {{"--login", "kodlu", "--password-stdin"}, "pw2\n", "6 haneli kod"},
      {{"--login", "kodlu", "--password-stdin"}, "pw2\n000000\n", "Dogrulama kodu hatali"},
      {{"--login", "acme"}, "pw\n", "--password-stdin de verilmeli"},
      {{"--plan", "Yok Boyle"}, "", "Katalogda boyle bir plan yok: Yok Boyle"},
      {{"--hizli"}, "", "bilinmeyen secenek: --hizli"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Said);
    const TRun R = Drill(C.Args, C.Input);
    // Cleared after each case so one case's sign-in cannot affect the next.
    UseSignInForThisRun(std::nullopt);
    EXPECT_EQ(R.Code, DrillCouldNotRun);
    EXPECT_TRUE(Contains(R.Err, C.Said)) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  // A drill under way holds the lock: a second one does not start.
  platform::MachineLock Held(DrillLockName);
  // The test itself holds the drill's lock, as a running drill would.
  ASSERT_TRUE(Held.Acquire(std::chrono::milliseconds(1000)));
  TRun R = Drill({});
  EXPECT_EQ(R.Code, DrillCouldNotRun);
  EXPECT_TRUE(Contains(R.Err, "zaten calisiyor")) << R.Err;
  // Released so the next run is not turned away by the lock.
  Held.Release();
  // Nobody remembered and nobody named.
  fs::remove(ConfigDir() + "/saved_signin.dat");
  ResetSavedSignInCacheForTests();
  R = Drill({});
  EXPECT_EQ(R.Code, DrillCouldNotRun);
  EXPECT_TRUE(Contains(R.Err, "Kayitli oturum yok")) << R.Err;
}

TEST_F(DrillCommandTest, AStopSignalEndsTheDrillWithTwoAndNothingStaysBehind) {
  KELVO_SKIP_ON_WINDOWS("a console event cannot be raised like a signal");
  // A 2 MiB backup served at 256 KiB/s takes about 8 s to download, so finishing within 5 s shows
  // the signal stopped it.
  Sim.AddDriveFile(Firebird, "FIRMA_1.fbk", std::string(2 << 20, 'x'), At(5));
  cloudsim::TFault Slow;
  Slow.Kind = cloudsim::TFaultKind::Throttle;
  Slow.PathPrefix = std::string(cloudsim::DriveFilesPath) + "/";
  Slow.BytesPerSecond = 256 * 1024;
  Sim.AddFault(Slow);
  for (const int Signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(Signal);
    std::atomic<bool> Sent{false};
    // Polls every 25 ms for at most 200 tries (about 5 s) and raises the signal once, as soon as
    // the scratch folder holds an entry, so the stop lands mid-download.
    std::thread Stopper([&] {
      // Once the drill works in its scratch folder.
      for (int I = 0; I < 200 && !Sent; ++I) {
        if (fs::exists(Scratch) && !fs::is_empty(Scratch)) {
          std::raise(Signal);
          Sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
    const auto Start = std::chrono::steady_clock::now();
    const TRun R = Drill({"--plan", "Firma Firebird"});
    Stopper.join();
    // Called before the next signal in the loop is raised, so that round starts without the
    // earlier one's stop.
    platform::ForgetStopSignal();
    ASSERT_TRUE(Sent);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
    EXPECT_EQ(R.Code, DrillCouldNotRun) << R.Out << R.Err;
    EXPECT_TRUE(Contains(R.Err, "Tatbikat durduruldu")) << R.Err;
    // Stopping must still remove the scratch files and leave the operator's database as it was.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(OperatorNow(), OperatorDigest);
  }
}

}  // namespace
}  // namespace kelvo
