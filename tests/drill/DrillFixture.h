#pragma once
// Drill tests: the cloud of the catalogue tests (account "acme" signed in, its Drive folder, the
// token endpoint and Drive in config.ini), the shipped restore scripts in the program folder, the
// real Firebird server where there is one, a scratch folder the drill works in and an operator's
// database at the restore information's target that must never change.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../catalogue/CloudCatalogueFixture.h"
#include "catalogue/uBackupPlans.h"
#include "drill/DrillJob.h"
#include "restore/FirebirdBackupCheck.h"
#include "support/FileModes.h"
#include "support/FirebirdServer.h"
#include "support/SystemSkips.h"

namespace kelvo::test {

class DrillTest : public CloudCatalogueFixture {
 protected:
  std::string Scratch = Root / "scratch";
  std::string Data = Root / "fb data";
  std::string Operator = Data + "/firma.fdb";  // the restore information's target
  std::string OperatorDigest;
  std::unique_ptr<FirebirdServer> Server;

  void SetUp() override {
    CloudCatalogueFixture::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(ProgramDir + "/sql");
    for (const char* Name : {"BackupFirebird.sh", "RestoreDatabase.sh", "ScriptCommon.sh"})
      fs::copy_file(std::string(KELVO_SQL_SOURCE_DIR) + "/" + Name, ProgramDir + "/sql/" + Name,
                    fs::copy_options::overwrite_existing);
    // The server runs as a user of its own: it passes through the test's folders and writes its own.
    fs::permissions(Root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const std::string& Dir : {Scratch, Data}) {
      fs::create_directories(Dir);
      fs::permissions(Dir, fs::perms::all);
    }
    std::string Password;
    if (NoFirebirdReason().empty()) {
      Server = std::make_unique<FirebirdServer>(Data);
      Password = Server->Password();
      std::string Problem;
      ASSERT_TRUE(Server->MakeDatabase(Operator, 50, "calisan", Problem)) << Problem;
      OperatorDigest = Server->Digest(Operator);
    }
    WriteBytes(ProgramDir + "/config/config.ini",
               "[Endpoints]\r\nGoogleTokenUrl=" + Sim.TokenUrl() + "\r\nGoogleDriveUrl=" + Sim.DriveUrl() +
                   "\r\n[FirebirdBackup]\r\nServer=localhost\r\nPort=3050\r\nUserName=SYSDBA\r\nPassword=" + Password +
                   "\r\n[MSSQLBackup]\r\nServer=SRV, 1433\r\nUserName=sa\r\nPassword=pw\r\n[Drill]\r\nScratchFolder=" +
                   Scratch + "\r\n");
    TAppConfig::ResetInstanceForTests();
    ForgetGbakFormatsForTests();
  }

  TDrillOptions Options() const {
    TDrillOptions O;
    O.ScratchBase = Scratch;
    O.Readers = {"firebird"};
    O.SqlConnection = {"SRV", 1433, "sa", "pw"};
    return O;
  }
  static TBackupPlan Plan(const std::string& Name, const std::string& Type, const std::string& SubFolder) {
    TBackupPlan P;
    P.ID = "{" + Name + "}";
    P.Name = Name;
    P.BackupType = Type;
    P.DatabaseName = Type == "firebird" ? "D:\\Firma\\FIRMA.FDB" : Type == "folder" ? "" : "MUHASEBE";
    P.SourceFolder = Type == "folder" ? "D:\\Belgeler\\" : "";
    P.DriveSubFolder = SubFolder;
    return P;
  }
  // One plan's drill through the job.
  TDrillPlanResult DrillOne(const TBackupPlan& P, TDrillOptions O) {
    TDrillJob Job({P}, std::move(O));
    Job.Run([](const TJobProgress&) {});
    return Job.Results().at(0);
  }
  TDrillPlanResult DrillOne(const TBackupPlan& P) { return DrillOne(P, Options()); }

  // Whatever a drill left behind: entries of the scratch folder, and scratch or set-aside databases
  // beside the operator's.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> Found;
    for (const auto& E : std::filesystem::directory_iterator(Scratch)) Found.push_back(E.path().string());
    for (const auto& E : std::filesystem::directory_iterator(Data))
      if (E.path().filename().string().find("kelvo") != std::string::npos) Found.push_back(E.path().string());
    return Found;
  }
  std::string OperatorNow() const { return Server ? Server->Digest(Operator) : std::string(); }

  static bool HasCheck(const TDrillPlanResult& R, const std::string& Name, bool Ok) {
    for (const TDrillCheck& C : R.Checks)
      if (C.Name == Name && C.Ok == Ok) return true;
    return false;
  }
};

}  // namespace kelvo::test
