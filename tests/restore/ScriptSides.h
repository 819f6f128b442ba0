#pragma once
// The two sides of the restore scripts, both run through the engine on Linux: the shell scripts under
// /bin/sh, and the Windows PowerShell scripts under PowerShell 7 (pwsh), with the programs they call
// standing where each side looks for them (sqlcmd.exe on PATH, gbak.exe with gfix.exe and isql.exe
// beside it). One case table serves both sides: a fixture taking the side as its parameter is
// instantiated once per side with KELVO_FOR_BOTH_SCRIPT_SIDES, the PowerShell half under the name
// PowerShellScriptTest.
#include <gtest/gtest.h>

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "restore/uRestoreEngine.h"

namespace kelvo::test {

enum class TScriptSide : uint8_t { Shell, PowerShell };

struct ScriptSide {
  TScriptSide Kind;
  std::string Extension;   // of its scripts: ".sh", ".ps1"
  std::string ToolSuffix;  // of the programs it calls: "", ".exe"
  std::string Isql;        // the name it calls isql by
  // Where the two sides word a message differently.
  std::string NoSqlcmd;
  std::string NoGbak;

  // The name this side calls a Firebird program by ("gbak", "gfix" or "isql").
  std::string Tool(const std::string& Name) const { return Name == "isql" ? Isql : Name + ToolSuffix; }
};
const ScriptSide& SideOf(TScriptSide Kind);
// "sh" or "ps1": the last part of a test's name, and the parameter as a test's output shows it.
std::string SideName(const ::testing::TestParamInfo<TScriptSide>& Info);
void PrintTo(TScriptSide Kind, std::ostream* Out);

// PowerShell 7 where this machine has it: pwsh on PATH, else in the .NET tools folder scripts/setup
// installs it into. Empty, with Why set, where the PowerShell scripts cannot be run here.
std::string FindPowerShell7(std::string& Why);
// The host that runs a side's scripts: /bin/sh, or Pwsh with the switches of the Windows bridge.
TScriptHost HostOf(TScriptSide Kind, const std::string& Pwsh);

// Writes into Folder a program named as Side calls the Firebird program Name ("gbak", "gfix",
// "isql"): a shell script that adds its arguments as a line to "<its path>.calls" and becomes the
// real one of /usr/bin.
void PlaceFirebirdTool(const ScriptSide& Side, const std::string& Folder, const std::string& Name);
// The same for a gfix whose full validation (-v) finds a damaged data page yet ends with 0; it is the
// real one for everything else.
void PlaceGfixFindingADamagedPage(const ScriptSide& Side, const std::string& Folder);

// Runs Script (a path) on Host as the bridge does, with exchange files holding the texts given as
// they are (beside the result file in Folder); the result file's JSON, or its text when it holds none.
nlohmann::json RunScriptWithFiles(const TScriptHost& Host, const std::string& Script, const std::string& Mode,
                                  const std::string& Folder, const std::string& ConfigText,
                                  const std::string& PayloadText);

}  // namespace kelvo::test

// Instantiates a fixture of TScriptSide once for each side: ShellScriptTest/Fixture.Case/sh and
// PowerShellScriptTest/Fixture.Case/ps1.
#define KELVO_FOR_BOTH_SCRIPT_SIDES(Fixture)                                                                         \
  INSTANTIATE_TEST_SUITE_P(ShellScriptTest, Fixture, ::testing::Values(::kelvo::test::TScriptSide::Shell),           \
                           ::kelvo::test::SideName);                                                                 \
  INSTANTIATE_TEST_SUITE_P(PowerShellScriptTest, Fixture, ::testing::Values(::kelvo::test::TScriptSide::PowerShell), \
                           ::kelvo::test::SideName)
