/*
 * Gives the restore tests their two ways of running the restore scripts: a fixed table of names
 * and messages for each side, a search for PowerShell 7, the host that runs a side's scripts,
 * wrapper Firebird programs written into the folder a script looks in, and a runner that writes
 * the exchange files and reads back the result. A caller finds pwsh first and passes it to HostOf.
 * It places the tools, then hands the host to RunScriptWithFiles.
 */
#include "ScriptSides.h"

#include <filesystem>

#include "RestoreTestSupport.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace kelvo::test {

namespace fs = std::filesystem;

// Both tables are function-local statics, built once on first use and living to program end, so
// the returned reference stays valid; any Kind other than Shell gets the PowerShell table.
const ScriptSide& SideOf(TScriptSide Kind) {
  static const ScriptSide Shell{TScriptSide::Shell,
                                ".sh",
                                "",
                                "isql-fb",
                                "sqlcmd bulunamadi. SQL Server komut satiri araclari (mssql-tools18) kurulu olmali.",
                                "gbak bulunamadi. Firebird araclari (firebird3.0-utils) kurulu olmali."};
  static const ScriptSide PowerShell{TScriptSide::PowerShell,
                                     ".ps1",
                                     ".exe",
                                     "isql.exe",
                                     "sqlcmd bulunamadi. SQL Server komut satiri araclari kurulu olmali.",
                                     "gbak bulunamadi. Firebird araclari kurulu olmali."};
  return Kind == TScriptSide::Shell ? Shell : PowerShell;
}

// PrintToString reaches PrintTo below through argument-dependent lookup, so test names end in "sh"
// or "ps1", which gtest accepts as name characters.
std::string SideName(const ::testing::TestParamInfo<TScriptSide>& Info) { return ::testing::PrintToString(Info.param); }

void PrintTo(TScriptSide Kind, std::ostream* Out) { *Out << (Kind == TScriptSide::Shell ? "sh" : "ps1"); }

// On Windows this always returns empty with a reason, since the .ps1 sides are only run on Linux.
std::string FindPowerShell7(std::string& Why) {
#ifdef _WIN32
  Why =
      "the .ps1 scripts are run by PowerShell 7 on Linux, with shell scripts standing in for sqlcmd and the "
      "Firebird programs (under Wine, PowerShell is a stub that runs nothing)";
  return {};
#else
  std::vector<std::string> Candidates;
  const std::string Path = platform::GetEnv("PATH");
  // The loop runs while Start <= size and skips empty segments. For PATH "/a::/b" it yields
  // "/a/pwsh", then End is 3 for the empty segment, which is skipped, then "/b/pwsh". An empty
  // PATH adds nothing.
  for (size_t Start = 0; Start <= Path.size();) {
    const size_t End = std::min(Path.find(':', Start), Path.size());
    if (End > Start) Candidates.push_back(Path.substr(Start, End - Start) + "/pwsh");
    Start = End + 1;
  }
  const std::string Home = platform::GetEnv("HOME");
  // Tried after every PATH entry, so a pwsh on PATH wins.
  if (!Home.empty()) Candidates.push_back(Home + "/.dotnet/tools/pwsh");
  // The error_code overload makes an unreadable or missing candidate count as absent instead of
  // throwing.
  std::error_code Ec;
  for (const std::string& Candidate : Candidates)
    if (fs::is_regular_file(Candidate, Ec)) return Candidate;
  Why =
      "PowerShell 7 (pwsh) is neither on PATH nor in $HOME/.dotnet/tools (scripts/setup installs it where dotnet "
      "is present)";
  return {};
#endif
}

// Only the program is replaced on the PowerShell side; the Windows host's switches are kept and go
// before the script path.
TScriptHost HostOf(TScriptSide Kind, const std::string& Pwsh) {
  if (Kind == TScriptSide::Shell) return ScriptHostFor(TScriptPlatform::Posix);
  TScriptHost Host = ScriptHostFor(TScriptPlatform::Windows);
  Host.Program = Pwsh;
  return Host;
}

void PlaceFirebirdTool(const ScriptSide& Side, const std::string& Folder, const std::string& Name) {
  // The file is named by Side.Tool, e.g. "isql.exe" on the PowerShell side, yet it always runs the
  // Linux isql-fb.
  const std::string Real = Name == "isql" ? "isql-fb" : Name;
  // $0 is the path the wrapper was called by, so the calls log sits beside it; exec hands the real
  // program the wrapper's process, so its exit code and output reach the caller.
  WriteExecutable(Folder + "/" + Side.Tool(Name),
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$0.calls\"\nexec /usr/bin/" + Real + " \"$@\"\n");
}

void PlaceGfixFindingADamagedPage(const ScriptSide& Side, const std::string& Folder) {
  // Padding "$*" with spaces makes the pattern match -v only as a whole argument, wherever it
  // stands.
  WriteExecutable(Folder + "/" + Side.Tool("gfix"),
                  "#!/bin/sh\ncase \" $* \" in *\" -v \"*) printf 'Summary of validation errors\\n\\tNumber of data "
                  "page errors\\t: 1\\n'; exit 0 ;; esac\nexec /usr/bin/gfix \"$@\"\n");
}

nlohmann::json RunScriptWithFiles(const TScriptHost& Host, const std::string& Script, const std::string& Mode,
                                  const std::string& Folder, const std::string& ConfigText,
                                  const std::string& PayloadText) {
  // Fixed names, so each run in the same Folder overwrites the last one's exchange files.
  const std::string Config = Folder + "/config.json";
  const std::string Payload = Folder + "/payload.json";
  const std::string Result = Folder + "/result.json";
  WriteBytes(Config, ConfigText);
  WriteBytes(Payload, PayloadText);
  // An earlier run's result is removed so a script that writes none reads as "<no result file>"
  // and not as stale JSON.
  fs::remove(Result);
  std::vector<std::string> Args = Host.Switches;
  Args.insert(Args.end(),
              {Script, "-Mode", Mode, "-ConfigPath", Config, "-PayloadPath", Payload, "-ResultPath", Result});
  // The host's exit status goes unused; the outcome is judged only by the result file.
  platform::RunHiddenProcess(Host.Program, Args, "script host: ");
  const std::string Text = fs::exists(Result) ? ReadBytes(Result) : std::string("<no result file>");
  // With exceptions off, bad JSON gives a discarded value, and the raw text is then returned as a
  // JSON string.
  nlohmann::json Parsed = nlohmann::json::parse(Text, nullptr, false);
  return Parsed.is_discarded() ? nlohmann::json(Text) : Parsed;
}

}  // namespace kelvo::test
