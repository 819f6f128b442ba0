#pragma once
// Shared set-up of the restore tests: the program's process-wide state and folders of the test's own
// (program, private temporary and configuration folders), and helpers for stand-in programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScriptSides.h"
#include "core/uAppConfig.h"
#include "platform/Paths.h"
#include "restore/uRestoreEngine.h"
#include "support/FileModes.h"
#include "support/FirebirdServer.h"
#include "support/ProcessState.h"
#include "support/SystemSkips.h"
#include "support/TempDir.h"

namespace kelvo::test {

// Writes a stand-in program (a shell script) and makes it executable.
inline void WriteExecutable(const std::string& Path, const std::string& Text) {
  WriteBytes(Path, Text);
  MakeExecutable(Path);
}

// Arguments recorded NUL-separated by a stand-in (printf '%s\0' "$@").
inline std::vector<std::string> SplitNul(const std::string& Bytes) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (size_t Nul; (Nul = Bytes.find('\0', Start)) != std::string::npos; Start = Nul + 1)
    Parts.push_back(Bytes.substr(Start, Nul - Start));
  return Parts;
}

// The byte order mark some Windows programs put before UTF-8 text.
inline const std::string kBom = "\xEF\xBB\xBF";

class RestoreTest : public ::testing::Test {
 protected:
  TempDir Root;
  IsolatedProcessState Process{Root};
  const std::string& ProgramDir = Process.ProgramDir;

  void SetUp() override { std::filesystem::create_directories(ProgramDir + "/sql"); }

  void WriteConfigIni(const std::string& Text) { WriteBytes(ProgramDir + "/config/config.ini", Text); }

  // What is left in the working folder; folders end in "/".
  std::vector<std::string> WorkDirEntries() const {
    std::vector<std::string> Names;
    std::error_code Ec;
    for (const auto& Entry : std::filesystem::directory_iterator(GetRestoreWorkDir(), Ec))
      Names.push_back(Entry.path().filename().string() + (Entry.is_directory() ? "/" : ""));
    std::sort(Names.begin(), Names.end());
    return Names;
  }
};

// The same for the scripts of one side (the test's parameter, see ScriptSides.h), run by the engine
// through that side's host. Skips where the side's scripts cannot run here.
class ScriptSideTest : public RestoreTest, public ::testing::WithParamInterface<TScriptSide> {
 protected:
  const ScriptSide& Side = SideOf(GetParam());
  TScriptHost Host;
  // PowerShell sends nothing home from a test, and starts sooner for it.
  ScopedEnv NoTelemetry{"POWERSHELL_TELEMETRY_OPTOUT", "1"};

  void SetUp() override {
    RestoreTest::SetUp();
    std::string Pwsh;
    if (Side.Kind == TScriptSide::Shell) {
      KELVO_SKIP_ON_WINDOWS("the restore scripts for Linux run under /bin/sh with jq");
      if (!std::filesystem::exists("/usr/bin/jq")) GTEST_SKIP() << "jq is not installed (scripts/setup installs it)";
    } else {
      std::string Why;
      Pwsh = FindPowerShell7(Why);
      if (Pwsh.empty()) GTEST_SKIP() << Why;
    }
    Host = HostOf(Side.Kind, Pwsh);
    SetScriptPlatformHostForTests(Host);
  }

  // Copies the side's script Stem ("RestoreDatabase", "BackupFirebird"), with the part both of its
  // scripts share, into the program folder.
  void InstallShippedScript(const std::string& Stem) {
    for (const std::string& File : {Stem + Side.Extension, "ScriptCommon" + Side.Extension})
      std::filesystem::copy_file(std::string(KELVO_SQL_SOURCE_DIR) + "/" + File, ProgramDir + "/sql/" + File,
                                 std::filesystem::copy_options::overwrite_existing);
  }
};

// The same against the real Firebird server, with the side's shipped Firebird script and a folder for
// the databases that the server may write whoever it runs as. Skips where there is no server.
class FirebirdTest : public ScriptSideTest {
 protected:
  std::string Data = Root / "fb data";
  std::unique_ptr<FirebirdServer> Server;
  // The folder of the Firebird programs the script calls: /usr/bin for the shell script; for the
  // PowerShell script one of shims named as on Windows, also put first on PATH.
  std::string Tools = "/usr/bin";
  std::optional<ScopedEnv> ToolsOnPath;

  void SetUp() override {
    ScriptSideTest::SetUp();
    if (IsSkipped()) return;
    const std::string Skip = NoFirebirdReason();
    if (!Skip.empty()) GTEST_SKIP() << Skip;
    InstallShippedScript("BackupFirebird");
    if (Side.Kind == TScriptSide::PowerShell) {
      Tools = Root / "firebird";
      for (const char* Tool : {"gbak", "gfix", "isql"}) PlaceFirebirdTool(Side, Tools, Tool);
      ToolsOnPath.emplace("PATH", (Tools + ":" + platform::GetEnv("PATH")).c_str());
    }
    std::filesystem::create_directories(Data);
    std::filesystem::permissions(Root.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
    std::filesystem::permissions(Data, std::filesystem::perms::all);
    Server = std::make_unique<FirebirdServer>(Data);
    UseSettings(Server->Password(), "");
  }
  void UseSettings(const std::string& Password, const std::string& Gbak) {
    WriteConfigIni("[FirebirdBackup]\r\nServer=localhost\r\nPort=3050\r\nUserName=SYSDBA\r\nPassword=" + Password +
                   "\r\nGBackPath=" + Gbak + "\r\n");
  }
};

}  // namespace kelvo::test
